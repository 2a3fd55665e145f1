#include "console/key_decoder.h"

#include "text/utf.h"

namespace {

constexpr unsigned char kEsc = 0x1b;

// The final byte of ESC [ ... or ESC O ...
int final_byte_code(unsigned char final) {
  switch (final) {
    case 'A':
      return 72;
    case 'B':
      return 80;
    case 'C':
      return 77;
    case 'D':
      return 75;
    case 'E':
      return 76;
    case 'H':
      return 71;
    case 'F':
      return 79;
    case 'P':
      return 59;
    case 'Q':
      return 60;
    case 'R':
      return 61;
    case 'S':
      return 62;
    case 'Z':
      return 15;
    default:
      return kUnknownKeyCode;
  }
}

// ESC [ n ~, the VT220 editing and function keys.
int tilde_code(int parameter) {
  switch (parameter) {
    case 1:
    case 7:
      return 71;
    case 2:
      return 82;
    case 3:
      return 83;
    case 4:
    case 8:
      return 79;
    case 5:
      return 73;
    case 6:
      return 81;
    case 11:
      return 59;
    case 12:
      return 60;
    case 13:
      return 61;
    case 14:
      return 62;
    case 15:
      return 63;
    case 17:
      return 64;
    case 18:
      return 65;
    case 19:
      return 66;
    case 20:
      return 67;
    case 21:
      return 68;
    case 23:
      return 133;
    case 24:
      return 134;
    default:
      return kUnknownKeyCode;
  }
}

// The Linux console's ESC [ [ A .. ESC [ [ E for F1 to F5.
int linux_function_code(unsigned char byte) {
  if (byte >= 'A' && byte <= 'E') return 59 + (byte - 'A');
  return kUnknownKeyCode;
}

int emit_pair(int codes[], int count, int second) {
  codes[count] = 0;
  codes[count + 1] = second;
  return count + 2;
}

int feed_ground(KeyDecoder* decoder, unsigned char byte, int codes[], int count) {
  if (decoder->continuations_left > 0) {
    if (byte >= decoder->continuation_lowest && byte <= decoder->continuation_highest) {
      --decoder->continuations_left;
      decoder->continuation_lowest = 0x80;
      decoder->continuation_highest = 0xbf;
      return count;
    }
    // The character was cut off: this byte is a key of its own.
    decoder->continuations_left = 0;
  }
  if (byte == kEsc) {
    decoder->state = KeyEscape;
    return count;
  }
  // A NUL would read as the first half of a two-code key; give it the PC's
  // own pair for Ctrl+@.
  if (byte == 0) return emit_pair(codes, count, 3);
  // A lead byte is the whole character's key, given at once; a byte that
  // begins no character (a stray continuation byte, or another encoding's
  // letter) is a key of its own.
  const int continuations =
      utf8_lead(byte, &decoder->continuation_lowest, &decoder->continuation_highest);
  if (continuations > 0) decoder->continuations_left = continuations;
  codes[count] = byte;
  return count + 1;
}

// ESC [ and ESC O begin a sequence; gives false for any other byte.
bool begin_sequence(KeyDecoder* decoder, unsigned char byte) {
  if (byte == '[') {
    decoder->state = KeyCsi;
    decoder->first_parameter = 0;
  } else if (byte == 'O') {
    decoder->state = KeySs3;
  } else {
    return false;
  }
  decoder->parameter_count = 0;
  return true;
}

bool is_csi_parameter(unsigned char byte) {
  return byte >= 0x30 && byte <= 0x3f;
}
bool is_csi_intermediate(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x2f;
}
bool is_csi_final(unsigned char byte) {
  return byte >= 0x40 && byte <= 0x7e;
}

}  // namespace

int letter_scan_code(unsigned char letter) {
  static const unsigned char kLetterScanCodes[26] = {
      30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a..m
      49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n..z
  };
  if (letter >= 'a' && letter <= 'z') return kLetterScanCodes[letter - 'a'];
  if (letter >= 'A' && letter <= 'Z') return kLetterScanCodes[letter - 'A'];
  return kUnknownKeyCode;
}

void key_decoder_reset(KeyDecoder* decoder) {
  decoder->state = KeyGround;
  decoder->first_parameter = 0;
  decoder->parameter_count = 0;
  decoder->continuations_left = 0;
  decoder->continuation_lowest = 0x80;
  decoder->continuation_highest = 0xbf;
}

int key_decoder_pending(const KeyDecoder* decoder) {
  return decoder->state != KeyGround;
}

int key_decoder_feed(KeyDecoder* decoder, unsigned char byte, int codes[kMaxCodesPerByte]) {
  switch (decoder->state) {
    case KeyGround:
      return feed_ground(decoder, byte, codes, 0);

    case KeyEscape:
      if (begin_sequence(decoder, byte)) return 0;
      if (byte == kEsc) {
        // Alt as a prefix of a sequence, or Escape itself twice at once: the
        // next byte tells.
        decoder->state = KeyEscapeEscape;
        return 0;
      }
      decoder->state = KeyGround;
      return emit_pair(codes, 0, letter_scan_code(byte));

    case KeyEscapeEscape:
      // The Alt prefix of a cursor or function key: the key itself, as if
      // the prefix were not there.
      if (begin_sequence(decoder, byte)) return 0;
      // One Escape key; a third Escape begins anew, any other byte is a key
      // of its own.
      decoder->state = KeyGround;
      codes[0] = kEscapeKey;
      return feed_ground(decoder, byte, codes, 1);

    case KeyCsi:
      if (byte == '[' && decoder->parameter_count == 0 && decoder->first_parameter == 0) {
        decoder->state = KeyCsiLinuxFunction;
        return 0;
      }
      if (is_csi_parameter(byte)) {
        if (byte == ';') {
          ++decoder->parameter_count;
        } else if (byte >= '0' && byte <= '9' && decoder->parameter_count == 0 &&
                   decoder->first_parameter < 1000) {
          decoder->first_parameter = decoder->first_parameter * 10 + (byte - '0');
        }
        return 0;
      }
      if (is_csi_intermediate(byte)) return 0;
      if (is_csi_final(byte)) {
        decoder->state = KeyGround;
        const int second =
            byte == '~' ? tilde_code(decoder->first_parameter) : final_byte_code(byte);
        return emit_pair(codes, 0, second);
      }
      // A control byte or a byte from 0x7f up cannot be part of a sequence:
      // the sequence was broken off, and the byte is a key of its own.
      decoder->state = KeyGround;
      return feed_ground(decoder, byte, codes, emit_pair(codes, 0, kUnknownKeyCode));

    case KeyCsiLinuxFunction:
      decoder->state = KeyGround;
      return emit_pair(codes, 0, linux_function_code(byte));

    case KeySs3:
      // Some terminals put a modifier digit between ESC O and the key.
      if (is_csi_parameter(byte)) {
        ++decoder->parameter_count;
        return 0;
      }
      decoder->state = KeyGround;
      if (is_csi_final(byte)) return emit_pair(codes, 0, final_byte_code(byte));
      return feed_ground(decoder, byte, codes, emit_pair(codes, 0, kUnknownKeyCode));
  }
  return 0;
}

int key_decoder_grace_ms(const KeyDecoder* decoder) {
  switch (decoder->state) {
    case KeyGround:
      return -1;
    case KeyEscape:
    case KeyEscapeEscape:
      return kEscapeGraceMs;
    default:
      return kSequenceGraceMs;
  }
}

int key_decoder_idle(KeyDecoder* decoder, int codes[kMaxCodesPerByte]) {
  const KeyDecoderState state = decoder->state;
  const bool nothing_after_introducer = decoder->parameter_count == 0;
  key_decoder_reset(decoder);
  switch (state) {
    case KeyGround:
      return 0;
    case KeyEscape:
    case KeyEscapeEscape:
      codes[0] = kEscapeKey;
      return 1;
    case KeySs3:
      // ESC O and nothing more is what Alt+Shift+O sends.
      return emit_pair(codes, 0,
                       nothing_after_introducer ? letter_scan_code('O') : kUnknownKeyCode);
    default:
      return emit_pair(codes, 0, kUnknownKeyCode);
  }
}
