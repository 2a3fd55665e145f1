#include "console/key_records_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_event_record.h"
#include "key_sequences.h"

namespace {

constexpr int64_t kMs = 1000000;

// The characters of a virtual terminal sequence, as a console in that mode
// sends them: one key-down event each, virtual key 0.
std::vector<INPUT_RECORD> vt(const std::string& text) {
  std::vector<INPUT_RECORD> records;
  for (const char c : text) records.push_back(key_event(0, static_cast<unsigned char>(c)));
  return records;
}

struct Arrival {
  std::vector<INPUT_RECORD> records;
  int64_t at_ms;
};

// Feeds the records as they arrive, lets the input go quiet until quiet_ms
// (when not negative), and gives every code handed out, in order.
std::vector<int> codes_of(const std::vector<Arrival>& arrivals, int64_t quiet_ms = -1) {
  KeyRecords input;
  key_records_reset(&input);
  for (const Arrival& arrival : arrivals) {
    for (const INPUT_RECORD& record : arrival.records) {
      key_records_feed(&input, record, arrival.at_ms * kMs);
    }
  }
  if (quiet_ms >= 0) key_input_quiet(&input.keys, quiet_ms * kMs);
  std::vector<int> codes;
  while (key_queue_waiting(&input.keys.queue)) codes.push_back(key_queue_take(&input.keys.queue));
  EXPECT_EQ(key_queue_take(&input.keys.queue), -1);
  return codes;
}

using Codes = std::vector<int>;

// Records that arrive at their times, then a quiet until quiet_ms (when not
// negative), and the codes they must give.
struct TimedRow {
  const char* name;
  std::vector<Arrival> arrivals;
  int64_t quiet_ms;
  Codes expected;
};

void expect_codes(const std::vector<TimedRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(codes_of(row.arrivals, row.quiet_ms), row.expected);
  }
}

TEST(KeyRecordsTest, KeyEventsGiveTheirCodes) {
  INPUT_RECORD mouse = {};
  mouse.EventType = MOUSE_EVENT;
  INPUT_RECORD focus = {};
  focus.EventType = FOCUS_EVENT;
  INPUT_RECORD repeated = key_event('A', L'a');
  repeated.Event.KeyEvent.wRepeatCount = 5;
  struct Row {
    const char* name;
    std::vector<INPUT_RECORD> records;
    Codes expected;
  };
  const std::vector<Row> cases = {
      {"a letter", {key_event('A', L'a')}, {'a'}},
      {"a capital", {key_event('A', L'A', SHIFT_PRESSED)}, {'A'}},
      {"Enter", {key_event(VK_RETURN, L'\r')}, {13}},
      {"Escape", {key_event(VK_ESCAPE, 27)}, {27}},
      {"Shift+Escape", {key_event(VK_ESCAPE, 27, SHIFT_PRESSED)}, {27}},
      {"Ctrl+Escape with no character", {key_event(VK_ESCAPE, 0, LEFT_CTRL_PRESSED)}, {27}},
      {"Up", {key_event(VK_UP, 0)}, {0, 72}},
      {"Ctrl+Left", {key_event(VK_LEFT, 0, LEFT_CTRL_PRESSED)}, {0, 75}},
      {"Delete", {key_event(VK_DELETE, 0)}, {0, 83}},
      {"F1 and F10", {key_event(VK_F1, 0), key_event(VK_F10, 0)}, {0, 59, 0, 68}},
      {"F11 and F12", {key_event(VK_F11, 0), key_event(VK_F12, 0)}, {0, 133, 0, 134}},
      {"Tab", {key_event(VK_TAB, L'\t')}, {9}},
      {"Shift+Tab", {key_event(VK_TAB, L'\t', SHIFT_PRESSED)}, {0, 15}},
      {"Alt+Up", {key_event(VK_UP, 0, LEFT_ALT_PRESSED)}, {0, 72}},
      {"Alt+Q", {key_event('Q', L'q', LEFT_ALT_PRESSED)}, {0, 16}},
      {"Alt+M with right Alt", {key_event('M', L'm', RIGHT_ALT_PRESSED)}, {0, 50}},
      {"Alt+1", {key_event('1', L'1', LEFT_ALT_PRESSED)}, {0, 0}},
      // Beyond ASCII no character is a letter key, whatever its low byte.
      {"Alt with e acute", {key_event(0xde, 0xe9, LEFT_ALT_PRESSED)}, {0, 0}},
      {"Alt with s caron, whose low byte is a", {key_event('S', 0x161, LEFT_ALT_PRESSED)}, {0, 0}},
      {"Alt with Cyrillic es, whose low byte is A",
       {key_event('C', 0x441, LEFT_ALT_PRESSED)},
       {0, 0}},
      {"AltGr types its character",
       {key_event('Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED)},
       {'@'}},
      {"AltGr with the space bar types a blank, no Escape",
       {key_event(VK_SPACE, L' ', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED)},
       {' '}},
      {"a key with no code of its own", {key_event(VK_APPS, 0)}, {0, 0}},
      {"a non-ASCII character is one code, its UTF-8 lead byte", {key_event(0xde, 0xe9)}, {0xc3}},
      {"the euro sign", {key_event('E', 0x20ac, RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED)}, {0xe2}},
      {"a character in two halves is one key",
       {key_event(VK_PACKET, 0xd83d), key_event(VK_PACKET, 0xde00)},
       {0xf0}},
      {"a first half alone", {key_event(VK_PACKET, 0xd83d), key_event('A', L'a')}, {0xef, 'a'}},
      {"key releases give nothing",
       {key_event('A', L'a', 0, FALSE), key_event(VK_ESCAPE, 27, 0, FALSE),
        key_event(VK_UP, 0, 0, FALSE)},
       {}},
      {"Shift, Ctrl, Alt and Caps Lock alone give nothing",
       {key_event(VK_SHIFT, 0, SHIFT_PRESSED), key_event(VK_CONTROL, 0, LEFT_CTRL_PRESSED),
        key_event(VK_MENU, 0, LEFT_ALT_PRESSED), key_event(VK_CAPITAL, 0, CAPSLOCK_ON)},
       {}},
      {"mouse and focus events give nothing", {mouse, focus}, {}},
      {"Num Lock and Scroll Lock alone give nothing",
       {key_event(VK_NUMLOCK, 0, NUMLOCK_ON), key_event(VK_SCROLL, 0, SCROLLLOCK_ON)},
       {}},
      {"the keypad centre", {key_event(VK_CLEAR, 0)}, {0, 76}},
      {"a held key's repeat count is one press", {repeated}, {'a'}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(codes_of({{row.records, 0}}), row.expected);
  }
}

// A console left in virtual terminal input mode sends cursor and function
// keys as sequences of characters with virtual key 0.
TEST(KeyRecordsTest, VirtualTerminalSequencesNeverGiveEscape) {
  std::vector<INPUT_RECORD> with_releases;
  for (const INPUT_RECORD& down : vt("\x1b[A")) {
    with_releases.push_back(down);
    INPUT_RECORD up = down;
    up.Event.KeyEvent.bKeyDown = FALSE;
    with_releases.push_back(up);
  }
  std::vector<INPUT_RECORD> with_shift = vt("\x1b[1;2");
  with_shift.push_back(key_event(VK_SHIFT, 0, SHIFT_PRESSED));
  with_shift.push_back(key_event(0, L'B', SHIFT_PRESSED));
  struct Row {
    const char* name;
    std::vector<INPUT_RECORD> records;
    Codes expected;
  };
  const std::vector<Row> cases = {
      {"Up", vt("\x1b[A"), {0, 72}},
      {"Down and Right", vt("\x1b[B\x1b[C"), {0, 80, 0, 77}},
      {"Left", vt("\x1b[D"), {0, 75}},
      {"Up from the application cursor keys", vt("\x1bOA"), {0, 72}},
      {"Ctrl+Up", vt("\x1b[1;5A"), {0, 72}},
      {"Delete", vt("\x1b[3~"), {0, 83}},
      {"F1", vt("\x1bOP"), {0, 59}},
      {"F12", vt("\x1b[24~"), {0, 134}},
      {"Alt+x", vt("\x1bx"), {0, 45}},
      {"plain characters", vt("ab"), {'a', 'b'}},
      {"key releases between the characters", with_releases, {0, 72}},
      {"Shift pressed inside a sequence", with_shift, {0, 80}},
      {"a sequence then a key of its own",
       [] {
         std::vector<INPUT_RECORD> records = vt("\x1b[A");
         records.push_back(key_event(VK_ESCAPE, 27));
         return records;
       }(),
       {0, 72, 27}},
      {"a non-ASCII character", {key_event(0, 0x416)}, {0xd0}},
      {"a character in two halves", {key_event(0, 0xd83d), key_event(0, 0xde00)}, {0xf0}},
      // Alt sent as one more Escape before a cursor or function key.
      {"Alt+Up", vt("\x1b\x1b[A"), {0, 72}},
      {"Alt+F1", vt("\x1b\x1bOP"), {0, 59}},
      {"Alt+F1 in the Linux console's form", vt("\x1b\x1b[[A"), {0, 59}},
      {"Alt+Ctrl+Up", vt("\x1b\x1b[1;5A"), {0, 72}},
      {"Alt+Delete", vt("\x1b\x1b[3~"), {0, 83}},
      {"two Escapes, then a character", vt("\x1b\x1by"), {27, 'y'}},
      {"two Escapes, then a real Escape key",
       [] {
         std::vector<INPUT_RECORD> records = vt("\x1b\x1b");
         records.push_back(key_event(VK_ESCAPE, 27));
         return records;
       }(),
       {27, 27}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(codes_of({{row.records, 0}}), row.expected);
  }
}

// The sequences that a terminal sends as bytes come as characters, and no
// NUL or byte beyond ASCII can be one.
bool fits_virtual_terminal_input(const std::string& bytes) {
  for (const char c : bytes) {
    if (c <= 0) return false;
  }
  return true;
}

TEST(KeyRecordsTest, VirtualTerminalSequencesGiveWhatATerminalsBytesGive) {
  const int64_t settled_ms = 10000;
  for (const auto* table : {&kesp_keys::key_cases(), &kesp_keys::sequence_cases(),
                            &kesp_keys::escape_then_control_cases()}) {
    for (const auto& row : *table) {
      if (!fits_virtual_terminal_input(row.bytes)) continue;
      SCOPED_TRACE(row.name);
      EXPECT_EQ(codes_of({{vt(row.bytes), 0}}, settled_ms), row.codes);
    }
  }
}

TEST(KeyRecordsTest, ASlowLinkDoesNotSplitAVirtualTerminalSequence) {
  const int64_t slow_link_ms = kSequenceGraceMs - 1;
  for (const auto& row : kesp_keys::one_sequence_cases()) {
    if (!fits_virtual_terminal_input(row.bytes)) continue;
    for (size_t quiet_at = 2; quiet_at < row.bytes.size(); ++quiet_at) {
      SCOPED_TRACE(row.name + ", quiet at character " + std::to_string(quiet_at));
      EXPECT_EQ(codes_of({{vt(row.bytes.substr(0, quiet_at)), 0},
                          {vt(row.bytes.substr(quiet_at)), slow_link_ms}},
                         slow_link_ms + kSequenceGraceMs),
                row.codes);
    }
  }
}

// An Escape then a key with a control character pressed at once, as a
// multiplexer in front of the console passes them on: the Escape is an
// Escape, and the key a key of its own. The Escape comes as a character
// of its own, or a console host that reads a terminal (Wine's, a server
// behind ssh) makes the two one key with Alt, as ESC CR becomes Alt+Enter.
TEST(KeyRecordsTest, AnEscapeBeforeAControlKeyIsAnEscape) {
  struct Row {
    const char* name;
    INPUT_RECORD key;
    int code;
  };
  const std::vector<Row> rows = {
      {"Enter", key_event(VK_RETURN, L'\r'), '\r'},
      {"Tab", key_event(VK_TAB, L'\t'), '\t'},
      {"Backspace", key_event(VK_BACK, 0x08), 0x08},
      {"DEL", key_event(VK_BACK, 0x7f), 0x7f},
      {"Space", key_event(VK_SPACE, L' '), ' '},
      {"Ctrl+A", key_event('A', 0x01, LEFT_CTRL_PRESSED), 0x01},
      {"Ctrl+J", key_event('J', L'\n', LEFT_CTRL_PRESSED), '\n'},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(codes_of({{vt("\x1b"), 0}, {{row.key}, 1}}), (Codes{27, row.code}));
    EXPECT_EQ(codes_of({{vt("\x1b"), 0}, {{row.key}, kEscapeGraceMs + 100}}),
              (Codes{27, row.code}));
    INPUT_RECORD with_alt = row.key;
    with_alt.Event.KeyEvent.dwControlKeyState |= LEFT_ALT_PRESSED;
    EXPECT_EQ(codes_of({{{with_alt}, 0}}), (Codes{27, row.code}));
  }
  // A printable character at once still makes Alt with it, in either form.
  EXPECT_EQ(codes_of({{vt("\x1b"), 0}, {{key_event('Y', L'y')}, 1}}), (Codes{0, 21}));
  EXPECT_EQ(codes_of({{{key_event('Y', L'y', LEFT_ALT_PRESSED)}, 0}}), (Codes{0, 21}));
}

// The grace that tells a lone Escape from a sequence runs from the arrival
// of each character.
TEST(KeyRecordsTest, GraceRunsFromTheArrivalOfEachCharacter) {
  const std::vector<INPUT_RECORD> esc = vt("\x1b");
  expect_codes({
      {"a lone Escape, then quiet", {{esc, 0}}, kEscapeGraceMs, {27}},
      {"two Escapes, then quiet, are one", {{vt("\x1b\x1b"), 0}}, kEscapeGraceMs, {27}},
      {"two Escapes, then n 150 ms later",
       {{vt("\x1b\x1b"), 0}, {{key_event('N', L'n')}, 150}},
       -1,
       {27, 'n'}},
      {"a lone Escape is still pending just before its grace ends",
       {{esc, 0}},
       kEscapeGraceMs - 1,
       {}},
      {"Escape, then q 150 ms later", {{esc, 0}, {vt("q"), 150}}, -1, {27, 'q'}},
      {"Escape, then Enter 150 ms later", {{esc, 0}, {vt("\r"), 150}}, -1, {27, 13}},
      {"Escape, then [ 150 ms later", {{esc, 0}, {vt("["), 150}}, 150, {27, '['}},
      {"Escape and q together are Alt+Q", {{esc, 0}, {vt("q"), 10}}, -1, {0, 16}},
      {"Escape, then a real key 150 ms later",
       {{esc, 0}, {{key_event('Y', L'y')}, 150}},
       -1,
       {27, 'y'}},
      {"Escape, then a real Escape at once",
       {{esc, 0}, {{key_event(VK_ESCAPE, 27)}, 1}},
       -1,
       {27, 27}},
      {"Escape, then a real arrow at once",
       {{esc, 0}, {{key_event(VK_UP, 0)}, 1}},
       -1,
       {27, 0, 72}},
      {"an arrow split across a slow link", {{esc, 0}, {vt("["), 30}, {vt("A"), 200}}, -1, {0, 72}},
      {"ESC [ cut off is one two-code key", {{vt("\x1b["), 0}}, kSequenceGraceMs, {0, 0}},
      {"ESC [ is still pending before its grace ends",
       {{vt("\x1b["), 0}},
       kSequenceGraceMs - 1,
       {}},
      {"ESC O cut off is Alt+O", {{vt("\x1bO"), 0}}, kSequenceGraceMs, {0, 24}},
      {"ESC [ cut off swallows no later key",
       {{vt("\x1b["), 0}, {vt("y"), kSequenceGraceMs + 100}},
       -1,
       {0, 0, 'y'}},
      {"ESC O cut off, then a real n",
       {{vt("\x1bO"), 0}, {{key_event('N', L'n')}, kSequenceGraceMs + 100}},
       -1,
       {0, 24, 'n'}},
  });

  KeyRecords input;
  key_records_reset(&input);
  EXPECT_EQ(key_input_grace_ends_ns(&input.keys), 0);
  key_records_feed(&input, esc[0], 1000 * kMs);
  EXPECT_EQ(key_input_grace_ends_ns(&input.keys), (1000 + kEscapeGraceMs) * kMs);
  key_records_feed(&input, vt("[")[0], 1010 * kMs);
  EXPECT_EQ(key_input_grace_ends_ns(&input.keys), (1010 + kSequenceGraceMs) * kMs);
}

std::vector<INPUT_RECORD> held(const std::vector<INPUT_RECORD>& key, int times) {
  std::vector<INPUT_RECORD> records;
  for (int i = 0; i < times; ++i) records.insert(records.end(), key.begin(), key.end());
  return records;
}

std::vector<INPUT_RECORD> operator+(std::vector<INPUT_RECORD> a,
                                    const std::vector<INPUT_RECORD>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The countdown looks at one code a second: whatever was pressed before an
// Escape, the Escape is among the first five codes handed out, and two-code
// keys stay whole.
TEST(KeyRecordsTest, AnEscapeIsWithinFiveCodesAfterAnyKeys) {
  const std::vector<INPUT_RECORD> escape = {key_event(VK_ESCAPE, 27)};
  const std::vector<INPUT_RECORD> x = {key_event('X', L'x')};
  expect_codes({
      {"a held letter, then Escape", {{held(x, 1000) + escape, 0}}, -1, {'x', 'x', 'x', 'x', 27}},
      {"a held arrow key, then Escape",
       {{held({key_event(VK_DOWN, 0)}, 1000) + escape, 0}},
       -1,
       {0, 80, 0, 80, 27}},
      {"a held arrow key sent as a sequence, then Escape",
       {{held(vt("\x1b[B"), 1000) + vt("\x1b"), 0}},
       kEscapeGraceMs,
       {0, 80, 0, 80, 27}},
      {"a held Alt+Up sent with an Escape before it, then Escape",
       {{held(vt("\x1b\x1b[A"), 1000) + vt("\x1b"), 0}},
       kEscapeGraceMs,
       {0, 72, 0, 72, 27}},
      {"the euro sign, then an emoji in two halves, then Escape",
       {{{key_event('E', 0x20ac, RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED),
          key_event(VK_PACKET, 0xd83d), key_event(VK_PACKET, 0xde00), escape[0]},
         0}},
       -1,
       {0xe2, 0xf0, 27}},
      {"held emoji, then Escape",
       {{held({key_event(VK_PACKET, 0xd83d), key_event(VK_PACKET, 0xde00)}, 100) + escape, 0}},
       -1,
       {0xf0, 0xf0, 0xf0, 0xf0, 27}},
      {"Escapes are never dropped for other keys",
       {{held(x, 3) + escape + held(x, 10) + escape, 0}},
       -1,
       {'x', 'x', 'x', 27, 27}},
  });
}

}  // namespace
