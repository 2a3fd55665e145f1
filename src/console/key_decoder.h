// Turns the bytes a terminal sends into key codes: one code for a key with a
// character, and 0 followed by a second code for a key the terminal sends as
// an escape sequence. A pure function of the bytes fed to it; the state
// carries a sequence over from one read to the next.
//
// The codes are those of console/key_codes.h: kTwoCodeKey and a PC scan
// code for cursor and function keys, Alt+letter the letter's scan code.
// Modifiers on cursor and function keys are dropped: Ctrl+Up is Up, and so
// are rxvt's own forms of modified keys (ESC O a, ESC [ a, ESC [ 2 ^).
// Everything else that starts with Escape (other Alt combinations, unknown
// or broken sequences, a paste bracket) gives 0 and kUnknownKeyCode. The NUL
// byte gives 0 and kKeyCtrlSpace, as on a PC. No second code is ever 27.
//
// An Escape followed by a control byte, a blank or DEL is an Escape, and
// that byte a key of its own. No terminal sends Alt with those keys that
// way alone: it is what a multiplexer or a slow link makes of Escape and
// then Enter, Space or Backspace pressed an instant later, and taking it as
// one Alt key would lose the Escape. An Escape followed by a printable
// character stays that character with Alt.
//
// Several terminals send Alt with a cursor or function key as one more
// Escape before the key's own sequence (ESC ESC [ A for Alt+Up): that is the
// key without Alt, never an Escape. Two Escapes and then quiet, or then any
// other byte, are one Escape key (Escape pressed twice at once, or
// Alt+Escape), and the byte after them is a key of its own.
//
// A CSI sequence is read by its shape first: parameter bytes (0x30-0x3f),
// intermediate bytes (0x20-0x2f), one final byte (0x40-0x7e). No key has an
// intermediate byte, so a sequence with one is a terminal's reply to another
// program's query (DECRPM's ESC [ 4 ; 1 $ y) and gives nothing; so does one
// with a marker (< = > ?) after ESC [, a focus report (ESC [ I, ESC [ O),
// and the strings OSC (ESC ]), DCS (ESC P) and APC (ESC _), which end with
// ST (ESC \) or BEL. rxvt ends Shift with an editing key in $ after one
// number (ESC [ 2 $): that $ ends the key. A string introducer with nothing
// after it is the Alt key it also is (ESC P is Alt+P).
//
// Keys that a program which ended badly can leave the terminal sending:
// - Mouse reports are no key at all: the X10 form ESC [ M with three raw
//   bytes (each one a two-byte UTF-8 form in the extended mode), the SGR
//   form ESC [ < ... M or m, and rxvt's ESC [ b ; x ; y M.
// - The kitty keyboard protocol's ESC [ code ; modifiers : event u and
//   xterm's modifyOtherKeys ESC [ 27 ; modifiers ; code ~ give the codes a
//   plain terminal sends for the same key: Escape with any modifier is 27,
//   Shift shifts a letter, Ctrl makes a letter its control code, Alt makes
//   a two-code key. A key's release is no key press; a repeat is one. Shift,
//   Ctrl, Alt and the lock keys alone are no key.
//
//   A key of either form gives the character it stands for with its codes
//   (KeyFeed's sequence_character), so that the console can do for the interrupt,
//   quit and suspend characters what the terminal's driver would have done
//   had the key come as that byte.
//
// A character beyond ASCII is one key press, whatever the length of its
// UTF-8 form: its lead byte is its one code (never 27, y or n), and the
// continuation bytes that complete it give nothing.
#pragma once

#include "console/key_tables.h"

enum KeyDecoderState {
  KeyGround,
  KeyEscape,
  KeyEscapeEscape,
  KeyCsi,
  KeyCsiLinuxFunction,
  KeySs3,
  KeyMouse,
  KeyString,       // OSC, DCS or APC, until ST or BEL
  KeyStringEscape  // an Escape inside a string: ST, or the string cut off
};

// The parameters of a CSI sequence that name a key, and the fields of each;
// later ones are skipped.
constexpr int kKeyParameters = 3;
constexpr int kKeyFields = 2;
// The cap of the counts of a sequence's bytes.
constexpr int kSequenceLengthCap = 100;

struct KeyDecoder {
  KeyDecoderState state;
  // The first two fields (separated by ':') of each of the first
  // parameters (separated by ';'), 0 where absent. Capped just beyond the
  // largest character, and every count below at its own cap (the index
  // that counts the parameters stops at kKeyParameters, the field's at
  // kKeyFields, the lengths at kSequenceLengthCap), so that none ever
  // overflows, however long the sequence; only smaller values name keys.
  int parameters[kKeyParameters];
  int sub_parameters[kKeyParameters];
  int parameter_index;  // the parameter being read
  int field_index;      // the field of it being read
  // Bytes after ESC [ or ESC O: 0 tells ESC [ [ and ESC [ M from a
  // sequence whose parameters end in those bytes.
  int length;
  // ESC [ followed by one of < = > ?: a report or a reply, never a key.
  bool private_marker;
  // Intermediate bytes seen, and a parameter byte after one of them (a
  // sequence out of shape): either way no key.
  int intermediates;
  bool out_of_shape;
  // The byte after ESC that began the string (']', 'P' or '_'); the
  // string's length is length.
  unsigned char string_introducer;
  // The fields of an X10 mouse report still to come, whether the second
  // byte of a field's two-byte UTF-8 form may come next, and whether a byte
  // has shown the report to be the raw form, a byte each field.
  int mouse_fields_left;
  bool mouse_field_continues;
  bool mouse_raw;
  // Continuation bytes still to come of the UTF-8 character whose lead byte
  // was the last key, and the range the next one must lie in. Not pending:
  // the character's key has been given already, and any other byte simply
  // ends the wait for the rest.
  int continuations_left;
  unsigned char continuation_lowest;
  unsigned char continuation_highest;
};

void key_decoder_reset(KeyDecoder* decoder);

// What one byte fed gives.
struct KeyFeed {
  int count;  // of the codes written, 0 to kMaxCodesPerByte
  // The character, below 0x80, of the key of the kitty protocol or of
  // modifyOtherKeys that the byte completed, with Shift and Ctrl applied and
  // Alt left aside (3 for Ctrl+C, also with Alt); -1 for every other byte.
  int sequence_character;
};

// Feeds one byte; writes the codes it completes to codes.
KeyFeed key_decoder_feed(KeyDecoder* decoder, unsigned char byte, int codes[kMaxCodesPerByte]);

// The bytes that arrived together have all been fed: a terminal writes a
// report in one go, so an X10 mouse report whose three fields have all
// begun is complete here, though its last byte could begin a two-byte
// field. A field of two bytes counts as one: until a byte shows the raw
// form, a report that ends in one (the extended form's column from 96 on,
// or the raw form's column from 162 on and row from 96 on) awaits its
// third field, which a slow link may bring a moment later. The report
// then takes the byte after it: a key lost is safer than a report's row
// that answers the question.
void key_decoder_read_ended(KeyDecoder* decoder);

// Non-zero while a sequence has begun and not ended. The rest of a UTF-8
// character does not count.
int key_decoder_pending(const KeyDecoder* decoder);

// How long the input may stay quiet after the last byte before what is
// pending is taken as it stands (key_decoder_idle); -1 when nothing is
// pending. A lone Escape waits briefly, so that the key answers at once; a
// sequence already begun waits longer, so that a slow link does not split a
// cursor key, but well under a second, so that a sequence cut off after ESC [
// or ESC O (Alt+[ and Alt+Shift+O send only that) never swallows the key
// typed after it.
constexpr int kEscapeGraceMs = 50;
constexpr int kSequenceGraceMs = 300;
int key_decoder_grace_ms(const KeyDecoder* decoder);

// The input stayed quiet for the grace: an Escape still waiting for a
// follow-up byte was a lone Escape press (27), so were two of them, and a
// sequence cut off is one two-code key: ESC O alone is Alt+O, anything else
// kUnknownKeyCode. A mouse report or a string cut off gives nothing, a
// string introducer alone its Alt key, and an Escape inside a string 27.
// Gives the number of codes written, 0 when nothing was pending.
int key_decoder_idle(KeyDecoder* decoder, int codes[kMaxCodesPerByte]);
