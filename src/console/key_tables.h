// The key names: which key each final byte, VT220 number and letter names,
// and what a key of the kitty protocol or of modifyOtherKeys gives. Data
// and pure functions only; the decoder (key_decoder.cpp) finds a
// sequence's shape and looks its key up here.
#pragma once

#include "console/key_codes.h"

// At most this many codes come out of one byte.
constexpr int kMaxCodesPerByte = 4;

// One beyond the largest character.
constexpr int kCharacterLimit = 0x110000;

// The key that the final byte of ESC [ ... or ESC O ... names: the cursor
// keys, Home, End, F1 to F4, Shift+Tab; rxvt sends a to d for the cursor
// keys with Shift (after ESC [) or Ctrl (after ESC O).
int final_byte_code(unsigned char final);

// ESC [ n ~, the VT220 editing and function keys, with rxvt's Home (7) and
// End (8). rxvt ends the same sequence in ^, $ or @ for Ctrl, Shift or
// both.
int tilde_code(int parameter);

// The Linux console's ESC [ [ A .. ESC [ [ E for F1 to F5.
int linux_function_code(unsigned char byte);

// The PC scan code of a letter key, a to z in either case, as Alt+letter
// gives it; kUnknownKeyCode for any other byte.
int letter_scan_code(unsigned char letter);

// Writes kTwoCodeKey and second at codes[count]; gives the new count.
int two_code_key(int codes[], int count, int second);

// A key of the kitty protocol or of modifyOtherKeys: code is its character
// without Shift (or a code of the protocol's own, in the private use area),
// shifted the character with Shift when the terminal says (0 when not),
// modifiers 1 plus the sum of Shift 1, Alt 2, Ctrl 4 and Caps Lock 64.
// Writes the codes a plain terminal's bytes would give and gives their
// number; *character becomes the key's character below 0x80 with Shift and
// Ctrl applied and Alt left aside, and stays as it is for any other key.
int other_key(int code, int shifted, int modifiers, int codes[kMaxCodesPerByte], int* character);
