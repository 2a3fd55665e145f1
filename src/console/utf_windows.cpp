/*
 * Converts between code points, UTF-8 and UTF-16, with U+FFFD standing in for whatever is not
 * valid. The encoders and utf16_next keep no state of their own. The UTF-8 decoder takes one byte
 * at a time and carries the partial code point, the count of bytes still needed and the range
 * allowed for the next byte. It is reset before its first byte and finished after its last, so
 * that a sequence cut off by the end still gives a character.
 */
#include "console/utf_windows.h"

namespace {

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}
bool is_low_surrogate(char32_t unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

}  // namespace

size_t utf8_encode(char32_t code_point, char bytes[kMaxUtf8Length]) {
  if (code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff)) {
    code_point = kReplacementCharacter;
  }
  if (code_point < 0x80) {
    bytes[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    bytes[0] = static_cast<char>(0xc0 | (code_point >> 6));
    bytes[1] = static_cast<char>(0x80 | (code_point & 0x3f));
    return 2;
  }
  // U+20AC has the bits 0010 000010 101100 and becomes E2 82 AC.
  if (code_point < 0x10000) {
    bytes[0] = static_cast<char>(0xe0 | (code_point >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    bytes[2] = static_cast<char>(0x80 | (code_point & 0x3f));
    return 3;
  }
  bytes[0] = static_cast<char>(0xf0 | (code_point >> 18));
  bytes[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
  bytes[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
  bytes[3] = static_cast<char>(0x80 | (code_point & 0x3f));
  return 4;
}

char32_t utf16_next(const char16_t** text) {
  const char16_t* p = *text;
  const char32_t first = p[0];
  // The pointer stays on the terminator, so a further call gives 0 again.
  if (first == 0) return 0;
  // Reading p[1] stays within the text: first is not the terminator, so p[1] is at worst the
  // terminator, which is no low surrogate.
  if (is_high_surrogate(first) && is_low_surrogate(p[1])) {
    *text = p + 2;
    return 0x10000 + ((first - 0xd800) << 10) + (p[1] - 0xdc00);
  }
  *text = p + 1;
  if (is_high_surrogate(first) || is_low_surrogate(first)) return kReplacementCharacter;
  return first;
}

size_t utf16_encode(char32_t code_point, char16_t units[2]) {
  if (code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff)) {
    code_point = kReplacementCharacter;
  }
  if (code_point < 0x10000) {
    units[0] = static_cast<char16_t>(code_point);
    return 1;
  }
  const char32_t offset = code_point - 0x10000;
  units[0] = static_cast<char16_t>(0xd800 + (offset >> 10));
  units[1] = static_cast<char16_t>(0xdc00 + (offset & 0x3ff));
  return 2;
}

void utf8_decoder_reset(Utf8Decoder* decoder) {
  decoder->code_point = 0;
  decoder->needed = 0;
  decoder->lowest = 0x80;
  decoder->highest = 0xbf;
}

// Gives the count of code points put in out. Two come when a byte breaks a sequence off and is
// complete or invalid in itself: E2 then 41 gives U+FFFD and 'A'.
int utf8_decoder_feed(Utf8Decoder* decoder, unsigned char byte, char32_t out[2]) {
  int count = 0;
  if (decoder->needed > 0) {
    if (byte >= decoder->lowest && byte <= decoder->highest) {
      decoder->code_point = (decoder->code_point << 6) | (byte & 0x3f);
      // A range narrowed by the lead byte holds for the second byte only.
      decoder->lowest = 0x80;
      decoder->highest = 0xbf;
      if (--decoder->needed > 0) return 0;
      out[0] = decoder->code_point;
      return 1;
    }
    // The sequence broke off: what came of it is one U+FFFD, and the byte
    // starts afresh.
    out[count++] = kReplacementCharacter;
    utf8_decoder_reset(decoder);
  }
  if (byte < 0x80) {
    out[count++] = byte;
    return count;
  }
  // The second byte's range rules out overlong forms, surrogates and code
  // points beyond U+10FFFF.
  if (byte >= 0xc2 && byte <= 0xdf) {
    decoder->needed = 1;
    decoder->code_point = byte & 0x1f;
  } else if (byte >= 0xe0 && byte <= 0xef) {
    decoder->needed = 2;
    decoder->code_point = byte & 0x0f;
    if (byte == 0xe0) decoder->lowest = 0xa0;
    if (byte == 0xed) decoder->highest = 0x9f;
  } else if (byte >= 0xf0 && byte <= 0xf4) {
    decoder->needed = 3;
    decoder->code_point = byte & 0x07;
    if (byte == 0xf0) decoder->lowest = 0x90;
    if (byte == 0xf4) decoder->highest = 0x8f;
  } else {
    // Bytes 80 to C1 and F5 to FF cannot start a sequence; needed stays 0, so the next byte starts
    // afresh.
    out[count++] = kReplacementCharacter;
  }
  return count;
}

int utf8_decoder_finish(Utf8Decoder* decoder, char32_t* out) {
  // With nothing pending, out is left unwritten.
  if (decoder->needed == 0) return 0;
  utf8_decoder_reset(decoder);
  *out = kReplacementCharacter;
  return 1;
}
