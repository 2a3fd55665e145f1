/*
 * Checks, decodes and encodes UTF-8 and UTF-16. The rules for a UTF-8 lead byte sit in utf8_lead
 * alone, which both the length check on text in memory and the byte-at-a-time decoder use, so the
 * two accept the same sequences. They differ on bad input: the length check gives 0, while the
 * decoder gives U+FFFD and goes on. The decoder's state lives in the caller's Utf8Decoder, reset
 * before the first byte and finished after the last.
 */
#include "text/utf.h"

// Gives how many bytes must follow the lead, or -1 for a byte that cannot lead. The range is for
// the first of them only; callers go back to 80 to BF after it. It is set on every path, also for
// 0 and -1.
int utf8_lead(unsigned char lead, unsigned char* lowest, unsigned char* highest) {
  *lowest = 0x80;
  *highest = 0xbf;
  if (lead < 0x80) return 0;
  if (lead >= 0xc2 && lead <= 0xdf) return 1;
  if (lead >= 0xe0 && lead <= 0xef) {
    if (lead == 0xe0) *lowest = 0xa0;
    if (lead == 0xed) *highest = 0x9f;
    return 2;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    if (lead == 0xf0) *lowest = 0x90;
    if (lead == 0xf4) *highest = 0x8f;
    return 3;
  }
  return -1;
}

bool utf16_is_high_surrogate(char32_t unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}
bool utf16_is_low_surrogate(char32_t unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}
// Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600. The
// caller has checked both halves, as other values would wrap or give a wrong code point.
char32_t utf16_pair(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xd800) << 10) + (low - 0xdc00);
}

size_t utf8_character_length(const unsigned char* text) {
  unsigned char lowest;
  unsigned char highest;
  const int continuation = utf8_lead(text[0], &lowest, &highest);
  if (continuation < 0) return 0;
  // The check stops at the first byte out of range, so in terminated text a sequence cut short
  // gives 0 without a read beyond the terminator. A terminator as the lead itself counts as a
  // character of length 1.
  for (int at = 1; at <= continuation; ++at) {
    if (text[at] < lowest || text[at] > highest) return 0;
    lowest = 0x80;
    highest = 0xbf;
  }
  return static_cast<size_t>(continuation) + 1;
}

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
  if (first == 0) return 0;
  if (utf16_is_high_surrogate(first) && utf16_is_low_surrogate(p[1])) {
    *text = p + 2;
    return utf16_pair(first, p[1]);
  }
  *text = p + 1;
  // A lone surrogate uses up one unit only, so the unit after it is still read for itself.
  if (utf16_is_high_surrogate(first) || utf16_is_low_surrogate(first)) {
    return kReplacementCharacter;
  }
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
  // The offset fits in 20 bits, ten for each unit: U+1F600 leaves 0xF600, which splits into 3D and
  // 200 and gives D83D DE00.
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

int utf8_decoder_feed(Utf8Decoder* decoder, unsigned char byte, char32_t out[2]) {
  int count = 0;
  if (decoder->needed > 0) {
    if (byte >= decoder->lowest && byte <= decoder->highest) {
      // Each byte adds six low bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
      decoder->code_point = (decoder->code_point << 6) | (byte & 0x3f);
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
  // This writes the next byte's range straight into the decoder. After a single or invalid byte it
  // is the plain range and needed is still 0, so no reset is called for.
  const int continuation = utf8_lead(byte, &decoder->lowest, &decoder->highest);
  if (continuation < 0) {
    out[count++] = kReplacementCharacter;
  } else if (continuation == 0) {
    out[count++] = byte;
  } else {
    decoder->needed = continuation;
    // The lead byte's own bits: 5, 4 or 3 of them.
    decoder->code_point = byte & (0x3f >> continuation);
  }
  return count;
}

// Gives 1 and a single U+FFFD however many bytes of the sequence had come, and leaves the decoder
// ready for new input.
int utf8_decoder_finish(Utf8Decoder* decoder, char32_t* out) {
  if (decoder->needed == 0) return 0;
  utf8_decoder_reset(decoder);
  *out = kReplacementCharacter;
  return 1;
}
