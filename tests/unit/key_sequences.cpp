#include "key_sequences.h"

#include <stdio.h>

#include "console/key_decoder.h"

namespace kesp_keys {

namespace {

// The longest result is four characters and the ending NUL, as in 0x7f, so eight bytes are enough.
std::string hex_name(unsigned char byte) {
  char name[8];
  snprintf(name, sizeof name, "0x%02x", byte);
  return name;
}

// The scan code of a letter's key on a PC keyboard, read off the rows of
// its keys (Q is 16, A 30, Z 44), in either case; 0 for any other byte.
int pc_letter_key(unsigned char byte) {
  // Each row holds neighbouring keys from left to right, so a letter's place in the string is its
  // distance from the first code.
  struct KeyRow {
    const char* letters;
    int first_code;
  };
  static const KeyRow kRows[] = {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}};
  // Alt gives the same scan code with or without Shift, so capitals are folded to small letters
  // before the search: Y and y both give 21.
  const unsigned char letter =
      byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
  for (const KeyRow& row : kRows) {
    for (int i = 0; row.letters[i] != '\0'; ++i) {
      // For n, the third row matches at index 5, which gives 44 + 5 = 49.
      if (row.letters[i] == letter) return row.first_code + i;
    }
  }
  // 0 is also what the tables expect as the second code of an unknown key, so Alt+1 comes out as
  // 0, 0 without a case of its own.
  return 0;
}

}  // namespace

const std::vector<KeyCase>& key_cases() {
  static const std::vector<KeyCase> cases = [] {
    std::vector<KeyCase> rows = {
        {"lone Escape", "\x1b", {27}},
        {"letter", "a", {'a'}},
        {"y then n", "yn", {'y', 'n'}},
        {"a character of two bytes is one key", "\xc3\xa9", {0xc3}},
        {"the euro sign is one key", "\xe2\x82\xac", {0xe2}},
        {"an emoji is one key", "\xf0\x9f\x98\x80y", {0xf0, 'y'}},
        {"characters one after another", "\xc3\xa9\xc3\xa9", {0xc3, 0xc3}},
        {"a character cut off by a letter", "\xe2\x82n", {0xe2, 'n'}},
        {"a character cut off by an Escape", "\xc3\x1b", {0xc3, 27}},
        {"a stray continuation byte is a key", "\xa9\xa9", {0xa9, 0xa9}},
        {"a byte that begins no character is a key", "\xff\xa9", {0xff, 0xa9}},
        {"F5 begins no character", "\xf5\x80", {0xf5, 0x80}},
        {"overlong second byte", "\xe0\x80", {0xe0, 0x80}},
        {"beyond U+10FFFF", "\xf4\x90", {0xf4, 0x90}},
        {"NUL", std::string(1, '\0'), {0, 3}},
        {"Up", "\x1b[A", {0, 72}},
        {"Down", "\x1b[B", {0, 80}},
        {"Right", "\x1b[C", {0, 77}},
        {"Left", "\x1b[D", {0, 75}},
        {"Home CSI H", "\x1b[H", {0, 71}},
        {"End CSI F", "\x1b[F", {0, 79}},
        {"Home tilde 1", "\x1b[1~", {0, 71}},
        {"Insert", "\x1b[2~", {0, 82}},
        {"Delete", "\x1b[3~", {0, 83}},
        {"End tilde 4", "\x1b[4~", {0, 79}},
        {"PgUp", "\x1b[5~", {0, 73}},
        {"PgDn", "\x1b[6~", {0, 81}},
        {"Up SS3", "\x1bOA", {0, 72}},
        {"Home SS3", "\x1bOH", {0, 71}},
        {"F1 SS3", "\x1bOP", {0, 59}},
        {"F2 SS3", "\x1bOQ", {0, 60}},
        {"F3 SS3", "\x1bOR", {0, 61}},
        {"F4 SS3", "\x1bOS", {0, 62}},
        {"F1 tilde", "\x1b[11~", {0, 59}},
        {"F5", "\x1b[15~", {0, 63}},
        {"F6", "\x1b[17~", {0, 64}},
        {"F7", "\x1b[18~", {0, 65}},
        {"F8", "\x1b[19~", {0, 66}},
        {"F9", "\x1b[20~", {0, 67}},
        {"F10", "\x1b[21~", {0, 68}},
        {"F11", "\x1b[23~", {0, 133}},
        {"F12", "\x1b[24~", {0, 134}},
        {"Linux console F1", "\x1b[[A", {0, 59}},
        {"Linux console F5", "\x1b[[E", {0, 63}},
        {"Ctrl+Up", "\x1b[1;5A", {0, 72}},
        {"Shift+F5", "\x1b[15;2~", {0, 63}},
        {"SS3 with modifier", "\x1bO5P", {0, 59}},
        {"Shift+Tab", "\x1b[Z", {0, 15}},
        {"Alt+a",
         "\x1b"
         "a",
         {0, 30}},
        {"Alt+Y", "\x1bY", {0, 21}},
        {"Alt+n", "\x1bn", {0, 49}},
        {"Alt+z", "\x1bz", {0, 44}},
        {"Alt+Z", "\x1bZ", {0, 44}},
        {"Alt+]", "\x1b]", {0, kUnknownKeyCode}},
        {"Alt+1",
         "\x1b"
         "1",
         {0, kUnknownKeyCode}},
        {"unknown CSI", "\x1b[99~", {0, kUnknownKeyCode}},
        {"huge parameter", "\x1b[99999999999999999999~", {0, kUnknownKeyCode}},
        {"a parameter that would wrap round to F1", "\x1b[4294967307~", {0, kUnknownKeyCode}},
        // No key has an intermediate byte: such a sequence is a control
        // function or a reply, and gives nothing.
        {"an intermediate blank", "\x1b[1 q", {}},
        {"a parameter after an intermediate", "\x1b[ 1q", {}},
        {"ESC [ [ cut off by Escape", "\x1b[[\x1b", {0, kUnknownKeyCode, 27}},
        {"ESC [ [ cut off by Enter", "\x1b[[\r", {0, kUnknownKeyCode, '\r'}},
        {"ESC [ [ cut off by a character", "\x1b[[\xc3\xa9", {0, kUnknownKeyCode, 0xc3}},
        {"ESC [ [ then a blank", "\x1b[[ ", {0, kUnknownKeyCode}},
        // Replies to other programs' queries, arriving late.
        {"DECRPM, then y", "\x1b[4;1$yy", {'y'}},
        {"DECRPM, then Escape", "\x1b[2004;2$y\x1b", {27}},
        {"a cursor position report", "\x1b[12;40R", {0, kKeyF3}},
        {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07", {}},
        {"OSC ended by ST, then y", "\x1b]lyes\x1b\\y", {'y'}},
        {"OSC with a line end in its text", "\x1b]2;y\ny\x07n", {'n'}},
        {"OSC with blanks in its text, then y", "\x1b]lmy notes\x1b\\y", {'y'}},
        {"OSC with a carriage return in its text", "\x1b]2;y\ry\x07n", {'n'}},
        {"OSC cut off after its first byte", "\x1b]1", {}},
        {"XTVERSION", "\x1bP>|kitty(0.26.5)\x1b\\", {}},
        {"DECRQSS", "\x1bP1$r0;1m\x1b\\", {}},
        {"APC", "\x1b_Gi=1;OK\x1b\\", {}},
        {"a string cut off by Escape", "\x1b]lyes\x1b", {27}},
        {"a string cut off by Escape and Enter", "\x1bPnyy\x1b\r", {27, '\r'}},
        {"a string cut off by a control byte", "\x1b]yes\x01y", {1, 'y'}},
        {"a string cut off by an arrow", "\x1b_yes\x1b[A", {0, 72}},
        {"Alt+P, then Escape", "\x1bP\x1b", {0, 25, 27}},
        {"Alt+P, then Enter", "\x1bP\r", {0, 25, '\r'}},
        {"Escape, then an OSC", "\x1b\x1b]lyes\x07", {27}},
        {"Ctrl+Up, then a Linux console F1", "\x1b[1;5A\x1b[[A", {0, 72, 0, 59}},
        {"a modifier, then Alt+Shift+O", "\x1bO5P\x1bO", {0, 59, 0, 24}},
        {"paste bracket", "\x1b[200~x\x1b[201~", {0, kUnknownKeyCode, 'x', 0, kUnknownKeyCode}},
        {"broken CSI then key", "\x1b[1\ty", {0, kUnknownKeyCode, '\t', 'y'}},
        {"broken SS3", "\x1bO\x7f", {0, kUnknownKeyCode, 0x7f}},
        {"Escape twice at once is one Escape", "\x1b\x1b", {27}},
        {"Escape three times", "\x1b\x1b\x1b", {27, 27}},
        {"Alt+Up", "\x1b\x1b[A", {0, 72}},
        {"Alt+F1 SS3", "\x1b\x1bOP", {0, 59}},
        {"Alt+F1 tilde", "\x1b\x1b[11~", {0, 59}},
        {"Alt+Ctrl+Up", "\x1b\x1b[1;5A", {0, 72}},
        {"Alt+Linux console F2", "\x1b\x1b[[B", {0, 60}},
        {"Alt+Escape then y", "\x1b\x1by", {27, 'y'}},
        {"Alt+Escape then n", "\x1b\x1bn", {27, 'n'}},
        {"Alt+Escape then a character", "\x1b\x1b\xc3\xa9", {27, 0xc3}},
        {"arrow then Escape", "\x1b[A\x1b", {0, 72, 27}},
        {"keys around an arrow", "q\x1b[Bw", {'q', 0, 80, 'w'}},
        {"U+00BF is one key", "\xc2\xbf", {0xc2}},
        {"U+FFFF is one key", "\xef\xbf\xbfy", {0xef, 'y'}},
        {"U+10FFFF is one key", "\xf4\x8f\xbf\xbfn", {0xf4, 'n'}},
        {"Alt with a character of two bytes is one key",
         "\x1b\xc3\xa9y",
         {0, kUnknownKeyCode, 'y'}},
        {"two Escapes, then Enter", "\x1b\x1b\r", {27, '\r'}},
        {"rxvt's Shift+Insert, then y", "\x1b[2$y", {0, 82, 'y'}},
        {"an X10 mouse report, then y", "\x1b[M yny", {'y'}},
        {"an X10 mouse report, then Escape", "\x1b[M yn\x1b", {27}},
        {"an X10 mouse report cut off by Escape", "\x1b[M \x1b", {27}},
        {"an extended mouse report ending in a two-byte field, then n", "\x1b[M !\xc3\xa8n", {'n'}},
        {"an X10 report whose last raw byte could begin a field, then y", "\x1b[M !\xc3y", {'y'}},
        {"SGR mouse press and release, then y", "\x1b[<0;89;5M\x1b[<0;89;5my", {'y'}},
        {"kitty Escape, then y",
         "\x1b[27u"
         "y",
         {27, 'y'}},
        {"kitty y pressed and released", "\x1b[121;1:1u\x1b[121;1:3u", {'y'}},
        {"modifyOtherKeys Shift+Escape, then n", "\x1b[27;2;27~n", {27, 'n'}},
    };
    // Every printable character after an Escape is that character with Alt,
    // but for the two that begin sequences.
    for (unsigned char byte = '!'; byte <= '~'; ++byte) {
      if (byte == '[' || byte == 'O') continue;
      rows.push_back({std::string("Alt+") + static_cast<char>(byte),
                      std::string("\x1b") + static_cast<char>(byte),
                      {0, pc_letter_key(byte)}});
    }
    return rows;
  }();
  return cases;
}

const std::vector<KeyCase>& sequence_cases() {
  static const std::vector<KeyCase> cases = {
      // Mouse reports. In the X10 form a click in column 89 sends y as its
      // column and one in column 78 sends n.
      {"X10 mouse press in column 89", "\x1b[M y5", {}},
      {"X10 mouse release in column 78", "\x1b[M#n5", {}},
      {"X10 mouse report with a raw byte from 0x80", "\x1b[M \x84\xa0", {}},
      {"extended mouse report with a two-byte column", "\x1b[M \xc3\xa8y", {}},
      {"extended mouse report with every field two bytes", "\x1b[M\xc2\x80\xc3\xa8\xc4\x80", {}},
      {"SGR mouse press in column 89", "\x1b[<0;89;5M", {}},
      {"SGR mouse release in column 78", "\x1b[<0;78;5m", {}},
      {"SGR mouse wheel", "\x1b[<64;121;110M", {}},
      {"rxvt mouse report", "\x1b[32;89;5M", {}},
      // Reports and replies.
      {"DECRPM", "\x1b[4;1$y", {}},
      {"DECRPM of a private mode", "\x1b[?1004;1$y", {}},
      // $ ends rxvt's key only after one plain number.
      {"$ after no parameter", "\x1b[$y", {}},
      {"DECRPM of a private mode with one number", "\x1b[?1$y", {}},
      {"$ after a sub-parameter", "\x1b[2:1$y", {}},
      {"$ after an intermediate", "\x1b[1 $y", {}},
      {"primary device attributes", "\x1b[?62;22c", {}},
      {"secondary device attributes", "\x1b[>1;10;0c", {}},
      {"focus in", "\x1b[I", {}},
      {"focus out", "\x1b[O", {}},
      // The kitty keyboard protocol.
      {"kitty Escape", "\x1b[27u", {27}},
      {"kitty Escape with no modifier", "\x1b[27;1u", {27}},
      {"kitty Shift+Escape", "\x1b[27;2u", {27}},
      {"kitty Alt+Escape", "\x1b[27;3u", {27}},
      {"kitty Ctrl+Escape", "\x1b[27;5u", {27}},
      {"kitty Ctrl+Shift+Escape", "\x1b[27;6u", {27}},
      {"kitty Escape pressed", "\x1b[27;1:1u", {27}},
      {"kitty Escape repeated", "\x1b[27;1:2u", {27}},
      {"kitty Escape released", "\x1b[27;1:3u", {}},
      {"kitty Shift+Escape released", "\x1b[27;2:3u", {}},
      {"kitty y", "\x1b[121u", {'y'}},
      {"kitty n", "\x1b[110u", {'n'}},
      {"kitty Shift+y", "\x1b[121;2u", {'Y'}},
      {"kitty Shift+y with its shifted key", "\x1b[121:89;2u", {'Y'}},
      {"kitty y with Caps Lock", "\x1b[121;65u", {'Y'}},
      {"kitty Shift+y with Caps Lock", "\x1b[121;66u", {'y'}},
      {"kitty Shift+1 with its shifted key", "\x1b[49:33;2u", {'!'}},
      {"kitty Alt+y", "\x1b[121;3u", {0, 21}},
      {"kitty Alt+Shift+n", "\x1b[110;4u", {0, 49}},
      {"kitty Ctrl+y", "\x1b[121;5u", {25}},
      {"kitty Ctrl+Shift+n", "\x1b[110;6u", {14}},
      {"kitty Ctrl+Alt+y", "\x1b[121;7u", {0, kUnknownKeyCode}},
      {"kitty Ctrl+[ is Escape", "\x1b[91;5u", {27}},
      {"kitty Ctrl+Space", "\x1b[32;5u", {0, 3}},
      // The interrupt, quit and suspend keys, when no signal comes of them.
      {"kitty Ctrl+c", "\x1b[99;5u", {3}},
      {"kitty Ctrl+\\", "\x1b[92;5u", {0x1c}},
      {"kitty Ctrl+z", "\x1b[122;5u", {0x1a}},
      {"kitty y pressed", "\x1b[121;1:1u", {'y'}},
      {"kitty y repeated", "\x1b[121;1:2u", {'y'}},
      {"kitty y released", "\x1b[121;1:3u", {}},
      {"kitty Shift+n released", "\x1b[110;2:3u", {}},
      {"kitty y with its text", "\x1b[121;1;121u", {'y'}},
      {"kitty Enter", "\x1b[13u", {'\r'}},
      {"kitty Backspace", "\x1b[127u", {0x7f}},
      {"kitty Shift+Tab", "\x1b[9;2u", {0, 15}},
      {"kitty e acute", "\x1b[233u", {0xc3}},
      {"kitty left Shift alone", "\x1b[57441;2u", {}},
      {"kitty right Ctrl released", "\x1b[57448;1:3u", {}},
      {"kitty Caps Lock key", "\x1b[57358;65u", {}},
      {"kitty keypad 0", "\x1b[57399u", {0, kUnknownKeyCode}},
      {"kitty code beyond every character", "\x1b[1114112u", {0, kUnknownKeyCode}},
      {"kitty code of a surrogate", "\x1b[55357u", {0, kUnknownKeyCode}},
      {"kitty huge code", "\x1b[4294967417u", {0, kUnknownKeyCode}},
      {"kitty flags reply", "\x1b[?1u", {}},
      {"kitty Up pressed", "\x1b[1;1:1A", {0, 72}},
      {"kitty Up repeated", "\x1b[1;1:2A", {0, 72}},
      {"kitty Up released", "\x1b[1;1:3A", {}},
      {"kitty Delete released", "\x1b[3;1:3~", {}},
      // xterm's modifyOtherKeys.
      {"modifyOtherKeys Shift+Escape", "\x1b[27;2;27~", {27}},
      {"modifyOtherKeys Alt+Escape", "\x1b[27;3;27~", {27}},
      {"modifyOtherKeys Ctrl+Escape", "\x1b[27;5;27~", {27}},
      {"modifyOtherKeys Shift+Y", "\x1b[27;2;89~", {'Y'}},
      {"modifyOtherKeys Alt+y", "\x1b[27;3;121~", {0, 21}},
      {"modifyOtherKeys Ctrl+y", "\x1b[27;5;121~", {25}},
      {"modifyOtherKeys Ctrl+Shift+N", "\x1b[27;6;78~", {14}},
      {"modifyOtherKeys Ctrl+Enter", "\x1b[27;5;13~", {'\r'}},
      {"modifyOtherKeys Ctrl+c", "\x1b[27;5;99~", {3}},
      {"modifyOtherKeys Shift+Tab", "\x1b[27;2;9~", {0, 15}},
      {"a tilde key 27 without its code", "\x1b[27~", {0, kUnknownKeyCode}},
      // rxvt's own keys: Home and End, and the modified cursor and editing
      // keys, all without their modifiers.
      {"rxvt Home", "\x1b[7~", {0, 71}},
      {"rxvt End", "\x1b[8~", {0, 79}},
      {"rxvt Shift+Up", "\x1b[a", {0, 72}},
      {"rxvt Shift+Down", "\x1b[b", {0, 80}},
      {"rxvt Shift+Right", "\x1b[c", {0, 77}},
      {"rxvt Shift+Left", "\x1b[d", {0, 75}},
      {"rxvt Ctrl+Up", "\x1bOa", {0, 72}},
      {"rxvt Ctrl+Down", "\x1bOb", {0, 80}},
      {"rxvt Ctrl+Right", "\x1bOc", {0, 77}},
      {"rxvt Ctrl+Left", "\x1bOd", {0, 75}},
      {"rxvt Ctrl+Insert", "\x1b[2^", {0, 82}},
      {"rxvt Shift+Delete", "\x1b[3$", {0, 83}},
      {"rxvt Ctrl+Shift+PgUp", "\x1b[5@", {0, 73}},
      {"rxvt Ctrl+Home", "\x1b[7^", {0, 71}},
      {"rxvt Shift+End", "\x1b[8$", {0, 79}},
      {"rxvt Ctrl+F1", "\x1b[11^", {0, 59}},
      {"rxvt Shift+F11", "\x1b[23$", {0, 133}},
  };
  return cases;
}

std::vector<KeyCase> one_sequence_cases() {
  // This is a copy, because rows are added to it and the shared table must stay as it is.
  std::vector<KeyCase> rows = sequence_cases();
  for (const KeyCase& row : key_cases()) {
    // The length is tested first, so the bytes at 0 and 1 are read only where they exist. It also
    // leaves out a bare ESC [ or ESC O, which has nothing after its two opening bytes.
    const bool begins_sequence = row.bytes.size() >= 3 && row.bytes[0] == '\x1b' &&
                                 (row.bytes[1] == '[' || row.bytes[1] == 'O');
    // Two codes is the size of an extended key: Up with 0, 72 is taken, while an arrow followed by
    // Escape, with 0, 72, 27, is not. A mouse report followed by y gives one code and is left out
    // as well.
    if (begins_sequence && row.codes.size() == 2) rows.push_back(row);
  }
  return rows;
}

const std::vector<KeyCase>& escape_then_control_cases() {
  static const std::vector<KeyCase> cases = [] {
    std::vector<KeyCase> rows;
    for (int byte = 0; byte <= 0x7f; ++byte) {
      // What remains is 0x00 to 0x1a, 0x1c to 0x1f, the blank and DEL, 33 rows in all. A second
      // Escape is left out because two at once count as one Escape, and printable characters are
      // left out because they become Alt keys or begin sequences.
      if (byte == 0x1b || (byte > ' ' && byte < 0x7f)) continue;
      const unsigned char c = static_cast<unsigned char>(byte);
      std::vector<int> codes = {27};
      // NUL is the one byte here that gives two codes, 0 and 3, the same as when it arrives
      // without an Escape. The others stand for themselves, so Enter after an Escape is 27, 13.
      if (c == 0) {
        codes.insert(codes.end(), {0, 3});
      } else {
        codes.push_back(c);
      }
      // The byte is appended as a char and not as a C string, so the row for NUL really holds two
      // bytes.
      rows.push_back(
          {"Escape, then " + hex_name(c), std::string("\x1b") + static_cast<char>(c), codes});
    }
    return rows;
  }();
  return cases;
}

}  // namespace kesp_keys
