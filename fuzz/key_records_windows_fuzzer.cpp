// The properties of the key input that hold for the Windows console's
// records too, checked on the record decoder: input records of any kind,
// key events from a keyboard and the characters of a console in virtual
// terminal input mode (virtual key 0) mixed, arriving with any gaps.
// - An Escape key, or the Escape character of a sequence, followed by quiet
//   gives 27 as the newest key, whatever came before.
// - No 27 from records that hold no Escape: neither the Escape key, nor the
//   Escape character, nor Alt with a control key, which a console host makes
//   of Escape and Enter handed over together.
// - No y, Y, n or N from a whole terminal report sent as characters, with
//   records around it that answer nothing themselves.
// - Nothing is pending once the grace has passed.
// The interrupt keys do not apply: the console host handles Ctrl+C itself.
#include "console/key_records_windows.h"
#include "key_properties.h"
#include "text/utf.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;

INPUT_RECORD key_record(WORD virtual_key, char16_t character, DWORD state, bool down) {
  INPUT_RECORD record = {};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? 1 : 0;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

INPUT_RECORD choose_record(Choices* choices) {
  static const WORD kVirtualKeys[] = {0,     VK_ESCAPE, VK_RETURN, VK_SPACE, VK_TAB,   VK_UP,
                                      VK_F1, VK_F12,    VK_SHIFT,  VK_MENU,  VK_OEM_4, 'Y',
                                      'N',   'A',       VK_DELETE, VK_CLEAR, VK_LWIN,  0x41};
  if (choose(choices, 8) == 0) {
    INPUT_RECORD record = {};
    record.EventType = choose(choices, 2) ? MOUSE_EVENT : FOCUS_EVENT;
    return record;
  }
  const WORD virtual_key = kVirtualKeys[choose(choices, sizeof kVirtualKeys / sizeof(WORD))];
  char16_t character = static_cast<char16_t>(choose(choices, 0x80));
  const unsigned wide = choose(choices, 8);
  if (wide == 0) character = static_cast<char16_t>(0xd800 + choose(choices, 0x800));
  if (wide == 1) character = static_cast<char16_t>(0xe9 + choose(choices, 0x2000));
  const DWORD state = choose(choices, 0x20);
  return key_record(virtual_key, choose(choices, 3) ? character : 0, state, choose(choices, 5));
}

bool holds_escape(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return false;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  const bool alt = (key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const char16_t character = key.uChar.UnicodeChar;
  return key.wVirtualKeyCode == VK_ESCAPE || character == 0x1b ||
         (alt && character != 0 && (character <= ' ' || character == 0x7f));
}

bool answers(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return false;
  const char16_t character = record.Event.KeyEvent.uChar.UnicodeChar;
  return character < 0x80 && (answers_question(character) || character == 'u' || character == '~');
}

std::vector<int> take_codes(KeyRecords* input) {
  std::vector<int> codes;
  while (key_queue_waiting(&input->keys.queue)) codes.push_back(key_queue_take(&input->keys.queue));
  return codes;
}

struct Run {
  KeyRecords input;
  int64_t now;
  std::vector<int> keys;  // first codes, in order
};

void take(Run* run, const INPUT_RECORD& record, Choices* choices) {
  key_records_feed(&run->input, record, run->now);
  run->now += choose_byte(choices) * 2 * kNsPerMs;
  key_input_quiet(&run->input.keys, run->now);
  for (int code : key_codes(take_codes(&run->input))) run->keys.push_back(code);
  const int64_t grace_ends = key_input_grace_ends_ns(&run->input.keys);
  FUZZ_CHECK(grace_ends == 0 || grace_ends > run->now);
}

void finish(Run* run) {
  run->now += kSequenceGraceMs * kNsPerMs;
  key_input_quiet(&run->input.keys, run->now);
  FUZZ_CHECK(!key_decoder_pending(&run->input.keys.decoder));
  for (int code : key_codes(take_codes(&run->input))) run->keys.push_back(code);
}

void start(Run* run) {
  key_records_reset(&run->input);
  run->now = 1000 * kNsPerMs;
  run->keys.clear();
}

void check_escape_after_anything(Choices choices) {
  Run run;
  start(&run);
  const unsigned count = choose(&choices, 24);
  for (unsigned i = 0; i < count; ++i) take(&run, choose_record(&choices), &choices);
  const bool typed = choose(&choices, 2);
  key_records_feed(&run.input, key_record(typed ? VK_ESCAPE : 0, 0x1b, 0, true), run.now);
  key_input_quiet(&run.input.keys, run.now + kEscapeGraceMs * kNsPerMs);
  const std::vector<int> keys = key_codes(take_codes(&run.input));
  FUZZ_CHECK(!keys.empty() && keys.back() == kEscape);
}

void check_no_escape(Choices choices) {
  Run run;
  start(&run);
  while (choices_left(&choices)) {
    const INPUT_RECORD record = choose_record(&choices);
    if (!holds_escape(record)) take(&run, record, &choices);
  }
  finish(&run);
  for (int code : run.keys) FUZZ_CHECK(code != kEscape);
}

void check_report(Choices choices) {
  Run run;
  start(&run);
  const std::string report = choose_report(&choices);
  for (unsigned i = choose(&choices, 8); i > 0; --i) {
    const INPUT_RECORD record = choose_record(&choices);
    if (!answers(record)) take(&run, record, &choices);
  }
  // The characters of a report arrive together, each of them a record; a
  // console hands over characters, so a report that is no UTF-8 (the X10
  // form's raw bytes) never arrives.
  const unsigned char* text = reinterpret_cast<const unsigned char*>(report.c_str());
  std::vector<char16_t> characters;
  for (size_t at = 0; at < report.size();) {
    const size_t length = text[at] == 0 ? 1 : utf8_character_length(text + at);
    if (length == 0) return;
    char32_t character = text[at] & (0xff >> (length == 1 ? 1 : length + 1));
    for (size_t i = 1; i < length; ++i) character = character << 6 | (text[at + i] & 0x3f);
    char16_t units[2];
    const size_t count = utf16_encode(character, units);
    characters.insert(characters.end(), units, units + count);
    at += length;
  }
  for (char16_t character : characters) {
    key_records_feed(&run.input, key_record(0, character, 0, true), run.now);
  }
  for (unsigned i = choose(&choices, 8); i > 0; --i) {
    const INPUT_RECORD record = choose_record(&choices);
    if (!answers(record)) take(&run, record, &choices);
  }
  finish(&run);
  for (int code : run.keys) FUZZ_CHECK(!answers_question(code));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_escape_after_anything(choices_of(data, size));
  check_no_escape(choices_of(data, size));
  check_report(choices_of(data, size));
  return 0;
}
