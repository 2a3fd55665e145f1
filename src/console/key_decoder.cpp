// The key decoder: the shape of what a terminal sends (a character, ESC and a
// byte, CSI and SS3 sequences) and the key each shape names, looked up in
// key_tables.cpp. The reports that are no key are skipped in
// key_reports.cpp.

#include "console/key_decoder.h"

#include "console/key_decoder_parts.h"
#include "console/key_tables.h"
#include "text/utf.h"

namespace {

// A byte that may begin a character beyond ASCII: the continuation bytes
// that complete it are to give nothing.
void expect_continuations(KeyDecoder* decoder, unsigned char byte) {
  const int continuations =
      utf8_lead(byte, &decoder->continuation_lowest, &decoder->continuation_highest);
  if (continuations > 0) decoder->continuations_left = continuations;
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
  decoder->mouse_raw = false;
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
constexpr int kParameterCap = kCharacterLimit;

// Every counter that input moves on stops at its cap: bounding the values
// alone would leave the index that counts them to wrap after 2^31 bytes.
void count_up(int* counter, int cap) {
  if (*counter < cap) ++*counter;
}

}  // namespace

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
  if (byte == 0) return two_code_key(codes, count, kKeyCtrlSpace);
  // A lead byte is the whole character's key, given at once; a byte that
  // begins no character (a stray continuation byte, or another encoding's
  // letter) is a key of its own.
  expect_continuations(decoder, byte);
  codes[count] = byte;
  return count + 1;
}

void count_byte(KeyDecoder* decoder) {
  count_up(&decoder->length, kSequenceLengthCap);
}

namespace {

void take_parameter_byte(KeyDecoder* decoder, unsigned char byte) {
  if (decoder->length == 0 && byte >= '<') {
    decoder->private_marker = true;
  } else if (byte == ';') {
    count_up(&decoder->parameter_index, kKeyParameters);
    decoder->field_index = 0;
  } else if (byte == ':') {
    count_up(&decoder->field_index, kKeyFields);
  } else if (byte >= '0' && byte <= '9' && decoder->parameter_index < kKeyParameters &&
             decoder->field_index < kKeyFields) {
    int* value = decoder->field_index == 0 ? &decoder->parameters[decoder->parameter_index]
                                           : &decoder->sub_parameters[decoder->parameter_index];
    *value = *value * 10 + (byte - '0');
    if (*value > kParameterCap) *value = kParameterCap;
  }
  count_byte(decoder);
}

// The codes of a whole ESC [ sequence ended by final.
int csi_key(const KeyDecoder* decoder, unsigned char final, int codes[], int* character) {
  // SGR and rxvt mouse reports, focus reports, and replies to queries of
  // other programs.
  if (decoder->private_marker || decoder->intermediates > 0 || decoder->out_of_shape) return 0;
  if (final == 'M' || final == 'I' || final == 'O') return 0;
  constexpr int kReleaseEvent = 3;
  if (decoder->sub_parameters[1] == kReleaseEvent) return 0;
  const int* parameters = decoder->parameters;
  if (final == 'u') {
    return other_key(parameters[0], decoder->sub_parameters[0], parameters[1], codes, character);
  }
  if (final == '~' && parameters[0] == 27 && decoder->parameter_index >= 2) {
    return other_key(parameters[2], 0, parameters[1], codes, character);
  }
  const bool tilde_form = final == '~' || final == '^' || final == '@';
  return two_code_key(codes, 0, tilde_form ? tilde_code(parameters[0]) : final_byte_code(final));
}

// rxvt's $ after a lone number (ESC [ 2 $, Shift+Insert) ends a key; after
// anything else it is an intermediate byte, as in DECRPM's ESC [ 4 ; 1 $ y.
bool ends_rxvt_key(const KeyDecoder* decoder, unsigned char byte) {
  return byte == '$' && decoder->length > 0 && !decoder->private_marker &&
         decoder->intermediates == 0 && !decoder->out_of_shape && decoder->parameter_index == 0 &&
         decoder->field_index == 0;
}

}  // namespace

void key_decoder_reset(KeyDecoder* decoder) {
  decoder->state = KeyGround;
  clear_sequence(decoder);
  decoder->continuations_left = 0;
  decoder->continuation_lowest = 0x80;
  decoder->continuation_highest = 0xbf;
}

int key_decoder_pending(const KeyDecoder* decoder) {
  return decoder->state != KeyGround;
}

namespace {

// The byte's codes; *character is set by a key of the kitty protocol or of
// modifyOtherKeys only.
int feed(KeyDecoder* decoder, unsigned char byte, int codes[], int* character) {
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
      return two_code_key(codes, 0, letter_scan_code(byte));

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
        begin_mouse_report(decoder);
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
        return two_code_key(codes, 0, tilde_code(decoder->parameters[0]));
      }
      if (is_csi_intermediate(byte)) {
        count_up(&decoder->intermediates, kSequenceLengthCap);
        count_byte(decoder);
        return 0;
      }
      if (is_csi_final(byte)) {
        decoder->state = KeyGround;
        return csi_key(decoder, byte, codes, character);
      }
      // A control byte or a byte from 0x7f up cannot be part of a sequence:
      // the sequence was broken off, and the byte is a key of its own.
      decoder->state = KeyGround;
      return feed_ground(decoder, byte, codes, two_code_key(codes, 0, kUnknownKeyCode));

    case KeyCsiLinuxFunction:
      decoder->state = KeyGround;
      if (byte >= ' ' && byte < 0x7f) return two_code_key(codes, 0, linux_function_code(byte));
      // A control byte (an Escape above all) or one from 0x7f up is no
      // function key's letter: ESC [ [ was cut off, and the byte is a key
      // of its own.
      return feed_ground(decoder, byte, codes, two_code_key(codes, 0, kUnknownKeyCode));

    case KeySs3:
      // Some terminals put a modifier digit between ESC O and the key.
      if (is_csi_parameter(byte)) {
        count_byte(decoder);
        return 0;
      }
      decoder->state = KeyGround;
      if (is_csi_final(byte)) return two_code_key(codes, 0, final_byte_code(byte));
      return feed_ground(decoder, byte, codes, two_code_key(codes, 0, kUnknownKeyCode));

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
      return feed(decoder, byte, codes, character);
  }
  return 0;
}

}  // namespace

KeyFeed key_decoder_feed(KeyDecoder* decoder, unsigned char byte, int codes[kMaxCodesPerByte]) {
  KeyFeed fed = {0, -1};
  fed.count = feed(decoder, byte, codes, &fed.sequence_character);
  return fed;
}

void key_decoder_read_ended(KeyDecoder* decoder) {
  if (decoder->state == KeyMouse && decoder->mouse_fields_left == 0) {
    decoder->state = KeyGround;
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
      return two_code_key(codes, 0,
                          nothing_after_introducer ? letter_scan_code('O') : kUnknownKeyCode);
    default:
      return two_code_key(codes, 0, kUnknownKeyCode);
  }
}
