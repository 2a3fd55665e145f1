// Standard output that fails: a pipe whose reader has gone, /dev/full and a
// closed descriptor 1. Failed writes are ignored: the countdown runs out, the
// log is written and the exit status is the countdown's, with the terminal
// as it was and no death by SIGPIPE.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "expected_output.h"
#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

enum class Failing { ReaderGone, ReaderLeavesAfterOneByte, DevFull, Closed };

const char* failing_name(Failing failing) {
  switch (failing) {
    case Failing::ReaderGone:
      return "ReaderGone";
    case Failing::ReaderLeavesAfterOneByte:
      return "ReaderLeavesAfterOneByte";
    case Failing::DevFull:
      return "DevFull";
    case Failing::Closed:
      return "Closed";
  }
  return "?";
}

// Runs in the child before kesp starts, with its signals at their defaults:
// SIGPIPE would kill it unless kesp sees to it.
std::function<void()> failing_stdout(Failing failing) {
  return [failing] {
    int ends[2];
    switch (failing) {
      case Failing::ReaderGone:
        if (pipe(ends) != 0) _exit(120);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        break;
      case Failing::ReaderLeavesAfterOneByte:
        // As "kesp ... | head -c1".
        if (pipe(ends) != 0) _exit(120);
        if (fork() == 0) {
          // Of the session's descriptors only the pipe's read end stays.
          for (int fd = 0; fd < 1024; ++fd) {
            if (fd != ends[0]) close(fd);
          }
          char byte;
          ssize_t ignored = read(ends[0], &byte, 1);
          (void)ignored;
          _exit(0);
        }
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        break;
      case Failing::DevFull: {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0) _exit(121);
        dup2(full, STDOUT_FILENO);
        close(full);
        break;
      }
      case Failing::Closed:
        close(STDOUT_FILENO);
        break;
    }
  };
}

struct FailingCase {
  Failing failing;
  Mode mode;
  bool escape;
};

void PrintTo(const FailingCase& test, std::ostream* out) {
  *out << failing_name(test.failing) << " " << mode_name(test.mode)
       << (test.escape ? " Escape" : "");
}

std::vector<FailingCase> failing_cases() {
  std::vector<FailingCase> cases;
  for (Failing failing : {Failing::ReaderGone, Failing::ReaderLeavesAfterOneByte, Failing::DevFull,
                          Failing::Closed}) {
    for (Mode mode : {Mode::FullScreen, Mode::Small}) {
      cases.push_back({failing, mode, false});
      cases.push_back({failing, mode, true});
    }
    cases.push_back({failing, Mode::Question, false});
  }
  return cases;
}

class FailingOutputTest : public testing::TestWithParam<FailingCase> {};

TEST_P(FailingOutputTest, CountdownRunsOutLogWrittenStatusKept) {
  const FailingCase& test = GetParam();
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {});
  // An Escape ends the wait, so its cases wait longer at no cost: on a
  // loaded machine the quiet modes may be seen late, and an Escape sent
  // after a short countdown had run out would find kesp gone.
  int duration = test.escape ? 30 : 2;
  const std::string time = std::to_string(duration);
  switch (test.mode) {
    case Mode::FullScreen:
      options.args = {time, "Nobody reads this"};
      break;
    case Mode::Small:
      options.args = {"-" + time, "Nobody reads this"};
      break;
    case Mode::Question:
      // The question's own lines are lost too; it is answered all the same.
      ASSERT_TRUE(write_file(dir.file("KESP.LOG"), today_stamp()));
      options.args = {"1", weekday_name(today_weekday())};
      duration = 1;
      break;
  }
  options.child_setup = failing_stdout(test.failing);
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  const struct termios before = kesp.modes_at_start();

  // Nothing of kesp's own text shows; the quiet modes tell that it runs.
  ASSERT_TRUE(kesp.wait_until(
      [&] {
        struct termios now;
        return kesp.terminal_modes(&now) && quiet(now);
      },
      Milliseconds(3000)))
      << kesp.describe_status() << "\n"
      << escaped(kesp.raw_output());
  if (test.mode == Mode::Question) {
    ASSERT_TRUE(kesp.send("y"));
  }
  if (test.escape) {
    ASSERT_TRUE(kesp.send("\x1b"));
  }
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(5000))) << escaped(kesp.raw_output());

  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), test.escape ? 1 : 0) << kesp.describe_status();
  if (!test.escape && test.mode != Mode::Question) {
    EXPECT_GE(kesp.run_time().count(), duration * 1000 - 20);
  }
  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  EXPECT_EQ(log, expected_stamp(kesp, log));
  EXPECT_EQ(log.size(), 7u);
  EXPECT_TRUE(terminal_has_modes(kesp, before));
  // The screen operations act on the terminal itself, whatever standard
  // output does, and none of standard output's text reaches it.
  if (test.mode == Mode::FullScreen) {
    EXPECT_NE(kesp.raw_output().find("\x1b[H\x1b[2J"), std::string::npos);
  }
  EXPECT_EQ(kesp.raw_output().find("Nobody reads this"), std::string::npos);
  EXPECT_EQ(sanitizer_report(kesp.raw_output()), "");
}

INSTANTIATE_TEST_SUITE_P(Targets, FailingOutputTest, testing::ValuesIn(failing_cases()),
                         [](const testing::TestParamInfo<FailingCase>& info) {
                           return std::string(failing_name(info.param.failing)) +
                                  mode_name(info.param.mode) + (info.param.escape ? "Escape" : "");
                         });

}  // namespace
}  // namespace kesp_e2e
