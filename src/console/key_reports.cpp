// The terminal reports that are no key, skipped to their end: the strings
// OSC (ESC ]), DCS (ESC P) and APC (ESC _), and the X10 mouse reports, raw
// or in the extended form (mode 1005). A byte that cannot belong to one cuts
// it off and is a key of its own.

#include "console/key_decoder_parts.h"
#include "console/key_tables.h"

namespace {

constexpr int kMouseFields = 3;

bool begins_two_byte_field(unsigned char byte) {
  return byte >= 0xc2 && byte <= 0xdf;
}

// A byte that the extended form cannot have where it came (a lead byte with
// no continuation after it, or one that begins no two-byte form): the
// report is the X10 form, a raw byte each field, fields_left counted anew.
void read_as_raw(KeyDecoder* decoder) {
  decoder->mouse_raw = true;
  decoder->mouse_fields_left = kMouseFields - decoder->length;
}

}  // namespace

int string_cut_off(const KeyDecoder* decoder, int codes[]) {
  if (decoder->length > 0) return 0;
  return two_code_key(codes, 0, letter_scan_code(decoder->string_introducer));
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
// the extended mode the two-byte UTF-8 form of a larger value. Until a byte
// tells the forms apart the extended one is followed, the longer: a lead
// byte and a continuation byte are one field.
int feed_mouse(KeyDecoder* decoder, unsigned char byte, int codes[]) {
  // No field is ever an Escape: the report was cut off, and a new sequence
  // begins.
  if (byte == kEsc) {
    decoder->state = KeyEscape;
    return 0;
  }
  if (decoder->mouse_field_continues) {
    decoder->mouse_field_continues = false;
    if (byte >= 0x80 && byte <= 0xbf) {
      count_byte(decoder);
      if (decoder->mouse_fields_left == 0) decoder->state = KeyGround;
      return 0;
    }
    read_as_raw(decoder);
  } else if (!decoder->mouse_raw && byte >= 0x80 && !begins_two_byte_field(byte)) {
    read_as_raw(decoder);
  }
  // The report ended before this byte, which is a key of its own.
  if (decoder->mouse_fields_left <= 0) {
    decoder->state = KeyGround;
    return feed_ground(decoder, byte, codes, 0);
  }
  --decoder->mouse_fields_left;
  count_byte(decoder);
  if (!decoder->mouse_raw && begins_two_byte_field(byte)) {
    decoder->mouse_field_continues = true;
  } else if (decoder->mouse_fields_left == 0) {
    decoder->state = KeyGround;
  }
  return 0;
}

void begin_mouse_report(KeyDecoder* decoder) {
  decoder->state = KeyMouse;
  decoder->mouse_fields_left = kMouseFields;
}
