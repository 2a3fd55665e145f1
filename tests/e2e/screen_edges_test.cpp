// The edges of the screen: a move to the very last column or row is made, a
// move beyond them is not, and a terminal resized during the countdown is
// measured again before the next move and drawn on afresh.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(3000);

bool screen_has_row(const Session& session, const std::string& text) {
  for (int row = 1; row <= session.rows(); ++row) {
    if (session.row_text(row) == text) return true;
  }
  return false;
}

struct EdgeCase {
  const char* name;
  int columns;
  int rows;
  std::vector<std::string> args;
  // A row that the first cycle leaves on the screen, and one it must not.
  std::string shown;
  std::string not_shown;
};

void PrintTo(const EdgeCase& test, std::ostream* out) {
  *out << test.name;
}

std::vector<EdgeCase> edge_cases() {
  return {
      // A one-byte caption starts at column 40: the last column of a terminal
      // 40 wide, so the move is made and the caption stands there.
      {"LastColumn", 40, 25, {"2", "x"}, at_column(40, "x"), "x"},
      // One column fewer: the move is ignored, and the caption is written
      // where the clear left the cursor, not at the last column, where a
      // terminal puts a move beyond it.
      {"BeyondLastColumn", 39, 25, {"2", "x"}, "x", at_column(39, "x")},
      // Row 15 is the last row: the time text goes there; its line end then
      // scrolls the screen up by one, to row 14.
      {"LastRow", 80, 15, {"2"}, at_column(36, "00:00:02"), "00:00:02"},
      // Row 15 is beyond the last row: the time text is written at the start
      // of the line below the caption instead.
      {"BeyondLastRow", 80, 14, {"2"}, "00:00:02", at_column(36, "00:00:02")},
  };
}

class ScreenEdgeTest : public testing::TestWithParam<EdgeCase> {};

TEST_P(ScreenEdgeTest, MovesUpToTheEdgeAreMadeAndNoneBeyond) {
  const EdgeCase& test = GetParam();
  ScratchDir dir;
  Session kesp;
  ASSERT_TRUE(kesp.start(kesp_options(dir, test.args, test.columns, test.rows))) << kesp.error();
  ASSERT_TRUE(kesp.wait_until([&] { return screen_has_row(kesp, test.shown); }, kStartDeadline))
      << kesp.screen_text();
  EXPECT_FALSE(screen_has_row(kesp, test.not_shown)) << kesp.screen_text();
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000)));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
}

INSTANTIATE_TEST_SUITE_P(Edges, ScreenEdgeTest, testing::ValuesIn(edge_cases()), CaseName());

// Started on a terminal too short for row 15, then made taller: the next
// second's time text goes to row 15 after all.
TEST(ResizeTest, NewSizeCountsFromTheNextSecond) {
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"3", "Resized"});
  options.rows = 10;
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_until([&] { return screen_has_row(kesp, "00:00:03"); }, kStartDeadline))
      << kesp.screen_text();
  kesp.resize(80, 25);
  EXPECT_TRUE(kesp.wait_for_row(15, at_column(36, "00:00:02"), Milliseconds(2000)))
      << kesp.screen_text();
  EXPECT_TRUE(kesp.wait_for_row(14, at_column(37, "Resized"), Milliseconds(0)))
      << kesp.screen_text();
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000)));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
}

// A terminal that changes shape moves what it showed wherever the new shape
// puts it (here: a line the test leaves on the screen as it resizes). The
// next seconds are drawn on a cleared screen, so nothing moved stays.
TEST(ResizeTest, TheScreenIsClearedBeforeTheNextDraw) {
  ScratchDir dir;
  Session kesp;
  ASSERT_TRUE(kesp.start(kesp_options(dir, {"3", "Moved"}))) << kesp.error();
  ASSERT_TRUE(kesp.wait_for_row(15, at_column(36, "00:00:03"), kStartDeadline))
      << kesp.screen_text();
  kesp.resize(100, 30);
  kesp.feed_screen("\x1b[3;1Hleft behind");
  // Whether the resize came just before the draw of 00:00:02 or just after
  // it, the draw of 00:00:01 is on a screen cleared since.
  ASSERT_TRUE(kesp.wait_for_row(15, at_column(36, "00:00:01"), Milliseconds(3000)))
      << kesp.screen_text();
  EXPECT_FALSE(screen_has_row(kesp, "left behind")) << kesp.screen_text();
  EXPECT_EQ(kesp.row_text(14), at_column(38, "Moved")) << kesp.screen_text();
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(3000)));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
}

}  // namespace
}  // namespace kesp_e2e
