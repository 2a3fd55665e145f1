// The codes read_key gives, on every platform: one code for a key with a
// character (its byte, or the first byte of its UTF-8 form), and for a
// cursor or function key kTwoCodeKey followed by a second code. The second
// codes follow the PC keyboard's scan codes where a key has one. No second
// code is ever kEscape or a letter the question takes (y, Y, n, N), so that
// neither the countdown nor the question can mistake half of a two-code key
// for a key of its own.
#pragma once

// Escape, also with Shift or Ctrl: the one code that ends a countdown.
constexpr int kEscape = 27;

// The first code of a two-code key.
constexpr int kTwoCodeKey = 0;

// read_key could not read the terminal.
constexpr int kKeyReadFailed = -1;

// Second codes.
constexpr int kKeyUp = 72;
constexpr int kKeyDown = 80;
constexpr int kKeyLeft = 75;
constexpr int kKeyRight = 77;
constexpr int kKeyHome = 71;
constexpr int kKeyEnd = 79;
constexpr int kKeyPageUp = 73;
constexpr int kKeyPageDown = 81;
constexpr int kKeyInsert = 82;
constexpr int kKeyDelete = 83;
// F1 to F10 are consecutive.
constexpr int kKeyF1 = 59;
constexpr int kKeyF2 = 60;
constexpr int kKeyF3 = 61;
constexpr int kKeyF4 = 62;
constexpr int kKeyF5 = 63;
constexpr int kKeyF6 = 64;
constexpr int kKeyF7 = 65;
constexpr int kKeyF8 = 66;
constexpr int kKeyF9 = 67;
constexpr int kKeyF10 = 68;
constexpr int kKeyF11 = 133;
constexpr int kKeyF12 = 134;
// The keypad's 5 with Num Lock off (Clear).
constexpr int kKeyKeypadCentre = 76;
constexpr int kKeyShiftTab = 15;
// Ctrl+Space (and Ctrl+@), which a terminal sends as the NUL byte: as a
// code of its own it would read as the first half of a two-code key.
constexpr int kKeyCtrlSpace = 3;
// Every other key without a character, Alt with anything but a letter, and
// every sequence not understood.
constexpr int kUnknownKeyCode = 0;

// Alt with a letter (either case) gives the letter key's scan code, a to z:
// Alt+Q 16 .. Alt+P 25, Alt+A 30 .. Alt+L 38, Alt+Z 44 .. Alt+M 50.
constexpr unsigned char kAltLetterCodes[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a..m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n..z
};
