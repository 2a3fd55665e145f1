#include "console/key_tables.h"

#include "text/utf.h"

namespace {

struct FinalByteKey {
  unsigned char final;
  int code;
};

constexpr FinalByteKey kFinalByteKeys[] = {
    {'A', kKeyUp},           {'B', kKeyDown}, {'C', kKeyRight}, {'D', kKeyLeft},
    {'E', kKeyKeypadCentre}, {'H', kKeyHome}, {'F', kKeyEnd},   {'P', kKeyF1},
    {'Q', kKeyF2},           {'R', kKeyF3},   {'S', kKeyF4},    {'Z', kKeyShiftTab},
};

// Indexed by the number of ESC [ n ~; 0 where no key has the number.
constexpr int kTildeKeys[] = {
    0,      kKeyHome, kKeyInsert, kKeyDelete, kKeyEnd, kKeyPageUp, kKeyPageDown, kKeyHome, kKeyEnd,
    0,      0,        kKeyF1,     kKeyF2,     kKeyF3,  kKeyF4,     kKeyF5,       0,        kKeyF6,
    kKeyF7, kKeyF8,   kKeyF9,     kKeyF10,    0,       kKeyF11,    kKeyF12,
};

bool is_character(int code) {
  return code > 0 && code < kCharacterLimit && !(code >= 0xd800 && code <= 0xdfff);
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

}  // namespace

int final_byte_code(unsigned char final) {
  if (final >= 'a' && final <= 'd') final = static_cast<unsigned char>(final - 'a' + 'A');
  for (const FinalByteKey& key : kFinalByteKeys) {
    if (key.final == final) return key.code;
  }
  return kUnknownKeyCode;
}

int tilde_code(int parameter) {
  constexpr int kNumbers = static_cast<int>(sizeof kTildeKeys / sizeof kTildeKeys[0]);
  if (parameter < 0 || parameter >= kNumbers) return kUnknownKeyCode;
  return kTildeKeys[parameter];
}

int linux_function_code(unsigned char byte) {
  if (byte >= 'A' && byte <= 'E') return kKeyF1 + (byte - 'A');
  return kUnknownKeyCode;
}

int letter_scan_code(unsigned char letter) {
  if (letter >= 'a' && letter <= 'z') return kAltLetterCodes[letter - 'a'];
  if (letter >= 'A' && letter <= 'Z') return kAltLetterCodes[letter - 'A'];
  return kUnknownKeyCode;
}

int two_code_key(int codes[], int count, int second) {
  codes[count] = kTwoCodeKey;
  codes[count + 1] = second;
  return count + 2;
}

int other_key(int code, int shifted, int modifiers, int codes[kMaxCodesPerByte], int* character) {
  const int held = modifiers > 0 ? modifiers - 1 : 0;
  const bool shift = (held & 1) != 0;
  const bool alt = (held & 2) != 0;
  const bool ctrl = (held & 4) != 0;
  const bool caps_lock = (held & 64) != 0;
  if (is_modifier_key(code)) return 0;
  // The protocol's own codes for keys without a character.
  const bool private_use = code >= 0xe000 && code <= 0xf8ff;
  if (!is_character(code) || private_use) return two_code_key(codes, 0, kUnknownKeyCode);
  if (code == '\t' && shift) return two_code_key(codes, 0, kKeyShiftTab);
  int typed = shift && is_character(shifted) ? shifted : code;
  if (shift || caps_lock) {
    const bool upper = shift != caps_lock;
    if (upper && typed >= 'a' && typed <= 'z') typed -= 'a' - 'A';
    if (!upper && typed >= 'A' && typed <= 'Z') typed += 'a' - 'A';
  }
  if (ctrl) typed = with_ctrl(typed);
  if (typed < 0x80) *character = typed;
  // Escape with any modifier is Escape, and so is Ctrl+[, as on a plain
  // terminal.
  if (typed == kEscape) {
    codes[0] = kEscape;
    return 1;
  }
  if (alt) {
    return two_code_key(
        codes, 0,
        typed < 0x80 ? letter_scan_code(static_cast<unsigned char>(typed)) : kUnknownKeyCode);
  }
  if (typed == 0) return two_code_key(codes, 0, kKeyCtrlSpace);
  char bytes[kMaxUtf8Length];
  utf8_encode(static_cast<char32_t>(typed), bytes);
  codes[0] = static_cast<unsigned char>(bytes[0]);
  return 1;
}
