// The countdown as a person sees it on the terminal, rendered by libvterm.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "expected_output.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(3000);
const Milliseconds kSecondDeadline(2500);
const Milliseconds kEndDeadline(4000);

// What stood on the terminal before kesp started; the first clear must
// remove it.
const std::string kEarlierScreen = "$ ls\r\nnotes.txt  old-report.txt\r\n$ kesp\r\n";

// As row_text gives it: without trailing blanks.
std::string trimmed(const std::string& text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

struct LayoutCase {
  const char* name;
  std::vector<std::string> args;
  std::string caption;  // as shown
  int columns;
  int rows;
  int caption_column;
  std::string first_time;   // time text of the first cycle
  std::string second_time;  // of the second cycle; empty when Escape ends it first
  int time_column;
};

void PrintTo(const LayoutCase& test, std::ostream* out) {
  *out << test.name;
}

const std::string k79 = std::string(39, 'a') + std::string(40, 'b');

std::vector<LayoutCase> layout_cases() {
  return {
      {"Caption", {"2", "Backup starts"}, "Backup starts", 80, 25, 34, "00:00:02", "00:00:01", 36},
      {"NoCaption", {"2"}, "", 80, 25, 40, "00:00:02", "00:00:01", 36},
      {"FiveBytes", {"2", "Hello"}, "Hello", 80, 25, 38, "00:00:02", "00:00:01", 36},
      {"SixBytes", {"2", "Hello!"}, "Hello!", 80, 25, 37, "00:00:02", "00:00:01", 36},
      {"SeventyNineBytes", {"2", k79}, k79, 80, 25, 1, "00:00:02", "00:00:01", 36},
      {"FormatCharacters",
       {"2", "100% %s%d%n"},
       "100% %s%d%n",
       80,
       25,
       35,
       "00:00:02",
       "00:00:01",
       36},
      {"ColonDuration", {"0:0:2", "Tea"}, "Tea", 80, 25, 39, "00:00:02", "00:00:01", 36},
      // The centre stays at column 40 on a wider terminal.
      {"WideTerminal",
       {"2", "Backup starts"},
       "Backup starts",
       132,
       40,
       34,
       "00:00:02",
       "00:00:01",
       36},
      // Nine characters of time text still start at column 36.
      {"HundredHours", {"360000", "Long"}, "Long", 80, 25, 38, "100:00:00", "", 36},
      {"Minutes", {"3661"}, "", 80, 25, 40, "01:01:01", "", 36},
  };
}

class FullScreenLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(FullScreenLayoutTest, CaptionOnRow14TimeOnRow15ThenBannerOnRow2) {
  const LayoutCase& test = GetParam();
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, test.args, test.columns, test.rows);
  Session kesp;
  kesp.feed_screen(kEarlierScreen);
  ASSERT_TRUE(kesp.start(options)) << kesp.error();

  const std::string caption_row =
      test.caption.empty() ? "" : at_column(test.caption_column, test.caption);
  // The time text and its line end are two writes: wait for both.
  ASSERT_TRUE(kesp.wait_until(
      [&] {
        return kesp.row_text(15) == at_column(test.time_column, test.first_time) &&
               kesp.cursor().row == 16;
      },
      kStartDeadline))
      << kesp.screen_text();
  EXPECT_EQ(kesp.row_text(14), caption_row);
  for (int row = 1; row <= kesp.rows(); ++row) {
    if (row == 14 || row == 15) continue;
    EXPECT_EQ(kesp.row_text(row), "") << "row " << row;
  }
  // The time text's line end leaves the cursor at the start of row 16.
  EXPECT_EQ(kesp.cursor().row, 16);
  EXPECT_EQ(kesp.cursor().column, 1);

  if (!test.second_time.empty()) {
    ASSERT_TRUE(
        kesp.wait_for_row(15, at_column(test.time_column, test.second_time), kSecondDeadline))
        << kesp.screen_text();
    EXPECT_EQ(kesp.row_text(14), caption_row);
  } else {
    ASSERT_TRUE(kesp.send("\x1b"));
  }

  ASSERT_TRUE(kesp.wait_exit(kEndDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), test.second_time.empty() ? 1 : 0) << kesp.describe_status();
  // The closing clear, then the banner's line end and its line.
  EXPECT_EQ(kesp.row_text(1), "");
  EXPECT_EQ(kesp.row_text(2), kBannerLine);
  for (int row = 3; row <= kesp.rows(); ++row) {
    EXPECT_EQ(kesp.row_text(row), "") << "row " << row;
  }
  EXPECT_EQ(kesp.cursor().row, 3);
  EXPECT_EQ(kesp.cursor().column, 1);
  EXPECT_EQ(sanitizer_report(kesp.raw_output()), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, FullScreenLayoutTest, testing::ValuesIn(layout_cases()),
                         CaseName());

// A caption of 80 bytes gives no column, so it is written where the cursor
// stands: at the top left right after the first clear, and from the second
// second on at the start of row 16, below the time text.
TEST(FullScreenLongCaptionTest, WrittenWhereTheCursorStands) {
  const std::string caption = std::string(40, 'c') + std::string(40, 'd');
  ScratchDir dir;
  Session kesp;
  ASSERT_TRUE(kesp.start(kesp_options(dir, {"2", caption}))) << kesp.error();
  ASSERT_TRUE(kesp.wait_for_row(15, at_column(36, "00:00:02"), kStartDeadline))
      << kesp.screen_text();
  EXPECT_EQ(kesp.row_text(1), caption);
  EXPECT_EQ(kesp.row_text(14), "");
  ASSERT_TRUE(kesp.wait_for_row(15, at_column(36, "00:00:01"), kSecondDeadline))
      << kesp.screen_text();
  EXPECT_EQ(kesp.row_text(1), caption);
  EXPECT_EQ(kesp.row_text(16), caption);
  EXPECT_EQ(kesp.row_text(14), "");
  ASSERT_TRUE(kesp.wait_exit(kEndDeadline));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(kesp.row_text(1), "");
  EXPECT_EQ(kesp.row_text(2), kBannerLine);
}

struct SmallCase {
  const char* name;
  std::vector<std::string> args;
  std::string caption;
  // Lines already on the terminal above the one kesp starts on.
  int start_row;
};

void PrintTo(const SmallCase& test, std::ostream* out) {
  *out << test.name;
}

class SmallLineTest : public testing::TestWithParam<SmallCase> {};

// The line is rewritten in place each second; the banner follows directly
// under the last one, which stays on the screen.
TEST_P(SmallLineTest, RewrittenInPlaceThenBannerDirectlyBelow) {
  const SmallCase& test = GetParam();
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, test.args);
  Session kesp;
  std::string earlier;
  for (int row = 1; row < test.start_row; ++row)
    earlier += "$ earlier command " + std::to_string(row) + "\r\n";
  kesp.feed_screen(earlier);
  ASSERT_TRUE(kesp.start(options)) << kesp.error();

  const int row = test.start_row;
  const std::string second = trimmed("Holding for 00:00:01 " + test.caption);
  ASSERT_TRUE(
      kesp.wait_for_row(row, trimmed("Holding for 00:00:02 " + test.caption), kStartDeadline))
      << kesp.screen_text();
  EXPECT_EQ(kesp.cursor().row, row);
  EXPECT_EQ(kesp.cursor().column, 1);
  ASSERT_TRUE(kesp.wait_for_row(row, second, kSecondDeadline)) << kesp.screen_text();
  ASSERT_TRUE(kesp.wait_exit(kEndDeadline));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();

  for (int above = 1; above < row; ++above) {
    EXPECT_EQ(kesp.row_text(above), "$ earlier command " + std::to_string(above));
  }
  EXPECT_EQ(kesp.row_text(row), second);
  EXPECT_EQ(kesp.row_text(row + 1), kBannerLine);
  EXPECT_EQ(kesp.row_text(row + 2), "");
  EXPECT_EQ(kesp.cursor().row, row + 2);
  // The bytes are the contract here: each line ends in a carriage return
  // only, and the banner's line end comes straight after the last one.
  EXPECT_EQ(escaped(kesp.raw_output()),
            escaped(small_line("00:00:02", test.caption) + small_line("00:00:01", test.caption) +
                    with_crlf(kBanner)));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SmallLineTest,
    testing::Values(SmallCase{"Caption", {"-2", "Backup starts"}, "Backup starts", 1},
                    SmallCase{"NoCaption", {"-2"}, "", 1},
                    SmallCase{"BelowAPrompt", {"-0:0:2", "50% done"}, "50% done", 4}),
    CaseName());

struct ShorterTimeCase {
  const char* name;
  std::vector<std::string> args;
  int row;
  std::string longer;   // shown in the second second
  std::string shorter;  // in the third, alone on its row
};

void PrintTo(const ShorterTimeCase& test, std::ostream* out) {
  *out << test.name;
}

class ShorterTimeTextTest : public testing::TestWithParam<ShorterTimeCase> {};

// When the hours lose a digit, nothing of the longer time text may stay: not
// its last character after the shorter one, nor, from four digits to three,
// its first one before it.
TEST_P(ShorterTimeTextTest, LeavesNoCharacterOfTheLongerOne) {
  const ShorterTimeCase& test = GetParam();
  ScratchDir dir;
  Session kesp;
  ASSERT_TRUE(kesp.start(kesp_options(dir, test.args))) << kesp.error();
  ASSERT_TRUE(kesp.wait_for_row(test.row, test.longer, kStartDeadline + kSecondDeadline))
      << kesp.screen_text();
  ASSERT_TRUE(
      kesp.wait_for_text(test.shorter.substr(test.shorter.find_first_not_of(' ')), kSecondDeadline))
      << kesp.screen_text();
  EXPECT_EQ(kesp.row_text(test.row), test.shorter);
  if (test.row == 15) {
    EXPECT_EQ(kesp.row_text(14), at_column(40, "x"));
  }
  ASSERT_TRUE(kesp.send("\x1b"));
  ASSERT_TRUE(kesp.wait_exit(kEndDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
  EXPECT_EQ(sanitizer_report(kesp.raw_output()), "");
}

INSTANTIATE_TEST_SUITE_P(Digits, ShorterTimeTextTest,
                         testing::Values(ShorterTimeCase{"FullScreenThreeToTwo",
                                                         {"100:00:01", "x"},
                                                         15,
                                                         at_column(36, "100:00:00"),
                                                         at_column(36, "99:59:59")},
                                         ShorterTimeCase{"FullScreenFourToThree",
                                                         {"3600001", "x"},
                                                         15,
                                                         at_column(35, "1000:00:00"),
                                                         at_column(36, "999:59:59")},
                                         ShorterTimeCase{"SmallThreeToTwo",
                                                         {"-100:00:01", "hundred"},
                                                         1,
                                                         "Holding for 100:00:00 hundred",
                                                         "Holding for 99:59:59 hundred"}),
                         CaseName());

// The erase acts on the terminal alone: standard output sent to a file gets
// the same lines as ever, byte for byte.
TEST(ShorterTimeTextRedirectedTest, FileGetsTheLinesUnchanged) {
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"-100:00:01", "hundred"});
  options.stdout_to = Output::File;
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  const std::string lines = small_line("100:00:01", "hundred") +
                            small_line("100:00:00", "hundred") + small_line("99:59:59", "hundred");
  std::string written;
  ASSERT_TRUE(kesp.wait_until(
      [&] { return read_file(dir.file("stdout.txt"), &written) && written == lines; },
      kStartDeadline + kSecondDeadline + kSecondDeadline))
      << escaped(written);
  ASSERT_TRUE(kesp.send("\x1b"));
  ASSERT_TRUE(kesp.wait_exit(kEndDeadline));
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
  ASSERT_TRUE(read_file(dir.file("stdout.txt"), &written));
  EXPECT_EQ(escaped(written), escaped(lines + kBanner));
}

}  // namespace
}  // namespace kesp_e2e
