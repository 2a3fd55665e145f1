#include "countdown/countdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_console.h"

namespace {

class CountdownTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_fake_console(); }

  // Runs the countdown with the given keys scripted and gives its result and
  // everything it wrote, console operations included.
  int run(uint32_t duration, const std::string& caption, DisplayMode mode,
          std::vector<int> keys = {}) {
    fake_console().keys = std::move(keys);
    fake_console().next_key = 0;
    StdoutCapture capture;
    const int result = run_countdown(duration, caption.c_str(), mode);
    transcript = capture.text();
    return result;
  }

  std::string transcript;
};

TEST(FormatTimeText, UsesUnsignedFieldsWithAtLeastTwoDigits) {
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {1, "00:00:01"},
      {10, "00:00:10"},
      {59, "00:00:59"},
      {60, "00:01:00"},
      {3599, "00:59:59"},
      {3661, "01:01:01"},
      {359999, "99:59:59"},
      {360000, "100:00:00"},
      {3600000, "1000:00:00"},
      {2147483648u, "596523:14:08"},
      {4294967295u, "1193046:28:15"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.first));
    char text[kTimeTextSize];
    format_time_text(row.first, text, sizeof text);
    EXPECT_EQ(std::string(text), row.second);
  }
}

TEST_F(CountdownTest, SmallModeWritesOneLinePerSecondThenSleepsThenTestsForAKey) {
  EXPECT_EQ(run(3, "go", Small), 0);
  EXPECT_EQ(transcript,
            "Holding for 00:00:03 go\r<sleep>"
            "Holding for 00:00:02 go\r<sleep>"
            "Holding for 00:00:01 go\r<sleep>");
  EXPECT_EQ(fake_console().sleeps, 3);
}

TEST_F(CountdownTest, FullScreenClearsDrawsCentredAndClearsAgain) {
  EXPECT_EQ(run(2, "Hello", FullScreen), 0);
  EXPECT_EQ(transcript,
            "<clear>"
            "<move 38,14>Hello\n<move 36,15>00:00:02\n<sleep>"
            "<move 38,14>Hello\n<move 36,15>00:00:01\n<sleep>"
            "<clear>");
}

// What the terminal moved when it changed shape is cleared before the next
// second is drawn; a Small line is drawn as always.
TEST_F(CountdownTest, AResizeClearsTheScreenBeforeTheNextFullScreenDraw) {
  fake_console().resized_during_sleep = 1;
  EXPECT_EQ(run(3, "Hello", FullScreen), 0);
  EXPECT_EQ(transcript,
            "<clear>"
            "<move 38,14>Hello\n<move 36,15>00:00:03\n<sleep><resized>"
            "<clear><move 38,14>Hello\n<move 36,15>00:00:02\n<sleep>"
            "<move 38,14>Hello\n<move 36,15>00:00:01\n<sleep>"
            "<clear>");
  reset_fake_console();
  fake_console().resized_during_sleep = 1;
  transcript.clear();
  EXPECT_EQ(run(2, "go", Small), 0);
  EXPECT_EQ(transcript,
            "Holding for 00:00:02 go\r<sleep><resized>Holding for 00:00:01 go\r<sleep>");
}

TEST_F(CountdownTest, ColumnsFollowTheLengthsOfCaptionAndTimeText) {
  struct Row {
    std::string caption;
    uint32_t duration;
    std::string first_draw;
  };
  const std::vector<Row> cases = {
      {"", 1, "<move 40,14>\n<move 36,15>00:00:01\n"},
      {"abcde", 1, "<move 38,14>abcde\n<move 36,15>00:00:01\n"},
      {"abcdef", 1, "<move 37,14>abcdef\n<move 36,15>00:00:01\n"},
      {std::string(79, 'c'), 1, "<move 1,14>" + std::string(79, 'c') + "\n<move 36,15>00:00:01\n"},
      {std::string(80, 'c'), 1, "<move 0,14>" + std::string(80, 'c') + "\n<move 36,15>00:00:01\n"},
      {"x", 360000, "<move 40,14>x\n<move 36,15>100:00:00\n"},
      {"x", 3600000, "<move 40,14>x\n<move 35,15>1000:00:00\n"},
      {"x", 4294967295u, "<move 40,14>x\n<move 34,15>1193046:28:15\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE("caption of " + std::to_string(row.caption.size()) + " bytes, duration " +
                 std::to_string(row.duration));
    // Escape at the first key test keeps the long durations to one cycle.
    EXPECT_EQ(run(row.duration, row.caption, FullScreen, {27}), 1);
    EXPECT_EQ(transcript, "<clear>" + row.first_draw + "<sleep><key 27><clear>");
  }
}

// When the hours lose a digit, the shorter time text would leave a
// character of the longer one standing, after it or, from four digits to
// three, before it. That cycle alone erases first: row 15 from its start, or
// the Small line from the cursor, which its carriage return left at column 1.
TEST_F(CountdownTest, AShorterTimeTextErasesWhatTheLongerOneLeft) {
  const auto full = [](int column, const std::string& time, bool erase) {
    return "<move 40,14>x\n" + std::string(erase ? "<move 1,15><erase>" : "") + "<move " +
           std::to_string(column) + ",15>" + time + "\n<sleep>";
  };
  const auto small = [](const std::string& time, bool erase) {
    return std::string(erase ? "<erase>" : "") + "Holding for " + time + " x\r<sleep>";
  };
  struct Row {
    const char* name;
    DisplayMode mode;
    uint32_t duration;
    std::string transcript;
  };
  const std::vector<Row> cases = {
      {"three hour digits to two", FullScreen, 360001,
       "<clear>" + full(36, "100:00:01", false) + "<key 97>" + full(36, "100:00:00", false) +
           "<key 97>" + full(36, "99:59:59", true) + "<key 97>" + full(36, "99:59:58", false) +
           "<key 27><clear>"},
      {"four hour digits to three", FullScreen, 3600001,
       "<clear>" + full(35, "1000:00:01", false) + "<key 97>" + full(35, "1000:00:00", false) +
           "<key 97>" + full(36, "999:59:59", true) + "<key 97>" + full(36, "999:59:58", false) +
           "<key 27><clear>"},
      {"Small, three hour digits to two", Small, 360001,
       small("100:00:01", false) + "<key 97>" + small("100:00:00", false) + "<key 97>" +
           small("99:59:59", true) + "<key 97>" + small("99:59:58", false) + "<key 27>"},
      {"Small, four hour digits to three", Small, 3600001,
       small("1000:00:01", false) + "<key 97>" + small("1000:00:00", false) + "<key 97>" +
           small("999:59:59", true) + "<key 97>" + small("999:59:58", false) + "<key 27>"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run(row.duration, "x", row.mode, {'a', 'a', 'a', 27}), 1);
    EXPECT_EQ(transcript, row.transcript);
  }
}

TEST_F(CountdownTest, ZeroDurationShowsNothingAndSleepsNever) {
  EXPECT_EQ(run(0, "x", Small), 0);
  EXPECT_EQ(transcript, "");
  EXPECT_EQ(run(0, "x", FullScreen), 0);
  EXPECT_EQ(transcript, "<clear><clear>");
  EXPECT_EQ(fake_console().sleeps, 0);
}

TEST_F(CountdownTest, EscapeEndsTheWaitAfterTheSecondInWhichItCame) {
  EXPECT_EQ(run(5, "", Small, {27}), 1);
  EXPECT_EQ(transcript, "Holding for 00:00:05 \r<sleep><key 27>");
}

TEST_F(CountdownTest, EscapeFoundAfterTheLastSleepStillCountsAsCutShort) {
  EXPECT_EQ(run(1, "", Small, {27}), 1);
  EXPECT_EQ(fake_console().sleeps, 1);
}

TEST_F(CountdownTest, TakesOneKeyCodePerSecond) {
  // Three keys ahead of Escape: the Escape is seen at the fourth key test.
  EXPECT_EQ(run(10, "", Small, {'a', 'b', 'c', 27}), 1);
  EXPECT_EQ(fake_console().sleeps, 4);
  EXPECT_EQ(fake_console().next_key, 4u);
}

TEST_F(CountdownTest, TwoCodeKeysNeverEndTheWait) {
  // Up, then F1, then Alt+] as a PC would give it: no code but 27 ends it.
  EXPECT_EQ(run(6, "", Small, {0, 72, 0, 59, 0, 0}), 0);
  EXPECT_EQ(fake_console().sleeps, 6);
}

TEST_F(CountdownTest, AReadFailureIsDroppedLikeAnyOtherKey) {
  EXPECT_EQ(run(2, "", Small, {-1, -1}), 0);
}

TEST_F(CountdownTest, CaptionsAreWrittenAsDataInBothModes) {
  const std::string caption = "100% %s %n %d\\";
  EXPECT_EQ(run(1, caption, Small), 0);
  EXPECT_EQ(transcript, "Holding for 00:00:01 " + caption + "\r<sleep>");
  EXPECT_EQ(run(1, caption, FullScreen), 0);
  EXPECT_NE(transcript.find(caption + "\n"), std::string::npos);
}

TEST_F(CountdownTest, LongCaptionsAreWrittenWhole) {
  const std::string caption(1000, 'z');
  EXPECT_EQ(run(1, caption, Small), 0);
  EXPECT_EQ(transcript, "Holding for 00:00:01 " + caption + "\r<sleep>");
}

TEST_F(CountdownTest, PacingKeepsEachSecondDueOneSecondAfterTheLast) {
  // Each cycle spends 2 ms besides its sleep; only the last cycle's key test,
  // after the last sleep, adds to the wait.
  fake_console().key_test_ns = 2000000;
  EXPECT_EQ(run(10, "", Small), 0);
  EXPECT_EQ(fake_console().sleeps, 10);
  EXPECT_EQ(fake_console().now_ns, 10LL * 1000000000 + 2000000);
}

TEST_F(CountdownTest, ALateWakeStartsANewScheduleInsteadOfCatchingUp) {
  // Every sleep wakes 0.5 s late, as after a stop: the countdown neither
  // hurries nor skips, it just takes longer.
  fake_console().oversleep_ns = 500000000;
  EXPECT_EQ(run(4, "", Small), 0);
  EXPECT_EQ(fake_console().sleeps, 4);
  EXPECT_EQ(fake_console().now_ns, 4LL * 1500000000);
}

TEST(Pacer, ASmallLatenessIsMadeUpOnTheNextSecond) {
  reset_fake_console();
  Pacer pacer;
  pacer_start(&pacer);
  fake_console().oversleep_ns = kPacerLateToleranceNs / 2;
  pacer_wait_second(&pacer);
  fake_console().oversleep_ns = 0;
  pacer_wait_second(&pacer);
  EXPECT_EQ(fake_console().now_ns, 2LL * 1000000000);
}

TEST(Pacer, AStopAddsExactlyItsLengthAndTheRestOfTheSecondStillRuns) {
  // Ctrl+Z 0.3 s into a second, fg 5 s later: that second ends 5 s late, not
  // at once, and the next follows it by one second; alike whether the stop
  // lands in the wait or outside it, while the second is drawn.
  for (const bool in_the_wait : {true, false}) {
    SCOPED_TRACE(in_the_wait ? "stopped in the wait" : "stopped while drawing");
    reset_fake_console();
    Pacer pacer;
    pacer_start(&pacer);
    fake_console().now_ns = 300000000;
    if (in_the_wait) {
      fake_console().stopped_ns = 5LL * 1000000000;
    } else {
      fake_console().now_ns += 5LL * 1000000000;
      fake_console().stopped_total_ns = 5LL * 1000000000;
    }
    pacer_wait_second(&pacer);
    EXPECT_EQ(fake_console().now_ns, 6LL * 1000000000);
    pacer_wait_second(&pacer);
    EXPECT_EQ(fake_console().now_ns, 7LL * 1000000000);
  }
}

TEST_F(CountdownTest, AStopDuringAKeyTestPausesTheCountdown) {
  // Stopped for 5 s while the first key test looks for a key.
  fake_console().stopped_at_key_test_ns = 5LL * 1000000000;
  EXPECT_EQ(run(3, "", Small), 0);
  EXPECT_EQ(fake_console().sleeps, 3);
  EXPECT_EQ(fake_console().now_ns, 8LL * 1000000000);
}

}  // namespace
