// Property: no 27 from input that holds neither an Escape byte nor an
// encoding of the Escape key.
//
// The input is a run of pieces: bytes without an Escape, keys that terminals
// send as sequences other than Escape (cursor and function keys, Alt with a
// letter or a cursor key, kitty and modifyOtherKeys keys), and terminal
// reports. Reads end anywhere, and the input goes quiet between pieces.
#include "key_properties.h"

namespace {

// Characters the kitty protocol and modifyOtherKeys may carry that are no
// Escape with any modifier ('[' is: Ctrl+[ is Escape).
const int kOtherCharacters[] = {'a', 'c', 'n', 'y', 'z', 'A', 'Z',  '0',   '9',   ' ',  '\\',
                                ']', '{', 9,   13,  127, 233, 8364, 57399, 57441, 57358};

int choose_character(Choices* choices) {
  return kOtherCharacters[choose(choices, sizeof kOtherCharacters / sizeof kOtherCharacters[0])];
}

std::string choose_key(Choices* choices) {
  static const char* const kKeys[] = {
      "\x1b[A",
      "\x1b[D",
      "\x1bOB",
      "\x1bOP",
      "\x1b[11~",
      "\x1b[24~",
      "\x1b[[A",
      "\x1b[[E",
      "\x1b[1;5A",
      "\x1b[15;2~",
      "\x1bO5P",
      "\x1b[Z",
      "\x1b[2$",
      "\x1b[7^",
      "\x1b[a",
      "\x1bOd",
      "\x1b\x1b[A",
      "\x1b\x1bOP",
      "\x1b[200~",
      "\x1b[201~",
      "\x1b"
      "a",
      "\x1bY",
      "\x1bn",
      "\x1b"
      "1",
  };
  const unsigned kind = choose(choices, 4);
  if (kind == 0) return kKeys[choose(choices, sizeof kKeys / sizeof kKeys[0])];
  const std::string modifiers = std::to_string(1 + choose(choices, 255));
  if (kind == 1) {
    std::string key = "\x1b[" + std::to_string(choose_character(choices));
    if (choose(choices, 2)) key += ":" + std::to_string(choose_character(choices));
    key += ";" + modifiers;
    if (choose(choices, 2)) key += ":" + std::to_string(1 + choose(choices, 3));
    return key + "u";
  }
  if (kind == 2)
    return "\x1b[27;" + modifiers + ";" + std::to_string(choose_character(choices)) + "~";
  return choose_report(choices);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Choices choices = choices_of(data, size);
  FedDecoder fed;
  fed_decoder_reset(&fed);
  while (choices_left(&choices)) {
    std::string piece;
    if (choose(&choices, 2)) {
      piece = choose_key(&choices);
    } else {
      for (char byte : choose_bytes(&choices, choose(&choices, 16))) {
        if (byte != '\x1b') piece.push_back(byte);
      }
    }
    for (char byte : piece) {
      feed_byte(&fed, static_cast<unsigned char>(byte));
      if (choose_byte(&choices) & 1) key_decoder_read_ended(&fed.decoder);
    }
    if (choose(&choices, 2)) go_quiet(&fed);
  }
  go_quiet(&fed);
  for (int code : key_codes(fed.codes)) FUZZ_CHECK(code != kEscape);
  return 0;
}
