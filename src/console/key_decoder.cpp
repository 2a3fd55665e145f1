#include "console/key_decoder.h"

#include "text/utf.h"

namespace {

constexpr unsigned char kEsc = 0x1b;

// The final byte of ESC [ ... or ESC O ... rxvt sends a to d for the cursor
// keys with Shift (after ESC [) or Ctrl (after ESC O).
int final_byte_code(unsigned char final) {
  if (final >= 'a' && final <= 'd') final = static_cast<unsigned char>(final - 'a' + 'A');
  switch (final) {
    case 'A':
      return kKeyUp;
    case 'B':
      return kKeyDown;
    case 'C':
      return kKeyRight;
    case 'D':
      return kKeyLeft;
    case 'E':
      return kKeyKeypadCentre;
    case 'H':
      return kKeyHome;
    case 'F':
      return kKeyEnd;
    case 'P':
      return kKeyF1;
    case 'Q':
      return kKeyF2;
    case 'R':
      return kKeyF3;
    case 'S':
      return kKeyF4;
    case 'Z':
      return kKeyShiftTab;
    default:
      return kUnknownKeyCode;
  }
}

// ESC [ n ~, the VT220 editing and function keys, with rxvt's Home (7) and
// End (8). rxvt ends the same sequence in ^, $ or @ for Ctrl, Shift or
// both.
int tilde_code(int parameter) {
  switch (parameter) {
    case 1:
    case 7:
      return kKeyHome;
    case 2:
      return kKeyInsert;
    case 3:
      return kKeyDelete;
    case 4:
    case 8:
      return kKeyEnd;
    case 5:
      return kKeyPageUp;
    case 6:
      return kKeyPageDown;
    case 11:
      return kKeyF1;
    case 12:
      return kKeyF2;
    case 13:
      return kKeyF3;
    case 14:
      return kKeyF4;
    case 15:
      return kKeyF5;
    case 17:
      return kKeyF6;
    case 18:
      return kKeyF7;
    case 19:
      return kKeyF8;
    case 20:
      return kKeyF9;
    case 21:
      return kKeyF10;
    case 23:
      return kKeyF11;
    case 24:
      return kKeyF12;
    default:
      return kUnknownKeyCode;
  }
}

// The Linux console's ESC [ [ A .. ESC [ [ E for F1 to F5.
int linux_function_code(unsigned char byte) {
  if (byte >= 'A' && byte <= 'E') return kKeyF1 + (byte - 'A');
  return kUnknownKeyCode;
}

int emit_pair(int codes[], int count, int second) {
  codes[count] = kTwoCodeKey;
  codes[count + 1] = second;
  return count + 2;
}

// A byte that may begin a character beyond ASCII: the continuation bytes
// that complete it are to give nothing.
void expect_continuations(KeyDecoder* decoder, unsigned char byte) {
  const int continuations =
      utf8_lead(byte, &decoder->continuation_lowest, &decoder->continuation_highest);
  if (continuations > 0) decoder->continuations_left = continuations;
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
  if (byte == 0) return emit_pair(codes, count, kKeyCtrlSpace);
  // A lead byte is the whole character's key, given at once; a byte that
  // begins no character (a stray continuation byte, or another encoding's
  // letter) is a key of its own.
  expect_continuations(decoder, byte);
  codes[count] = byte;
  return count + 1;
}

void clear_sequence(KeyDecoder* decoder) {
  for (int i = 0; i < kKeyParameters; ++i) {
    decoder->parameters[i] = 0;
    decoder->sub_parameters[i] = 0;
  }
  decoder->parameter_index = 0;
  decoder->field_index = 0;
  decoder->length = 0;
  decoder->private_marker = false;
  decoder->intermediates = 0;
  decoder->out_of_shape = false;
  decoder->string_introducer = 0;
  decoder->mouse_fields_left = 0;
  decoder->mouse_field_continues = false;
}

bool is_string_introducer(unsigned char byte) {
  return byte == ']' || byte == 'P' || byte == '_';
}

// ESC [ and ESC O begin a sequence, ESC ], ESC P and ESC _ a string; gives
// false for any other byte.
bool begin_sequence(KeyDecoder* decoder, unsigned char byte) {
  KeyDecoderState state;
  if (byte == '[') {
    state = KeyCsi;
  } else if (byte == 'O') {
    state = KeySs3;
  } else if (is_string_introducer(byte)) {
    state = KeyString;
  } else {
    return false;
  }
  clear_sequence(decoder);
  decoder->state = state;
  if (state == KeyString) decoder->string_introducer = byte;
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

// One beyond the largest character: no parameter grows past it.
constexpr int kParameterCap = 0x110000;
constexpr int kLengthCap = 100;

void count_byte(KeyDecoder* decoder) {
  if (decoder->length < kLengthCap) ++decoder->length;
}

void take_parameter_byte(KeyDecoder* decoder, unsigned char byte) {
  if (decoder->length == 0 && byte >= '<') {
    decoder->private_marker = true;
  } else if (byte == ';') {
    ++decoder->parameter_index;
    decoder->field_index = 0;
  } else if (byte == ':') {
    ++decoder->field_index;
  } else if (byte >= '0' && byte <= '9' && decoder->parameter_index < kKeyParameters &&
             decoder->field_index < 2) {
    int* value = decoder->field_index == 0 ? &decoder->parameters[decoder->parameter_index]
                                           : &decoder->sub_parameters[decoder->parameter_index];
    *value = *value * 10 + (byte - '0');
    if (*value > kParameterCap) *value = kParameterCap;
  }
  count_byte(decoder);
}

bool is_character(int code) {
  return code > 0 && code < kParameterCap && !(code >= 0xd800 && code <= 0xdfff);
}

// Kitty's codes for the modifier and lock keys, sent on their own only when
// a program asked for every key as a sequence.
bool is_modifier_key(int code) {
  return (code >= 57358 && code <= 57360) || (code >= 57441 && code <= 57454);
}

// The character a plain terminal sends for Ctrl with character, when it
// sends one: a letter's control code, and the few symbols that have one.
int with_ctrl(int character) {
  if (character >= 'a' && character <= 'z') return character - 'a' + 1;
  if (character >= '@' && character <= '_') return character - '@';
  if (character == ' ') return 0;
  if (character == '?') return 0x7f;
  return character;
}

// A key of the kitty protocol or of modifyOtherKeys: code is its character
// without Shift (or a code of the protocol's own, in the private use area),
// shifted the character with Shift when the terminal says (0 when not),
// modifiers 1 plus the sum of Shift 1, Alt 2, Ctrl 4 and Caps Lock 64.
int other_key(KeyDecoder* decoder, int code, int shifted, int modifiers, int codes[]) {
  const int held = modifiers > 0 ? modifiers - 1 : 0;
  const bool shift = (held & 1) != 0;
  const bool alt = (held & 2) != 0;
  const bool ctrl = (held & 4) != 0;
  const bool caps_lock = (held & 64) != 0;
  if (is_modifier_key(code)) return 0;
  // The protocol's own codes for keys without a character.
  const bool private_use = code >= 0xe000 && code <= 0xf8ff;
  if (!is_character(code) || private_use) return emit_pair(codes, 0, kUnknownKeyCode);
  if (code == '\t' && shift) return emit_pair(codes, 0, kKeyShiftTab);
  int character = shift && is_character(shifted) ? shifted : code;
  if (shift || caps_lock) {
    const bool upper = shift != caps_lock;
    if (upper && character >= 'a' && character <= 'z') character -= 'a' - 'A';
    if (!upper && character >= 'A' && character <= 'Z') character += 'a' - 'A';
  }
  if (ctrl) character = with_ctrl(character);
  if (character < 0x80) decoder->sequence_character = character;
  // Escape with any modifier is Escape, and so is Ctrl+[, as on a plain
  // terminal.
  if (character == kEsc) {
    codes[0] = kEscape;
    return 1;
  }
  if (alt) {
    return emit_pair(codes, 0,
                     character < 0x80 ? letter_scan_code(static_cast<unsigned char>(character))
                                      : kUnknownKeyCode);
  }
  if (character == 0) return emit_pair(codes, 0, kKeyCtrlSpace);
  char bytes[kMaxUtf8Length];
  utf8_encode(static_cast<char32_t>(character), bytes);
  codes[0] = static_cast<unsigned char>(bytes[0]);
  return 1;
}

// The codes of a whole ESC [ sequence ended by final.
int csi_key(KeyDecoder* decoder, unsigned char final, int codes[]) {
  // SGR and rxvt mouse reports, focus reports, and replies to queries of
  // other programs.
  if (decoder->private_marker || decoder->intermediates > 0 || decoder->out_of_shape) return 0;
  if (final == 'M' || final == 'I' || final == 'O') return 0;
  constexpr int kReleaseEvent = 3;
  if (decoder->sub_parameters[1] == kReleaseEvent) return 0;
  const int* parameters = decoder->parameters;
  if (final == 'u') {
    return other_key(decoder, parameters[0], decoder->sub_parameters[0], parameters[1], codes);
  }
  if (final == '~' && parameters[0] == 27 && decoder->parameter_index >= 2) {
    return other_key(decoder, parameters[2], 0, parameters[1], codes);
  }
  const bool tilde_form = final == '~' || final == '^' || final == '@';
  return emit_pair(codes, 0, tilde_form ? tilde_code(parameters[0]) : final_byte_code(final));
}

// rxvt's $ after a lone number (ESC [ 2 $, Shift+Insert) ends a key; after
// anything else it is an intermediate byte, as in DECRPM's ESC [ 4 ; 1 $ y.
bool ends_rxvt_key(const KeyDecoder* decoder, unsigned char byte) {
  return byte == '$' && decoder->length > 0 && !decoder->private_marker &&
         decoder->intermediates == 0 && !decoder->out_of_shape && decoder->parameter_index == 0 &&
         decoder->field_index == 0;
}

// The Alt key that a string introducer alone is; 0 codes once the string
// has begun, since a string is no key.
int string_cut_off(const KeyDecoder* decoder, int codes[]) {
  if (decoder->length > 0) return 0;
  return emit_pair(codes, 0, letter_scan_code(decoder->string_introducer));
}

// One byte of an OSC, DCS or APC string. Its text is printable, UTF-8 or
// a format effector (BS to CR) after the first byte; BEL ends it, and so
// does ESC \. Any other control byte cuts it off and is a key of its own,
// and an Escape after an introducer alone is Escape itself.
int feed_string(KeyDecoder* decoder, unsigned char byte, int codes[]) {
  if (byte == 0x07) {
    decoder->state = KeyGround;
    return 0;
  }
  if (byte == kEsc) {
    if (decoder->length == 0) {
      const int count = string_cut_off(decoder, codes);
      decoder->state = KeyEscape;
      return count;
    }
    decoder->state = KeyStringEscape;
    return 0;
  }
  const bool format_effector = byte >= 0x08 && byte <= 0x0d;
  if (byte >= ' ' || (format_effector && decoder->length > 0)) {
    count_byte(decoder);
    return 0;
  }
  decoder->state = KeyGround;
  return feed_ground(decoder, byte, codes, string_cut_off(decoder, codes));
}

// One byte of an X10 mouse report's three fields: a raw byte each, or in
// the extended mode the two-byte UTF-8 form of a larger value.
int feed_mouse(KeyDecoder* decoder, unsigned char byte, int codes[]) {
  if (decoder->mouse_field_continues) {
    decoder->mouse_field_continues = false;
    if (byte >= 0x80 && byte <= 0xbf) {
      count_byte(decoder);
      if (decoder->mouse_fields_left == 0) decoder->state = KeyGround;
      return 0;
    }
  }
  if (decoder->mouse_fields_left == 0) {
    decoder->state = KeyGround;
    return feed_ground(decoder, byte, codes, 0);
  }
  // No field is ever an Escape: the report was cut off, and a new sequence
  // begins.
  if (byte == kEsc) {
    decoder->state = KeyEscape;
    return 0;
  }
  --decoder->mouse_fields_left;
  count_byte(decoder);
  if (byte >= 0xc2 && byte <= 0xdf) {
    decoder->mouse_field_continues = true;
  } else if (decoder->mouse_fields_left == 0) {
    decoder->state = KeyGround;
  }
  return 0;
}

}  // namespace

int letter_scan_code(unsigned char letter) {
  if (letter >= 'a' && letter <= 'z') return kAltLetterCodes[letter - 'a'];
  if (letter >= 'A' && letter <= 'Z') return kAltLetterCodes[letter - 'A'];
  return kUnknownKeyCode;
}

void key_decoder_reset(KeyDecoder* decoder) {
  decoder->state = KeyGround;
  clear_sequence(decoder);
  decoder->continuations_left = 0;
  decoder->continuation_lowest = 0x80;
  decoder->continuation_highest = 0xbf;
  decoder->sequence_character = -1;
}

int key_decoder_pending(const KeyDecoder* decoder) {
  return decoder->state != KeyGround;
}

int key_decoder_feed(KeyDecoder* decoder, unsigned char byte, int codes[kMaxCodesPerByte]) {
  decoder->sequence_character = -1;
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
      if (byte <= ' ' || byte == 0x7f) {
        codes[0] = kEscape;
        return feed_ground(decoder, byte, codes, 1);
      }
      // Alt with a character beyond ASCII is one key too.
      if (byte >= 0x80) expect_continuations(decoder, byte);
      return emit_pair(codes, 0, letter_scan_code(byte));

    case KeyEscapeEscape:
      // The Alt prefix of a cursor or function key: the key itself, as if
      // the prefix were not there. A string is no key to put Alt to: the
      // first Escape was one of its own.
      if (is_string_introducer(byte)) {
        begin_sequence(decoder, byte);
        codes[0] = kEscape;
        return 1;
      }
      if (begin_sequence(decoder, byte)) return 0;
      // One Escape key; a third Escape begins anew, any other byte is a key
      // of its own.
      decoder->state = KeyGround;
      codes[0] = kEscape;
      return feed_ground(decoder, byte, codes, 1);

    case KeyCsi:
      if (decoder->length == 0 && byte == '[') {
        decoder->state = KeyCsiLinuxFunction;
        return 0;
      }
      if (decoder->length == 0 && byte == 'M') {
        decoder->state = KeyMouse;
        decoder->mouse_fields_left = 3;
        return 0;
      }
      if (is_csi_parameter(byte)) {
        if (decoder->intermediates > 0) {
          decoder->out_of_shape = true;
          count_byte(decoder);
        } else {
          take_parameter_byte(decoder, byte);
        }
        return 0;
      }
      if (ends_rxvt_key(decoder, byte)) {
        decoder->state = KeyGround;
        return emit_pair(codes, 0, tilde_code(decoder->parameters[0]));
      }
      if (is_csi_intermediate(byte)) {
        ++decoder->intermediates;
        count_byte(decoder);
        return 0;
      }
      if (is_csi_final(byte)) {
        decoder->state = KeyGround;
        return csi_key(decoder, byte, codes);
      }
      // A control byte or a byte from 0x7f up cannot be part of a sequence:
      // the sequence was broken off, and the byte is a key of its own.
      decoder->state = KeyGround;
      return feed_ground(decoder, byte, codes, emit_pair(codes, 0, kUnknownKeyCode));

    case KeyCsiLinuxFunction:
      decoder->state = KeyGround;
      if (byte >= ' ' && byte < 0x7f) return emit_pair(codes, 0, linux_function_code(byte));
      // A control byte (an Escape above all) or one from 0x7f up is no
      // function key's letter: ESC [ [ was cut off, and the byte is a key
      // of its own.
      return feed_ground(decoder, byte, codes, emit_pair(codes, 0, kUnknownKeyCode));

    case KeySs3:
      // Some terminals put a modifier digit between ESC O and the key.
      if (is_csi_parameter(byte)) {
        count_byte(decoder);
        return 0;
      }
      decoder->state = KeyGround;
      if (is_csi_final(byte)) return emit_pair(codes, 0, final_byte_code(byte));
      return feed_ground(decoder, byte, codes, emit_pair(codes, 0, kUnknownKeyCode));

    case KeyMouse:
      return feed_mouse(decoder, byte, codes);

    case KeyString:
      return feed_string(decoder, byte, codes);

    case KeyStringEscape:
      if (byte == '\\') {
        decoder->state = KeyGround;
        return 0;
      }
      // The string was cut off by an Escape that begins whatever follows.
      decoder->state = KeyEscape;
      return key_decoder_feed(decoder, byte, codes);
  }
  return 0;
}

void key_decoder_read_ended(KeyDecoder* decoder) {
  constexpr int kX10ReportBytes = 3;
  if (decoder->state == KeyMouse && decoder->length >= kX10ReportBytes) {
    decoder->state = KeyGround;
    decoder->mouse_fields_left = 0;
    decoder->mouse_field_continues = false;
  }
}

int key_decoder_grace_ms(const KeyDecoder* decoder) {
  switch (decoder->state) {
    case KeyGround:
      return -1;
    case KeyEscape:
    case KeyEscapeEscape:
    case KeyStringEscape:
      return kEscapeGraceMs;
    default:
      return kSequenceGraceMs;
  }
}

int key_decoder_idle(KeyDecoder* decoder, int codes[kMaxCodesPerByte]) {
  const KeyDecoderState state = decoder->state;
  const bool nothing_after_introducer = decoder->length == 0;
  int string_codes[2];
  const int string_count = state == KeyString ? string_cut_off(decoder, string_codes) : 0;
  key_decoder_reset(decoder);
  switch (state) {
    case KeyGround:
      return 0;
    case KeyEscape:
    case KeyEscapeEscape:
    case KeyStringEscape:
      codes[0] = kEscape;
      return 1;
    case KeyMouse:
      return 0;
    case KeyString:
      for (int i = 0; i < string_count; ++i) codes[i] = string_codes[i];
      return string_count;
    case KeySs3:
      // ESC O and nothing more is what Alt+Shift+O sends.
      return emit_pair(codes, 0,
                       nothing_after_introducer ? letter_scan_code('O') : kUnknownKeyCode);
    default:
      return emit_pair(codes, 0, kUnknownKeyCode);
  }
}
