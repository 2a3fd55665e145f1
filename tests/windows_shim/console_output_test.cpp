// The screen on Windows (output_windows.cpp), against the scripted Windows
// of fake_windows.cpp: clear, moves and erase act on the visible window of
// a buffer larger than it, a move outside the window does nothing, a guest
// leaves the screen alone, and text reaches the console with its line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_windows.h"
#include "fake_windows.h"

// The rooms this program does not link.
WindowsConsole g_console;

namespace {

char g_output_object;

}  // namespace

LONG console_state() {
  return g_console.state;
}

HANDLE open_console(const char* /*name*/) {
  return &g_output_object;
}

bool is_console(HANDLE handle) {
  return handle == fake_standard_output();
}

namespace {

using Calls = std::vector<std::string>;

class ConsoleOutputTest : public testing::Test {
 protected:
  // As console_start calls it, before any state is known; then the state.
  static void start(LONG state) {
    fake_windows_reset();
    g_console = WindowsConsole();
    start_output();
    g_console.state = state;
    g_fake.calls.clear();
  }
};

TEST_F(ConsoleOutputTest, TheHolderDrawsInTheVisibleWindow) {
  start(kQuiet);
  clear_screen();
  EXPECT_EQ(g_fake.calls, (Calls{"FillConsoleOutputCharacterA ' ' 2000 at 0,100",
                                 "FillConsoleOutputAttribute 0x7 2000 at 0,100",
                                 "SetConsoleCursorPosition at 0,100"}));
  g_fake.screen.dwCursorPosition = {10, 105};
  g_fake.calls.clear();
  erase_line_end();
  EXPECT_EQ(g_fake.calls, (Calls{"FillConsoleOutputCharacterA ' ' 70 at 10,105",
                                 "FillConsoleOutputAttribute 0x7 70 at 10,105"}));
  g_fake.calls.clear();
  write_output("a\nb", 3);
  EXPECT_EQ(g_fake.calls, Calls{"WriteConsoleW a\r\nb"});
}

// Columns and rows count from 1, within the visible window.
TEST_F(ConsoleOutputTest, AMoveOutsideTheWindowDoesNothing) {
  struct Row {
    int column;
    int row;
    Calls calls;
  };
  const Row rows[] = {
      {1, 1, {"SetConsoleCursorPosition at 0,100"}},
      {80, 25, {"SetConsoleCursorPosition at 79,124"}},
      {0, 1, {}},
      {1, 0, {}},
      {81, 1, {}},
      {1, 26, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.column) + "," + std::to_string(row.row));
    start(kQuiet);
    move_cursor(row.column, row.row);
    EXPECT_EQ(g_fake.calls, row.calls);
  }
}

// The console is another kesp's: only the text goes out.
TEST_F(ConsoleOutputTest, AGuestLeavesTheScreenAlone) {
  start(kGuest);
  clear_screen();
  move_cursor(1, 1);
  erase_line_end();
  write_output("x", 1);
  EXPECT_EQ(g_fake.calls, Calls{"WriteConsoleW x"});
}

}  // namespace
