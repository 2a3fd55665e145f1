// Keys typed at the countdown: Escape ends it with status 1; cursor keys,
// function keys and Alt combinations, which the terminal sends as sequences
// that begin with the Escape byte, do not. Typed keys never show.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "expected_output.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(3000);

struct KeyCase {
  const char* name;
  std::string duration;
  std::string keys;  // typed in one go once the countdown shows
  int exit_code;
};

void PrintTo(const KeyCase& test, std::ostream* out) {
  *out << test.name;
}

// One code is taken per second, and a sequence gives two, so the durations
// leave room for every code to be looked at before the end.
std::vector<KeyCase> key_cases() {
  return {
      {"LoneEscape", "3", "\x1b", 1},
      {"TwoEscapes", "3", "\x1b\x1b", 1},
      {"EscapeAfterArrow", "5", "\x1b[A\x1b", 1},
      {"EscapeAfterLetter", "4", "q\x1b", 1},
      {"SmallModeEscape", "-3", "\x1b", 1},
      {"Up", "2", "\x1b[A", 0},
      {"Left", "2", "\x1b[D", 0},
      {"ApplicationModeDown", "2", "\x1bOB", 0},
      {"F1", "2", "\x1bOP", 0},
      {"F1Vt220", "2", "\x1b[11~", 0},
      {"F1LinuxConsole", "2", "\x1b[[A", 0},
      {"F12", "2", "\x1b[24~", 0},
      {"PageDown", "2", "\x1b[6~", 0},
      {"CtrlUp", "2", "\x1b[1;5A", 0},
      {"ShiftF5", "2", "\x1b[15;2~", 0},
      {"AltX", "2", "\x1bx", 0},
      {"AltShiftQ", "2", "\x1bQ", 0},
      {"AltBracket", "2", "\x1b[", 0},
      {"AltO", "2", "\x1bO", 0},
      {"Letter", "2", "q", 0},
      {"Enter", "2", "\r", 0},
  };
}

class CountdownKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(CountdownKeyTest, OnlyEscapeCutsTheWaitShort) {
  const KeyCase& test = GetParam();
  ScratchDir dir;
  SessionOptions options;
  options.working_dir = dir.path();
  options.args = {test.duration, "Keys"};
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  // Typing starts once kesp shows the countdown, and so has set the terminal
  // up: before, the terminal itself would echo the keys.
  ASSERT_TRUE(kesp.wait_for_text("Keys", kStartDeadline)) << kesp.screen_text();
  ASSERT_TRUE(kesp.send(test.keys));
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(8000)));
  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), test.exit_code);
  EXPECT_TRUE(kesp.wait_for_text(kBannerLine, Milliseconds(0))) << kesp.screen_text();
  // Every countdown is logged, also one cut short.
  std::string log;
  EXPECT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  EXPECT_EQ(log, expected_stamp(kesp, log));
}

INSTANTIATE_TEST_SUITE_P(Keys, CountdownKeyTest, testing::ValuesIn(key_cases()),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                           return std::string(info.param.name);
                         });

struct SplitCase {
  const char* name;
  std::string rest;  // what follows the Escape byte
};

void PrintTo(const SplitCase& test, std::ostream* out) {
  *out << test.name;
}

class SplitSequenceTest : public testing::TestWithParam<SplitCase> {};

// Over a slow link the rest of a sequence can follow its Escape byte by a few
// milliseconds. The Escape is sent just before kesp looks for a key, about one
// second after it drew the first time text, and the rest just after: the
// pair still has to count as one key, not as Escape.
TEST_P(SplitSequenceTest, RestArrivingLateIsNoEscape) {
  const SplitCase& test = GetParam();
  ScratchDir dir;
  SessionOptions options;
  options.working_dir = dir.path();
  options.args = {"-2"};
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_for_text("Holding for 00:00:02", kStartDeadline)) << kesp.screen_text();
  const Clock::time_point drawn = Clock::now();
  kesp.pump(std::chrono::duration_cast<Milliseconds>(drawn + Milliseconds(988) - Clock::now()));
  ASSERT_TRUE(kesp.send_chunks({"\x1b", test.rest}, Milliseconds(20)));
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000)));
  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), 0) << "the split sequence counted as Escape";
  EXPECT_TRUE(kesp.wait_for_text("Holding for 00:00:01", Milliseconds(0))) << kesp.screen_text();
}

INSTANTIATE_TEST_SUITE_P(Sequences, SplitSequenceTest,
                         testing::Values(SplitCase{"Up", "[A"}, SplitCase{"F1", "OP"},
                                         SplitCase{"F12", "[24~"}, SplitCase{"AltX", "x"}),
                         [](const testing::TestParamInfo<SplitCase>& info) {
                           return std::string(info.param.name);
                         });

struct EchoCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const EchoCase& test, std::ostream* out) {
  *out << test.name;
}

class NoEchoTest : public testing::TestWithParam<EchoCase> {};

// None of these letters is in anything kesp writes, control sequences
// included.
const std::string kTyped = "zqxjZQXV";

TEST_P(NoEchoTest, TypedKeysNeverReachTheTerminal) {
  ScratchDir dir;
  SessionOptions options;
  options.working_dir = dir.path();
  options.args = GetParam().args;
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_for_text("00:00:02", kStartDeadline)) << kesp.screen_text();
  for (char key : kTyped) {
    ASSERT_TRUE(kesp.send(std::string(1, key)));
    kesp.pump(Milliseconds(100));
  }
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000)));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(kesp.raw_output().find_first_of(kTyped), std::string::npos)
      << escaped(kesp.raw_output());
  EXPECT_EQ(kesp.screen_text().find_first_of(kTyped), std::string::npos) << kesp.screen_text();
}

INSTANTIATE_TEST_SUITE_P(Modes, NoEchoTest,
                         testing::Values(EchoCase{"FullScreen", {"2"}}, EchoCase{"Small", {"-2"}}),
                         [](const testing::TestParamInfo<EchoCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kesp_e2e
