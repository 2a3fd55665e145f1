// The terminal's modes: typed keys are not echoed while kesp runs, and the
// modes are as they were found once it has ended, however it ended. Also the
// run without any controlling terminal.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "expected_output.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(3000);

enum class Ending { RunsOut, Escape, CtrlC, Terminate, Usage };

struct ModeCase {
  const char* name;
  std::vector<std::string> args;  // "{today}" stands for today's weekday
  bool asks_question;             // a log with today's stamp is laid out
  std::string shown;              // text that shows once kesp has set up
  Ending ending;
};

void PrintTo(const ModeCase& test, std::ostream* out) {
  *out << test.name;
}

std::vector<ModeCase> mode_cases() {
  return {
      {"FullScreenRunsOut", {"1", "Modes"}, false, "Modes", Ending::RunsOut},
      {"SmallRunsOut", {"-1"}, false, "Holding for", Ending::RunsOut},
      {"Escape", {"3", "Modes"}, false, "Modes", Ending::Escape},
      {"UsageText", {}, false, "Usage:", Ending::Usage},
      {"CtrlCFullScreen", {"5", "Modes"}, false, "Modes", Ending::CtrlC},
      {"CtrlCSmall", {"-5", "Modes"}, false, "Holding for 00:00:05 Modes", Ending::CtrlC},
      {"CtrlCAtQuestion", {"5", "{today}"}, true, kQuestionLine3, Ending::CtrlC},
      {"Terminated", {"5", "Modes"}, false, "Modes", Ending::Terminate},
  };
}

class TerminalModesTest : public testing::TestWithParam<ModeCase> {};

TEST_P(TerminalModesTest, QuietWhileRunningAndRestoredAtTheEnd) {
  const ModeCase& test = GetParam();
  ScratchDir dir;
  const std::string log_before = today_stamp();
  if (test.asks_question) {
    ASSERT_TRUE(write_file(dir.file("KESP.LOG"), log_before));
  }
  SessionOptions options = kesp_options(dir, {});
  for (const std::string& arg : test.args) {
    options.args.push_back(arg == "{today}" ? weekday_name(today_weekday()) : arg);
  }
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  const struct termios before = kesp.modes_at_start();
  ASSERT_TRUE(kesp.wait_for_text(test.shown, kStartDeadline)) << kesp.screen_text();

  if (test.ending != Ending::Usage) {
    // Only echo, line editing and flow control are off; Ctrl+C and its kind
    // still work, and Ctrl+S is a key.
    struct termios during;
    ASSERT_TRUE(kesp.terminal_modes(&during));
    ASSERT_NE(before.c_iflag & IXON, 0u);
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u);
    EXPECT_EQ(during.c_lflag, before.c_lflag & ~static_cast<tcflag_t>(ECHO | ICANON));
    EXPECT_EQ(during.c_iflag, before.c_iflag & ~static_cast<tcflag_t>(IXON));
    EXPECT_EQ(during.c_oflag, before.c_oflag);
    EXPECT_EQ(during.c_cflag, before.c_cflag);
  }

  switch (test.ending) {
    case Ending::Escape:
      ASSERT_TRUE(kesp.send("\x1b"));
      break;
    case Ending::CtrlC:
      // Typed as a person would: the terminal turns it into SIGINT.
      ASSERT_TRUE(kesp.send("\x03"));
      break;
    case Ending::Terminate:
      ASSERT_TRUE(kesp.send_signal(SIGTERM));
      break;
    case Ending::RunsOut:
    case Ending::Usage:
      break;
  }
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000))) << kesp.screen_text();

  EXPECT_TRUE(terminal_has_modes(kesp, before));

  std::string log;
  const bool logged = read_file(dir.file("KESP.LOG"), &log);
  switch (test.ending) {
    case Ending::RunsOut:
    case Ending::Escape:
      EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
      EXPECT_EQ(kesp.exit_code(), test.ending == Ending::RunsOut ? 0 : 1);
      break;
    case Ending::Usage:
      EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
      break;
    case Ending::CtrlC:
    case Ending::Terminate:
      // The process dies of the signal itself: no banner, no log write, and
      // a full-screen countdown stays on the screen.
      EXPECT_TRUE(kesp.signaled()) << kesp.describe_status();
      EXPECT_EQ(kesp.term_signal(), test.ending == Ending::CtrlC ? SIGINT : SIGTERM);
      EXPECT_FALSE(kesp.wait_for_text(kBannerLine, Milliseconds(0))) << kesp.screen_text();
      EXPECT_TRUE(kesp.wait_for_text(test.shown, Milliseconds(0))) << kesp.screen_text();
      if (test.asks_question) {
        EXPECT_EQ(log, log_before);
      } else {
        EXPECT_FALSE(logged) << "log written: " << log;
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, TerminalModesTest, testing::ValuesIn(mode_cases()), CaseName());

// Standard output to a file: the file gets the plain text only, while the
// terminal itself is still cleared and its cursor still moved.
TEST(RedirectedOutputTest, FileGetsPlainTextTerminalGetsTheScreen) {
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"2", "Backup starts"});
  options.stdout_to = Output::File;
  Session kesp;
  kesp.feed_screen("$ kesp 2 \"Backup starts\" > out\r\n");
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  // The text goes elsewhere, but the moves still land: after each second the
  // cursor waits at the time text's place.
  ASSERT_TRUE(kesp.wait_until([&] { return kesp.cursor().column == 36 && kesp.cursor().row == 15; },
                              kStartDeadline))
      << escaped(kesp.raw_output());
  EXPECT_EQ(kesp.screen_text().find_first_not_of('\n'), std::string::npos) << kesp.screen_text();
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000)));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(kesp.cursor().row, 1);
  EXPECT_EQ(kesp.cursor().column, 1);
  EXPECT_EQ(kesp.screen_text().find_first_not_of('\n'), std::string::npos) << kesp.screen_text();

  std::string file;
  ASSERT_TRUE(read_file(dir.file(options.stdout_path), &file));
  EXPECT_EQ(escaped(file), escaped(full_screen_lines("00:00:02", "Backup starts") +
                                   full_screen_lines("00:00:01", "Backup starts") + kBanner));
  EXPECT_EQ(file.find('\x1b'), std::string::npos);
  EXPECT_EQ(kesp.raw_output().find("Backup"), std::string::npos) << escaped(kesp.raw_output());
}

struct DetachedCase {
  const char* name;
  std::vector<std::string> args;
  std::string expected;
};

void PrintTo(const DetachedCase& test, std::ostream* out) {
  *out << test.name;
}

class NoTerminalTest : public testing::TestWithParam<DetachedCase> {};

// As under cron or setsid: no controlling terminal, standard input from
// /dev/null. kesp waits all the same, sleeping rather than polling.
TEST_P(NoTerminalTest, WaitsWithoutTerminalOrBusyLoop) {
  const DetachedCase& test = GetParam();
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, test.args);
  options.with_terminal = false;
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(5000)));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(escaped(kesp.pipe_output()), escaped(test.expected));
  EXPECT_EQ(kesp.error_output(), "");
  EXPECT_GE(kesp.run_time().count(), 1900);
  // A sanity bound only; the benchmark measures the real figure.
  const struct rusage& usage = kesp.usage();
  const long cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                      usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  EXPECT_LT(cpu_us, 200000L) << "CPU time " << cpu_us << " us for a two-second wait";
  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  EXPECT_EQ(log, expected_stamp(kesp, log));
}

INSTANTIATE_TEST_SUITE_P(Modes, NoTerminalTest,
                         testing::Values(DetachedCase{"FullScreen",
                                                      {"2", "Nightly"},
                                                      full_screen_lines("00:00:02", "Nightly") +
                                                          full_screen_lines("00:00:01", "Nightly") +
                                                          kBanner},
                                         DetachedCase{"Small",
                                                      {"-2"},
                                                      small_line("00:00:02", "") +
                                                          small_line("00:00:01", "") + kBanner}),
                         CaseName());

struct SharedTerminalCase {
  const char* name;
  // Run by sh -c, with $K the kesp under test and $TODAY today's weekday.
  std::string script;
  // What shows once the first kesp draws; empty when nothing it writes
  // reaches the screen. The second starts once the first holds the terminal.
  std::string shown;
};

void PrintTo(const SharedTerminalCase& test, std::ostream* out) {
  *out << test.name;
}

class SharedTerminalTest : public testing::TestWithParam<SharedTerminalCase> {};

// Two kesps on one terminal at once, both in its foreground process group as
// a script without job control leaves them: whichever ends first, the
// terminal ends up with the modes from before either began, never with the
// quiet ones that the second would have saved from the first. So it is
// whichever descriptors each has on the terminal (none, as a script's "&"
// and redirections leave a kesp), and when the log leads to the terminal
// itself, which the first opens and closes while it holds the terminal.
TEST_P(SharedTerminalTest, TheModesFromBeforeBothComeBack) {
  const SharedTerminalCase& test = GetParam();
  ScratchDir dir;
  SessionOptions options = command_options(dir, {"/bin/sh", "-c", test.script});
  options.env.push_back("TODAY=" + weekday_name(today_weekday()));
  Session shell;
  ASSERT_TRUE(shell.start(options)) << shell.error();
  const struct termios before = shell.modes_at_start();
  if (!test.shown.empty()) {
    ASSERT_TRUE(shell.wait_for_text(test.shown, kStartDeadline)) << shell.screen_text();
  }
  ASSERT_TRUE(shell.wait_exit(Milliseconds(8000))) << shell.screen_text();
  EXPECT_EQ(shell.exit_code(), 0) << shell.describe_status();
  EXPECT_TRUE(terminal_has_modes(shell, before));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, SharedTerminalTest,
    testing::Values(
        SharedTerminalCase{"Pipe", "\"$K\" -1 first | \"$K\" -2 second", "Holding for"},
        SharedTerminalCase{"ShorterInTheBackground",
                           "\"$K\" -1 first >/dev/null & " + std::string(kScriptUntilHeld) +
                               "\"$K\" -2 second; wait",
                           "Holding for"},
        SharedTerminalCase{"LongerInTheBackground",
                           "\"$K\" -2 first >/dev/null & " + std::string(kScriptUntilHeld) +
                               "\"$K\" -1 second; wait",
                           "Holding for"},
        SharedTerminalCase{"FirstWithNoDescriptorOnTheTerminal",
                           "\"$K\" 1 >/dev/null 2>&1 </dev/null & " +
                               std::string(kScriptUntilHeld) + "\"$K\" 2; wait",
                           "00:00:02"},
        SharedTerminalCase{
            "SecondWithNoDescriptorOnTheTerminal",
            "\"$K\" 1 | (" + std::string(kScriptUntilHeld) + "\"$K\" 2 >/dev/null 2>&1 </dev/null)",
            ""},
        SharedTerminalCase{
            "LogLeadingToTheTerminal",
            std::string("ln -s \"$(tty)\" KESP.LOG && { \"$K\" -1 \"$TODAY\" first & ") +
                kScriptUntilHeld + "\"$K\" -2 second; wait; }",
            "Holding for"}),
    CaseName());

}  // namespace
}  // namespace kesp_e2e
