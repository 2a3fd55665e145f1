// Who holds the Windows console, against the scripted Windows of
// fake_windows.cpp: what each event does in each state (change_console),
// what console_start does, and what the control handler does before the
// process ends. Every change of the console is made with a lock held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_windows.h"
#include "fake_windows.h"

namespace {

using Calls = std::vector<std::string>;

// Whether another kesp holds the console, for take_lock, and whether
// console_start finds a console input.
bool g_lock_free = true;
bool g_console_present = true;
char g_reader_object;

constexpr DWORD kFoundMode = 0x1f7;
// kFoundMode without echo and line input, with window input.
constexpr DWORD kQuietMode = 0x1f9;

}  // namespace

// The rooms this program does not link.
void open_lock(ConsoleLock* /*lock*/) {
  fake_call("open_lock");
}

bool take_lock(ConsoleLock* /*lock*/, DWORD* /*mode*/) {
  fake_call("take_lock");
  return g_lock_free;
}

void release_lock(ConsoleLock* /*lock*/) {
  fake_call("release_lock");
}

void start_output() {}

void start_input() {
  if (g_console_present) g_console.input = fake_console_input();
}

bool start_reader() {
  fake_call("start_reader");
  g_console.reader = &g_reader_object;
  g_console.reader_running = 1;
  return true;
}

void end_reader() {
  if (g_console.reader == nullptr) return;
  fake_call("end_reader");
  g_console.reader = nullptr;
  g_console.reader_running = 0;
}

namespace {

class ConsoleStateTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_windows_reset();
    g_lock_free = true;
    g_console_present = true;
    g_console = WindowsConsole();
  }
  // console_start registers console_restore to run at exit: it must find
  // nothing to do then.
  void TearDown() override { g_console.state = kUntouched; }
};

struct ChangeRow {
  const char* what;
  LONG from;
  bool reader;  // a reader runs, and typed input has been taken
  ConsoleEvent event;
  bool lock_free;
  bool set_mode_fails;
  LONG to;
  Calls calls;
};

TEST_F(ConsoleStateTest, EachEventInEachState) {
  // The table is laid out by hand, one row a line or two.
  // clang-format off
  const ChangeRow rows[] = {
      {"console found", kUntouched, false, kFound, true, false, kGuest, {}},
      {"start, the console free: no reader yet", kGuest, false, kStarted, true, false, kQuiet,
       {"take_lock [locked]", "SetConsoleMode 0x1f9 [locked]"}},
      {"start, another kesp holds it", kGuest, false, kStarted, false, false, kGuest,
       {"take_lock [locked]"}},
      {"a wait, the console free: quiet and a reader", kGuest, false, kWaiting, true, false, kQuiet,
       {"take_lock [locked]", "SetConsoleMode 0x1f9 [locked]", "start_reader [locked]"}},
      {"a wait, quiet mode refused: lock let go", kGuest, false, kWaiting, true, true, kGuest,
       {"take_lock [locked]", "SetConsoleMode 0x1f9 [locked]", "release_lock [locked]"}},
      {"a wait, quiet since start", kQuiet, false, kWaiting, true, false, kQuiet,
       {"start_reader [locked]"}},
      {"a wait, the reader running", kQuiet, true, kWaiting, true, false, kQuiet, {}},
      {"start once quiet", kQuiet, false, kStarted, true, false, kQuiet, {}},
      {"ending a guest", kGuest, false, kEnding, true, false, kGivenBack, {}},
      {"ending after a wait", kQuiet, true, kEnding, true, false, kGivenBack,
       {"SetConsoleMode 0x1f7 [locked]", "end_reader [locked]", "FlushConsoleInputBuffer [locked]",
        "release_lock [locked]"}},
      {"ending before any wait: typing left", kQuiet, false, kEnding, true, false, kGivenBack,
       {"SetConsoleMode 0x1f7 [locked]", "release_lock [locked]"}},
      {"a wait once given back", kGivenBack, false, kWaiting, true, false, kGivenBack, {}},
      {"ending once given back", kGivenBack, false, kEnding, true, false, kGivenBack, {}},
      {"a wait, no console input", kUntouched, false, kWaiting, true, false, kUntouched, {}},
  };
  // clang-format on
  for (const ChangeRow& row : rows) {
    SCOPED_TRACE(row.what);
    SetUp();
    g_console.input = fake_console_input();
    InitializeCriticalSection(&g_console.mode_lock);
    g_console.state = row.from;
    g_console.saved_input_mode = kFoundMode;
    g_fake.console_mode = row.from == kQuiet ? kQuietMode : kFoundMode;
    if (row.reader) start_reader();
    g_console.took_input = row.reader ? 1 : 0;
    g_fake.calls.clear();
    g_lock_free = row.lock_free;
    g_fake.set_mode_fails = row.set_mode_fails;

    change_console(row.event);

    EXPECT_EQ(console_state(), row.to);
    EXPECT_EQ(g_fake.calls, row.calls);
    EXPECT_EQ(g_fake.sections_held, 0);
    if (row.to == kQuiet && row.event == kWaiting) {
      EXPECT_EQ(g_console.took_input, 1);
    }
    if (row.to == kGivenBack && row.from == kQuiet) {
      EXPECT_EQ(g_fake.console_mode, kFoundMode);
    }
  }
}

// Whatever mode a parent left, the quiet mode has echo, line input and
// virtual terminal input off, and Ctrl+C processed and window input on.
TEST_F(ConsoleStateTest, TheQuietModeWhateverTheParentLeft) {
  struct Row {
    const char* what;
    DWORD found;
    DWORD quiet;
  };
  const Row rows[] = {
      {"the default mode", kFoundMode, kQuietMode},
      {"virtual terminal input on", kFoundMode | ENABLE_VIRTUAL_TERMINAL_INPUT, kQuietMode},
      {"Ctrl+C not processed", kFoundMode & ~ENABLE_PROCESSED_INPUT, kQuietMode},
      {"nothing on", 0, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetUp();
    g_fake.console_mode = row.found;
    console_start();
    EXPECT_EQ(g_fake.console_mode, row.quiet);
    console_restore();
    EXPECT_EQ(g_fake.console_mode, row.found);
  }
}

TEST_F(ConsoleStateTest, StartTakesTheConsoleAndTurnsCtrlCOn) {
  // As a process started in a process group of its own finds it.
  g_fake.ctrl_c_ignored = true;
  console_start();
  EXPECT_EQ(console_state(), kQuiet);
  EXPECT_EQ(g_fake.calls,
            (Calls{"open_lock", "take_lock [locked]", "SetConsoleMode 0x1f9 [locked]"}));
  EXPECT_FALSE(g_fake.ctrl_c_ignored);
  EXPECT_NE(g_fake.control_handler, nullptr);
  EXPECT_EQ(g_fake.sections_held, 0);
}

TEST_F(ConsoleStateTest, WithoutAConsoleInputNothingIsTouched) {
  g_console_present = false;
  g_fake.ctrl_c_ignored = true;
  console_start();
  change_console(kWaiting);
  console_restore();
  EXPECT_EQ(console_state(), kUntouched);
  EXPECT_EQ(g_fake.calls, Calls{});
  EXPECT_EQ(g_fake.control_handler, nullptr);
}

struct ControlRow {
  const char* what;
  DWORD event;
  LONG state;  // when the event comes
  Calls calls;
};

// The handler runs on a thread of the system's: the main thread is stopped
// first, so that nothing more is written, and the console is given back.
TEST_F(ConsoleStateTest, AControlEventStopsTheMainThreadFirst) {
  const Calls given_back = {"SuspendThread main [locked]", "SetConsoleMode 0x1f7 [locked]",
                            "end_reader [locked]", "FlushConsoleInputBuffer [locked]",
                            "release_lock [locked]"};
  Calls given_back_and_ended = given_back;
  given_back_and_ended.push_back("ExitProcess 0xc000013a");
  const ControlRow rows[] = {
      {"Ctrl+C while quiet", CTRL_C_EVENT, kQuiet, given_back_and_ended},
      {"Ctrl+Break while quiet", CTRL_BREAK_EVENT, kQuiet, given_back_and_ended},
      {"closing the console: the system ends the process", CTRL_CLOSE_EVENT, kQuiet, given_back},
      {"a logoff, which a service may outlive: given back, not stopped", CTRL_LOGOFF_EVENT, kQuiet,
       Calls(given_back.begin() + 1, given_back.end())},
      {"Ctrl+C to a guest",
       CTRL_C_EVENT,
       kGuest,
       {"SuspendThread main [locked]", "ExitProcess 0xc000013a"}},
      {"Ctrl+C once exit has given the console back",
       CTRL_C_EVENT,
       kGivenBack,
       {"ExitProcess 0xc000013a"}},
  };
  for (const ControlRow& row : rows) {
    SCOPED_TRACE(row.what);
    SetUp();
    g_lock_free = row.state != kGuest;
    console_start();
    change_console(kWaiting);
    if (row.state == kGivenBack) console_restore();
    ASSERT_EQ(console_state(), row.state);
    g_fake.calls.clear();
    g_fake.thread_id = 2;

    bool ended = false;
    try {
      EXPECT_EQ(g_fake.control_handler(row.event), FALSE);
    } catch (const FakeProcessExit& exit) {
      ended = true;
      EXPECT_EQ(exit.status, STATUS_CONTROL_C_EXIT);
    }

    EXPECT_EQ(ended, row.event == CTRL_C_EVENT || row.event == CTRL_BREAK_EVENT);
    EXPECT_EQ(g_fake.calls, row.calls);
    EXPECT_EQ(console_state(), kGivenBack);
    EXPECT_EQ(g_fake.console_mode, kFoundMode);
    // Never inside mode_lock or keys_lock, which the give-back needs.
    if (row.state != kGivenBack && row.event != CTRL_LOGOFF_EVENT) {
      EXPECT_EQ(g_fake.sections_at_suspend, 2);
    }
    TearDown();
  }
}

// The performance counter of a machine up for a long time: its count times
// a billion is past what 64 bits hold.
TEST_F(ConsoleStateTest, TheClockHoldsAfterLongUptimes) {
  start_clock();
  constexpr int64_t kDays = 400;
  g_fake.performance_counter = kDays * 86400 * 10000000 + 3;
  EXPECT_EQ(monotonic_now_ns(), kDays * 86400 * kNsPerSecond + 300);
}

}  // namespace
