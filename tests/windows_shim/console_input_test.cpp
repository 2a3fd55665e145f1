// The keys on Windows (input_windows.cpp), against the scripted Windows of
// fake_windows.cpp: what the reader thread makes of the records it reads,
// whom it tells of an Escape, and what a key test hands out. The reader
// runs to the end of its script inside CreateThread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_windows.h"
#include "console/key_codes.h"
#include "fake_windows.h"
#include "key_event_record.h"

// The rooms this program does not link.
WindowsConsole g_console;

namespace {

int64_t g_now_ns = 0;
int g_escapes_told = 0;
int g_escapes_to_take = 0;

}  // namespace

LONG console_state() {
  return g_console.state;
}

void change_console(ConsoleEvent /*event*/) {
  fake_call("change_console");
}

HANDLE open_console(const char* /*name*/) {
  return fake_console_input();
}

void tell_others_escape(ConsoleLock* /*lock*/) {
  ++g_escapes_told;
}

bool take_told_escape(ConsoleLock* /*lock*/) {
  if (g_escapes_to_take == 0) return false;
  --g_escapes_to_take;
  return true;
}

int64_t monotonic_now_ns() {
  return g_now_ns;
}

namespace {

using Calls = std::vector<std::string>;

INPUT_RECORD resize() {
  INPUT_RECORD record = {};
  record.EventType = WINDOW_BUFFER_SIZE_EVENT;
  return record;
}

class ConsoleInputTest : public testing::Test {
 protected:
  // kesp holds the console, its reader not yet started.
  void SetUp() override {
    fake_windows_reset();
    g_console = WindowsConsole();
    g_now_ns = kNsPerSecond;
    g_escapes_told = 0;
    g_escapes_to_take = 0;
    start_input();
    g_console.state = kQuiet;
    g_fake.all_read = [] { g_console.reader_stop = 1; };
    g_fake.calls.clear();
  }
};

// Each read wakes the waits; an Escape among the records is told to the
// other kesps at once, once for each read it is in, and a change of the
// buffer's size is noted.
TEST_F(ConsoleInputTest, TheReaderFeedsTellsAndWakes) {
  const INPUT_RECORD escape = key_event(VK_ESCAPE, 27);
  const INPUT_RECORD letter = key_event('A', L'a');
  struct Row {
    const char* what;
    std::vector<std::vector<INPUT_RECORD>> reads;
    int told;
    int resized;
  };
  const Row rows[] = {
      {"a letter", {{letter}}, 0, 0},
      {"an Escape", {{escape}}, 1, 0},
      {"an Escape between letters", {{letter, escape, letter}}, 1, 0},
      {"two Escapes in two reads", {{escape}, {letter, escape}}, 2, 0},
      {"an Escape that begins a sequence",
       {{key_event(0, 27), key_event(0, '['), key_event(0, 'A')}},
       0,
       0},
      {"a new buffer size", {{resize()}}, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetUp();
    g_fake.reads = row.reads;
    ASSERT_TRUE(start_reader());
    EXPECT_EQ(g_escapes_told, row.told);
    EXPECT_EQ(screen_resized(), row.resized);
    Calls calls = {"CreateThread"};
    for (size_t i = 0; i < row.reads.size(); ++i) calls.push_back("SetEvent");
    EXPECT_EQ(g_fake.calls, calls);
  }
}

// A key test hands out an Escape that the holder told of, and a lone
// Escape character whose grace has run out by the time of the test, which
// it tells to the other kesps: the reader could not.
TEST_F(ConsoleInputTest, AKeyTestTakesWhatIsDue) {
  g_console.reader_running = 1;
  EXPECT_EQ(key_waiting(), 0);
  g_escapes_to_take = 1;
  ASSERT_EQ(key_waiting(), 1);
  EXPECT_EQ(read_key(), kEscape);
  EXPECT_EQ(key_waiting(), 0);

  key_records_feed(&g_console.keys, key_event(0, 27), g_now_ns);
  EXPECT_EQ(key_waiting(), 0);
  EXPECT_EQ(g_escapes_told, 0);
  g_now_ns += kNsPerSecond;
  ASSERT_EQ(key_waiting(), 1);
  EXPECT_EQ(g_escapes_told, 1);
  EXPECT_EQ(read_key(), kEscape);
}

}  // namespace
