// Byte sequences as terminals send them, and the key codes each must give.
// The key decoder's tests feed them as a terminal's bytes; the Windows
// console input's tests feed them as the characters of a console in virtual
// terminal input mode, which go through the same decoder.
#pragma once

#include <string>
#include <vector>

namespace kesp_keys {

struct KeyCase {
  std::string name;
  std::string bytes;
  std::vector<int> codes;
};

// Keys of every kind, alone and one after another, fed at once.
const std::vector<KeyCase>& key_cases();

// Rows of one whole sequence each, beginning ESC [ or ESC O, that a slow
// link may split anywhere after those two bytes: mouse reports, the kitty
// protocol, modifyOtherKeys and rxvt's modified keys.
const std::vector<KeyCase>& sequence_cases();

// The rows of both tables that are one whole sequence beginning ESC [ or
// ESC O.
std::vector<KeyCase> one_sequence_cases();

// An Escape followed by each byte that must leave it an Escape: every
// control byte, the blank and DEL.
const std::vector<KeyCase>& escape_then_control_cases();

}  // namespace kesp_keys
