// The run log seen from outside: the once-a-day question with its answers,
// the log after a countdown, and a log that cannot be written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "expected_output.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(3000);
// The question takes no as its answer after five seconds.
const Milliseconds kQuestionDeadline(9000);
const char kClear[] = "\x1b[H\x1b[2J";
const char kEraseLineEnd[] = "\x1b[K";

std::string today() {
  return weekday_name(today_weekday());
}

enum class Answer { Yes, No, Default };

struct QuestionCase {
  const char* name;
  std::vector<std::string> keys;  // typed once the question shows
  // Between consecutive keys. The question looks for a key once a second; a
  // gap of a second and a half keeps an Escape alone at its look, so that it
  // is not taken as the start of a sequence with the next key.
  Milliseconds gap;
  Answer answer;
};

void PrintTo(const QuestionCase& test, std::ostream* out) {
  *out << test.name;
}

std::vector<QuestionCase> question_cases() {
  return {
      {"LowerY", {"y"}, Milliseconds(0), Answer::Yes},
      {"UpperY", {"Y"}, Milliseconds(0), Answer::Yes},
      {"LowerN", {"n"}, Milliseconds(0), Answer::No},
      {"UpperN", {"N"}, Milliseconds(0), Answer::No},
      {"OtherKeyThenY", {"q", "y"}, Milliseconds(0), Answer::Yes},
      {"EscapeThenY", {"\x1b", "y"}, Milliseconds(1500), Answer::Yes},
      {"NoAnswer", {}, Milliseconds(0), Answer::Default},
      {"EscapeAndOtherKeysThenSilence",
       {"\x1b", "x", "\x1b[A"},
       Milliseconds(1500),
       Answer::Default},
  };
}

class QuestionTest : public testing::TestWithParam<QuestionCase> {};

// A log with today's stamp, then further text as an editor might leave it:
// only the stamp counts, so kesp asks before it counts down again.
TEST_P(QuestionTest, AnswersAndSilence) {
  const QuestionCase& test = GetParam();
  ScratchDir dir;
  const std::string log_before = today_stamp() + "\nedited by hand\n";
  ASSERT_TRUE(write_file(dir.file("KESP.LOG"), log_before));
  Session kesp;
  ASSERT_TRUE(kesp.start(kesp_options(dir, {"1", today(), "Again"}))) << kesp.error();
  ASSERT_TRUE(kesp.wait_for_row(3, kQuestionLine3, kStartDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.row_text(1), kQuestionLine1);
  EXPECT_EQ(kesp.row_text(2), kQuestionLine2);
  const Clock::time_point asked = Clock::now();
  ASSERT_TRUE(kesp.send_chunks(test.keys, test.gap));
  ASSERT_TRUE(kesp.wait_exit(kQuestionDeadline)) << kesp.screen_text();
  const auto waited = std::chrono::duration_cast<Milliseconds>(Clock::now() - asked);
  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();

  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  const std::string question = with_crlf(kQuestion);
  const std::string& raw = kesp.raw_output();
  if (test.answer == Answer::Yes) {
    EXPECT_EQ(kesp.exit_code(), 0);
    EXPECT_EQ(log, expected_stamp(kesp, log));
    // The countdown's clear follows the question at once: no key was echoed.
    EXPECT_EQ(escaped(raw.substr(0, question.size() + sizeof kClear - 1)),
              escaped(question + kClear));
    EXPECT_EQ(kesp.row_text(2), kBannerLine);
  } else {
    EXPECT_EQ(kesp.exit_code(), 1);
    EXPECT_EQ(log, log_before);
    EXPECT_EQ(escaped(raw), escaped(question + with_crlf(kBanner)));
    if (test.answer == Answer::Default) {
      // Neither Escape nor any other key counts as an answer.
      EXPECT_GE(waited.count(), 4000) << "no came before the five seconds had passed";
    } else {
      EXPECT_LT(waited.count(), 4000) << "no came only with the default";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, QuestionTest, testing::ValuesIn(question_cases()), CaseName());

// Without any terminal the question is still printed, and with no keyboard
// to answer it the default no comes after about five seconds.
TEST(QuestionWithoutTerminalTest, DefaultsToNo) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("KESP.LOG"), today_stamp()));
  SessionOptions options = kesp_options(dir, {"1", today()});
  options.with_terminal = false;
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_exit(kQuestionDeadline));
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
  EXPECT_EQ(escaped(kesp.pipe_output()), escaped(kQuestion + kBanner));
  EXPECT_GE(kesp.run_time().count(), 4000);
  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  EXPECT_EQ(log, expected_stamp(kesp, log));
}

struct LogCase {
  const char* name;
  bool log_exists;
  std::string log_before;
  std::vector<std::string> args;  // "{today}" stands for today's weekday
};

void PrintTo(const LogCase& test, std::ostream* out) {
  *out << test.name;
}

class LogWriteTest : public testing::TestWithParam<LogCase> {};

// A run in dir with args, "{today}" among them standing for today's weekday.
SessionOptions options_in(const ScratchDir& dir, const std::vector<std::string>& args) {
  SessionOptions options = kesp_options(dir, {});
  for (const std::string& arg : args) {
    options.args.push_back(arg == "{today}" ? today() : arg);
  }
  return options;
}

// After a countdown the log holds today's stamp and nothing else: seven
// bytes, no line end, whatever it held before.
TEST_P(LogWriteTest, HoldsExactlyTodaysStampAfterACountdown) {
  const LogCase& test = GetParam();
  ScratchDir dir;
  if (test.log_exists) {
    ASSERT_TRUE(write_file(dir.file("KESP.LOG"), test.log_before));
  }
  const SessionOptions options = options_in(dir, test.args);
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  // No question was asked on the way.
  EXPECT_EQ(kesp.raw_output().find("Run again?"), std::string::npos);
  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  EXPECT_EQ(escaped(log), escaped(expected_stamp(kesp, log)));
  EXPECT_EQ(log.size(), expected_stamp(kesp, log).size());
  EXPECT_EQ(log.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, LogWriteTest,
    testing::Values(
        LogCase{"NoLog", false, "", {"1"}},
        LogCase{"LongerLog", true, "garbage\nsecond line\nthird\n", {"1", "caption"}},
        LogCase{"EmptyLog", true, "", {"-1"}},
        // An old stamp does not stop a weekday run.
        LogCase{"StaleStampToday", true, "0101099", {"1", "{today}"}},
        LogCase{"StampAfterBlankToday", true, " " + today_stamp(), {"1", "{today}"}},
        LogCase{"StampOnSecondLineToday", true, "x\n" + today_stamp(), {"1", "{today}"}},
        LogCase{"SixCharactersToday", true, today_stamp().substr(0, 6), {"1", "{today}"}}),
    CaseName());

// A countdown cut short by Escape is logged like one that ran out.
TEST(LogAfterEscapeTest, WrittenAfterEscape) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("KESP.LOG"), "0101099"));
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(kesp_options(dir, {"5", "Cut short"}), "Cut short"))
      << kesp.error();
  ASSERT_TRUE(kesp.send("\x1b"));
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(3000)));
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  EXPECT_EQ(escaped(log), escaped(expected_stamp(kesp, log)));
  EXPECT_EQ(kesp.row_text(2), kBannerLine);
}

struct UnwritableCase {
  const char* name;
  std::vector<std::string> args;
  bool escape;
  // The countdown's last line, where the message starts in Small mode; empty
  // for FullScreen, whose closing clear comes before it.
  std::string last_line;
};

void PrintTo(const UnwritableCase& test, std::ostream* out) {
  *out << test.name;
}

class UnwritableLogTest : public testing::TestWithParam<UnwritableCase> {};

// A directory named KESP.LOG cannot be written as the log: the message comes
// after the countdown, then the banner, and the exit status is still the
// countdown's. In Small mode the message starts over the countdown's last
// line, whose rest is erased first, so that it reads alone.
TEST_P(UnwritableLogTest, ReportedAfterTheCountdown) {
  const UnwritableCase& test = GetParam();
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("KESP.LOG").c_str(), 0755), 0);
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(kesp_options(dir, test.args), test.args.back())) << kesp.error();
  EXPECT_EQ(kesp.raw_output().find("error"), std::string::npos);
  if (test.escape) {
    ASSERT_TRUE(kesp.send("\x1b"));
  }
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(3000)));
  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), test.escape ? 1 : 0);
  EXPECT_EQ(kesp.row_text(1), "error writing log file");
  EXPECT_EQ(kesp.row_text(2), "");
  EXPECT_EQ(kesp.row_text(3), kBannerLine);
  const std::string& raw = kesp.raw_output();
  const std::string tail = (test.last_line.empty() ? kClear : test.last_line) + kEraseLineEnd +
                           with_crlf(kWriteFailure + kBanner);
  ASSERT_GE(raw.size(), tail.size());
  EXPECT_EQ(escaped(raw.substr(raw.size() - tail.size())), escaped(tail));
  struct stat info;
  ASSERT_EQ(stat(dir.file("KESP.LOG").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, UnwritableLogTest,
    testing::Values(
        UnwritableCase{"RunsOut", {"1", "Log"}, false, ""},
        UnwritableCase{"Escape", {"3", "Log"}, true, ""},
        UnwritableCase{
            "SmallRunsOut", {"-2", "Tea is ready"}, false, small_line("00:00:01", "Tea is ready")},
        UnwritableCase{"SmallEscape", {"-3", "Log"}, true, small_line("00:00:03", "Log")}),
    CaseName());

// With standard output in a file, the erase stays on the terminal: the file
// gets the countdown's lines and then the message, byte for byte.
TEST(UnwritableLogRedirectedTest, FileGetsTheMessageAsEver) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("KESP.LOG").c_str(), 0755), 0);
  SessionOptions options = kesp_options(dir, {"-2", "Tea is ready"});
  options.stdout_to = Output::File;
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(5000)));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  std::string written;
  ASSERT_TRUE(read_file(dir.file("stdout.txt"), &written));
  EXPECT_EQ(escaped(written),
            escaped(small_line("00:00:02", "Tea is ready") +
                    small_line("00:00:01", "Tea is ready") + kWriteFailure + kBanner));
}

// What KESP.LOG is, or names through a symbolic link, when it is no regular
// file.
enum class OddLog { Fifo, DevNull, DevTty };

struct OddLogCase {
  const char* name;
  OddLog log;
  std::vector<std::string> args;  // "{today}" stands for today's weekday
  bool reported;                  // "error writing log file" after the countdown
};

void PrintTo(const OddLogCase& test, std::ostream* out) {
  *out << test.name;
}

class NoRegularLogTest : public testing::TestWithParam<OddLogCase> {};

// Nothing waits on such a log. A FIFO that nobody reads or writes reads as
// empty, so a weekday run counts down, and it cannot be written, which is
// reported; /dev/null switches the log off without a word; a terminal is
// neither read nor written, which is reported too. Every run ends with the
// banner and the countdown's status, within the countdown's time, with the
// terminal's modes as before, and the stamp never reaches the screen. The
// report stands on row 1: after the closing clear, or over the erased last
// line of a Small countdown.
TEST_P(NoRegularLogTest, NeverHoldsTheRunUp) {
  const OddLogCase& test = GetParam();
  ScratchDir dir;
  const std::string log = dir.file("KESP.LOG");
  switch (test.log) {
    case OddLog::Fifo:
      ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
      break;
    case OddLog::DevNull:
      ASSERT_EQ(symlink("/dev/null", log.c_str()), 0);
      break;
    case OddLog::DevTty:
      ASSERT_EQ(symlink("/dev/tty", log.c_str()), 0);
      break;
  }
  const SessionOptions options = options_in(dir, test.args);
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  const std::string& raw = kesp.raw_output();
  EXPECT_EQ(raw.find("Run again?"), std::string::npos);
  EXPECT_NE(raw.find("00:00:01"), std::string::npos) << escaped(raw);
  EXPECT_EQ(raw.find("error writing log file") != std::string::npos, test.reported) << escaped(raw);
  const std::string tail = with_crlf(test.reported ? kWriteFailure + kBanner : kBanner);
  ASSERT_GE(raw.size(), tail.size());
  EXPECT_EQ(escaped(raw.substr(raw.size() - tail.size())), escaped(tail));
  for (const std::string& stamp : {kesp.stamp_at_start(), today_stamp()}) {
    EXPECT_EQ(raw.find(stamp), std::string::npos) << escaped(raw);
  }
  if (test.reported) {
    EXPECT_EQ(kesp.row_text(1), "error writing log file") << kesp.screen_text();
    EXPECT_EQ(kesp.row_text(3), kBannerLine) << kesp.screen_text();
  }
  EXPECT_TRUE(terminal_has_modes(kesp, kesp.modes_at_start()));
  struct stat info;
  ASSERT_EQ(lstat(log.c_str(), &info), 0);
  EXPECT_EQ(S_ISFIFO(info.st_mode), test.log == OddLog::Fifo);
  EXPECT_EQ(sanitizer_report(raw), "");
}

INSTANTIATE_TEST_SUITE_P(
    Logs, NoRegularLogTest,
    testing::Values(OddLogCase{"FifoPlain", OddLog::Fifo, {"1", "x"}, true},
                    OddLogCase{"FifoToday", OddLog::Fifo, {"1", "{today}"}, true},
                    OddLogCase{"FifoTodaySmall", OddLog::Fifo, {"-1", "{today}", "Tea"}, true},
                    OddLogCase{"DevNullPlain", OddLog::DevNull, {"1", "x"}, false},
                    OddLogCase{"DevNullToday", OddLog::DevNull, {"-1", "{today}"}, false},
                    OddLogCase{"DevTtyToday", OddLog::DevTty, {"1", "{today}"}, true},
                    OddLogCase{"DevTtySmall", OddLog::DevTty, {"-2", "Tea"}, true}),
    CaseName());

// Under "stty tostop" a background job that writes to its terminal is
// stopped, and the shell's wait then gives 128 + SIGTTOU. A terminal as the
// log is never written, so the job runs to its end and reports the log in
// its redirected output; the stamp reaches neither the screen nor the file.
TEST(TerminalLogTest, ABackgroundJobUnderTostopIsNotStopped) {
  ScratchDir dir;
  ASSERT_EQ(symlink("/dev/tty", dir.file("KESP.LOG").c_str()), 0);
  const std::string script =
      "set -m; stty tostop; \"$KESP\" -2 Tea > out.txt & wait $!; "
      "echo \"[status: $?]\"; kill -KILL %1 2> /dev/null";
  Session shell;
  ASSERT_TRUE(
      shell.start(command_options(dir, {"/bin/bash", "--norc", "--noprofile", "-c", script})))
      << shell.error();
  ASSERT_TRUE(shell.wait_exit(Milliseconds(6000))) << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[status: 0]", Milliseconds(0))) << shell.screen_text();
  for (const std::string& stamp : {shell.stamp_at_start(), today_stamp()}) {
    EXPECT_EQ(shell.raw_output().find(stamp), std::string::npos) << escaped(shell.raw_output());
  }
  std::string written;
  ASSERT_TRUE(read_file(dir.file("out.txt"), &written));
  EXPECT_EQ(escaped(written), escaped(small_line("00:00:02", "Tea") +
                                      small_line("00:00:01", "Tea") + kWriteFailure + kBanner));
}

}  // namespace
}  // namespace kesp_e2e
