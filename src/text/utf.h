// Conversions between the UTF-8 that kesp's texts are made of and the UTF-16
// of the Windows wide-character interfaces (the command line, the console).
// Plain C++ without any Windows header, so that it is tested and fuzzed on
// every platform. Fixed buffers owned by the caller; nothing is ever written
// beyond them.
//
// Malformed input never stops a conversion: an unpaired surrogate, and each
// maximal part of a broken UTF-8 sequence, becomes U+FFFD. Well-formed input
// converts back to itself.
#pragma once

#include <stddef.h>

constexpr char32_t kReplacementCharacter = 0xfffd;

// Bytes in the UTF-8 form of one character at most.
constexpr size_t kMaxUtf8Length = 4;

// The length of the well-formed UTF-8 character at the start of text, 1 to
// 4; 0 when the bytes there are no whole, well-formed character (an overlong
// form, a surrogate, beyond U+10FFFF, or cut off). Stops at the first byte
// that does not fit, so it never reads past a terminator.
size_t utf8_character_length(const unsigned char* text);

// What a lead byte begins: the number of continuation bytes after it (0 for
// ASCII, -1 for a byte that begins no character), and the range the first
// of them must lie in. That range rules out overlong forms, surrogates and
// code points beyond U+10FFFF; every later one lies in 0x80 to 0xbf.
int utf8_lead(unsigned char lead, unsigned char* lowest, unsigned char* highest);

// The UTF-8 form of code_point (at most U+10FFFF, no surrogate) in bytes;
// gives its length, 1 to 4.
size_t utf8_encode(char32_t code_point, char bytes[kMaxUtf8Length]);

bool utf16_is_high_surrogate(char32_t unit);
bool utf16_is_low_surrogate(char32_t unit);
// The character of a high and a low surrogate.
char32_t utf16_pair(char32_t high, char32_t low);

// The character at *text in a UTF-16 text ended by a 0 unit, moving *text on
// past it. A lone surrogate gives U+FFFD and moves on by one unit. Never
// reads beyond the terminator; at the terminator it gives 0 and stays.
char32_t utf16_next(const char16_t** text);

// The UTF-16 form of code_point in units; gives its length, 1 or 2.
size_t utf16_encode(char32_t code_point, char16_t units[2]);

// Reads UTF-8 one byte at a time, carrying a character begun in one piece of
// text over into the next.
struct Utf8Decoder {
  char32_t code_point;  // the bits gathered so far
  int needed;           // continuation bytes still to come
  unsigned char lowest;
  unsigned char highest;  // the range the next continuation byte must be in
};

void utf8_decoder_reset(Utf8Decoder* decoder);

// Feeds one byte; writes the characters it completes to out and gives their
// number, 0 to 2 (a broken sequence's U+FFFD, then the byte's own character
// or its U+FFFD).
int utf8_decoder_feed(Utf8Decoder* decoder, unsigned char byte, char32_t out[2]);

// The text ends here: a character still incomplete becomes U+FFFD. Gives 1
// and writes it to out, or 0 when nothing was pending.
int utf8_decoder_finish(Utf8Decoder* decoder, char32_t* out);
