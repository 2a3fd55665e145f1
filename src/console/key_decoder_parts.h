// What the key decoder's two sources share, for them alone: key_decoder.cpp
// reads the keys and the shape of sequences, key_reports.cpp skips the
// terminal reports that are no key, the strings (OSC, DCS, APC) and the X10
// mouse reports, and hands the byte that cuts one off back as a key.
#pragma once

#include "console/key_decoder.h"

constexpr unsigned char kEsc = 0x1b;

// A byte outside every sequence: its codes go to codes[count] on; gives the
// new count.
int feed_ground(KeyDecoder* decoder, unsigned char byte, int codes[], int count);

// One more byte of the sequence begun, counted up to kSequenceLengthCap.
void count_byte(KeyDecoder* decoder);

// The Alt key that a string introducer alone is; 0 codes once the string
// has begun, since a string is no key.
int string_cut_off(const KeyDecoder* decoder, int codes[]);

// One byte of an OSC, DCS or APC string; gives its codes.
int feed_string(KeyDecoder* decoder, unsigned char byte, int codes[]);

// ESC [ M has come: the three fields of an X10 mouse report follow.
void begin_mouse_report(KeyDecoder* decoder);

// One byte of an X10 mouse report; gives its codes.
int feed_mouse(KeyDecoder* decoder, unsigned char byte, int codes[]);
