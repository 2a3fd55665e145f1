// Keys typed at the countdown: Escape ends it with status 1; cursor keys,
// function keys and Alt combinations, which the terminal sends as sequences
// that begin with the Escape byte, do not. Typed keys never show. A
// terminal's late reply to another program answers nothing at the question,
// and the signal keys in a sequence's form are no key where ISIG is off.

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "expected_output.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(3000);
// How long kesp waits after a lone Escape byte for the rest of a sequence.
const Milliseconds kEscapeGrace(50);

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
  Session kesp;
  ASSERT_TRUE(kesp.start(kesp_options(dir, {test.duration, "Keys"}))) << kesp.error();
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

INSTANTIATE_TEST_SUITE_P(Keys, CountdownKeyTest, testing::ValuesIn(key_cases()), CaseName());

struct SplitCase {
  const char* name;
  std::string rest;  // what follows the Escape byte
};

void PrintTo(const SplitCase& test, std::ostream* out) {
  *out << test.name;
}

class SplitSequenceTest : public testing::TestWithParam<SplitCase> {};

// Sleeping in a system call, as /proc/<pid>/stat shows it: neither running
// nor woken and waiting to run.
bool sleeping(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// Over a slow link the rest of a sequence can follow its Escape byte by a few
// milliseconds. The Escape is sent just before kesp looks for a key, at the
// end of a second, and the rest once kesp is seen in that key test, waiting
// out the Escape's grace: the pair still has to count as one key, not as
// Escape. Seen there means a second past the time text's drawing (when the
// key test was due at the latest), asleep, and the next time text not yet
// drawn. An Escape that came after the key test (the test saw the drawing
// late) is followed by its rest at once and tried again a second later.
TEST_P(SplitSequenceTest, RestArrivingLateIsNoEscape) {
  const SplitCase& test = GetParam();
  ScratchDir dir;
  Session kesp;
  ASSERT_TRUE(kesp.start(kesp_options(dir, {"-4"}))) << kesp.error();
  bool straddled = false;
  for (int shown = 4; shown >= 2 && !straddled; --shown) {
    const std::string next = "Holding for 00:00:0" + std::to_string(shown - 1);
    ASSERT_TRUE(kesp.wait_for_text("Holding for 00:00:0" + std::to_string(shown), kStartDeadline))
        << kesp.screen_text();
    const Clock::time_point drawn = Clock::now();
    kesp.pump(std::chrono::duration_cast<Milliseconds>(drawn + Milliseconds(975) - Clock::now()));
    ASSERT_TRUE(kesp.send("\x1b"));
    const Clock::time_point grace_ends = Clock::now() + kEscapeGrace;
    bool next_drawn = false;
    while (Clock::now() < grace_ends - Milliseconds(10)) {
      kesp.pump(Milliseconds(1));
      next_drawn = kesp.wait_for_text(next, Milliseconds(0));
      if (next_drawn) break;
      if (Clock::now() >= drawn + Milliseconds(1002) && sleeping(kesp.pid())) {
        straddled = true;
        break;
      }
    }
    ASSERT_TRUE(straddled || next_drawn) << "kesp never reached its key test";
    ASSERT_TRUE(kesp.send(test.rest));
  }
  EXPECT_TRUE(straddled) << "the Escape came after every key test";
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(5000)));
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
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(kesp_options(dir, GetParam().args), "00:00:02")) << kesp.error();
  for (char key : kTyped) {
    ASSERT_TRUE(kesp.send(std::string(1, key)));
    // One key at a time, as typed.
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
                         CaseName());

// ESC [ [ is the Linux console's start of F1 to F5 (and Alt+[ then [): an
// Escape pressed a moment later is still Escape.
TEST(CutOffSequenceTest, EscapeAfterLinuxFunctionIntroducerCutsTheWaitShort) {
  ScratchDir dir;
  Session kesp;
  // Two codes come before the Escape's, one a second.
  ASSERT_TRUE(kesp.start(kesp_options(dir, {"6", "Keys"}))) << kesp.error();
  ASSERT_TRUE(kesp.wait_for_text("Keys", kStartDeadline)) << kesp.screen_text();
  ASSERT_TRUE(kesp.send_chunks({"\x1b[[", "\x1b"}, Milliseconds(100)));
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(8000)));
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
}

// The bytes process pid has read so far, as /proc/<pid>/io counts them; -1
// when it cannot be read.
long long bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string field;
  long long value = 0;
  while (io >> field >> value) {
    if (field == "rchar:") return value;
  }
  return -1;
}

// Sends bytes and waits until kesp has read them, so that what is typed
// next comes in a read of its own.
bool send_and_wait_until_read(Session& kesp, const std::string& bytes) {
  const long long before = bytes_read(kesp.pid());
  if (before < 0 || !kesp.send(bytes)) return false;
  const long long wanted = before + static_cast<long long>(bytes.size());
  return kesp.wait_until([&] { return bytes_read(kesp.pid()) >= wanted; }, Milliseconds(2000));
}

struct ReportCase {
  const char* name;
  std::string report;  // arrives in one write, read before the answer comes
  std::string answer;  // typed next
  int exit_code;       // 0: the answer was yes, and a countdown followed
};

void PrintTo(const ReportCase& test, std::ostream* out) {
  *out << test.name;
}

class ReportAtQuestionTest : public testing::TestWithParam<ReportCase> {};

// A reply of the terminal to another program's query, or a mouse report,
// arrives while kesp asks; the answer typed just after it counts, and the
// report itself answers nothing.
TEST_P(ReportAtQuestionTest, ReportAnswersNothingAndTheNextKeyCounts) {
  const ReportCase& test = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("KESP.LOG"), today_stamp()));
  Session kesp;
  ASSERT_TRUE(
      kesp.start_showing(kesp_options(dir, {"1", weekday_name(today_weekday())}), kQuestionLine3))
      << kesp.error();
  ASSERT_TRUE(send_and_wait_until_read(kesp, test.report));
  ASSERT_TRUE(kesp.send(test.answer));
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), test.exit_code) << kesp.describe_status();
  EXPECT_EQ(kesp.raw_output().find("00:00:01") != std::string::npos, test.exit_code == 0)
      << escaped(kesp.raw_output());
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ReportAtQuestionTest,
    testing::Values(ReportCase{"DecrpmThenNo", "\x1b[4;1$y", "n", 1},
                    ReportCase{"DecrpmThenYes", "\x1b[4;1$y", "y", 0},
                    ReportCase{"XtversionThenNo", "\x1bP>|kitty(0.26.5)\x1b\\", "n", 1},
                    ReportCase{"OscTitleThenNo", "\x1b]lyes\x1b\\", "n", 1},
                    ReportCase{"WideX10ReportThenYes", "\x1b[M \xc5\x35", "y", 0},
                    // The row of column 200 comes in a read of its own, and
                    // row 89 is a y.
                    ReportCase{"SplitExtendedReportThenNo", "\x1b[M \xc3\xa8", "yn", 1},
                    ReportCase{"WideX10ReportThenNo", "\x1b[M \xc5y", "n", 1}),
    CaseName());

// kesp reads at most 64 bytes at a time: a read that fills them may have
// left the rest of what arrived together for the next, so it ends no mouse
// report. Here the report's last field begins in the 64th byte, and its
// second byte and an Escape come in the next read: the Escape ends the
// countdown at its first key test, with no stray key taking that test.
TEST(FullReadTest, AReportAcrossAFullReadIsNoKey) {
  ScratchDir dir;
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(kesp_options(dir, {"-5"}), "Holding for 00:00:05", kStartDeadline))
      << kesp.error();
  const std::string filler = "\x1b]" + std::string(55, 'x') + "\x07";
  const std::string full_read = filler + "\x1b[M !\xc3";
  ASSERT_EQ(full_read.size(), 64u);
  ASSERT_TRUE(send_and_wait_until_read(kesp, full_read));
  ASSERT_TRUE(send_and_wait_until_read(kesp, "\xa9\x1b"));
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000)));
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
  EXPECT_EQ(kesp.raw_output().find("00:00:04"), std::string::npos) << escaped(kesp.raw_output());
}

// With ISIG off the driver sends no signal for Ctrl+C, and neither does kesp
// for Ctrl+C in the kitty or modifyOtherKeys form: the wait runs to its end.
TEST(SignalKeyTest, NoSignalWhereIsigIsOff) {
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"-2", "Keys"});
  options.child_setup = [] {
    struct termios modes;
    if (tcgetattr(0, &modes) != 0) _exit(120);
    modes.c_lflag &= static_cast<tcflag_t>(~ISIG);
    if (tcsetattr(0, TCSANOW, &modes) != 0) _exit(121);
  };
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_for_text("Keys", kStartDeadline)) << kesp.screen_text();
  struct termios before = kesp.modes_at_start();
  before.c_lflag &= static_cast<tcflag_t>(~ISIG);
  ASSERT_TRUE(kesp.send("\x1b[99;5u\x1b[27;5;99~\x1b[92;5u\x1b[122;5u"));
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000)));
  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_TRUE(terminal_has_modes(kesp, before));
}

}  // namespace
}  // namespace kesp_e2e
