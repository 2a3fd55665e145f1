// The terminal where /dev/tty cannot be had, as in a sandbox, a container or
// a chroot: opening /dev/tty fails (strace makes it fail) while a standard
// descriptor is the controlling terminal, and /dev/pts is out of view in a
// mount namespace of its own, so that the terminal's device has no name. The
// keys still reach kesp, nothing is echoed, and the lock still makes a
// second kesp a guest. Cases the machine cannot set up (no strace that can
// trace, no mount namespace) are skipped, saying why.

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>

#include <ostream>
#include <string>
#include <vector>

#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(4000);
const Milliseconds kExitDeadline(10000);

bool terminal_quiet(const Session& session) {
  struct termios modes;
  return session.terminal_modes(&modes) && quiet(modes);
}

bool shell_succeeds(const char* command) {
  return system(command) == 0;
}

void expect_modes_as_found(const Session& kesp) {
  struct termios after;
  ASSERT_TRUE(kesp.terminal_modes(&after));
  EXPECT_TRUE(same_modes(after, kesp.modes_at_start()))
      << describe_mode_difference(kesp.modes_at_start(), after);
}

// ---------------------------------------------------------------------------
// /dev/tty refused; the terminal on one standard descriptor.

struct RefusedCase {
  const char* name;
  const char* error;  // what opening /dev/tty fails with
  int terminal_fd;    // the one standard descriptor left on the terminal
  // Its reopening refused too, through /proc/self/fd and by its name: kesp
  // reads the descriptor it shares with the shell.
  bool shared;
};

void PrintTo(const RefusedCase& test, std::ostream* out) {
  *out << test.name;
}

class TtyRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(TtyRefusedTest, EscapeStillEndsTheWait) {
  const RefusedCase& test = GetParam();
  if (!shell_succeeds("strace -qq -o /dev/null /bin/true > /dev/null 2>&1")) {
    GTEST_SKIP() << "strace cannot trace here, so /dev/tty cannot be made to fail";
  }
  ScratchDir dir;
  SessionOptions options;
  options.binary = "/bin/sh";
  const std::string reopening = test.shared ? " -P /proc/self/fd/0 -P \"$(tty)\"" : "";
  options.args = {"-c", std::string("exec strace -f -qq -o /dev/null -e trace=openat ") +
                            "-e inject=openat:error=" + test.error + " -P /dev/tty" + reopening +
                            " \"$K\" -6 x"};
  // LeakSanitizer cannot work under a tracer.
  options.env = {std::string("K=") + kesp_binary(), kNoLeakCheck};
  options.working_dir = dir.path();
  if (test.terminal_fd != 0) options.stdin_path = "/dev/null";
  if (test.terminal_fd != 1) options.stdout_to = Output::File;
  if (test.terminal_fd != 2) options.stderr_path = "errors.txt";
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  pid_t child = 0;
  ASSERT_TRUE(kesp.wait_until(
      [&] {
        const std::vector<pid_t> below = children(kesp.pid());
        child = below.empty() ? 0 : below.front();
        return child != 0 && kesp_waiting(child);
      },
      kStartDeadline));
  EXPECT_TRUE(kesp.wait_until([&] { return terminal_quiet(kesp); }, Milliseconds(1500)))
      << "the echo is still on";
  ASSERT_TRUE(kesp.send("z"));
  ASSERT_TRUE(kesp.send("\x1b"));
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline));
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
  EXPECT_LT(kesp.run_time().count(), 5000);
  EXPECT_EQ(kesp.raw_output().find_first_of("z^"), std::string::npos)
      << "echoed: " << escaped(kesp.raw_output());
  expect_modes_as_found(kesp);
}

INSTANTIATE_TEST_SUITE_P(Errors, TtyRefusedTest,
                         testing::Values(RefusedCase{"NoDeviceInputTerminal", "ENXIO", 0, false},
                                         RefusedCase{"NoAccessOutputTerminal", "EACCES", 1, false},
                                         RefusedCase{"NoNodeErrorTerminal", "ENOENT", 2, false},
                                         RefusedCase{"SharedInputTerminal", "ENXIO", 0, true}),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// /dev/pts out of view: the device has no name, and is locked all the same.

// Runs a kesp where no devpts is mounted: "out_of_view DURATION".
const char kOutOfView[] =
    "out_of_view() { unshare -m sh -c "
    "'while mountpoint -q /dev/pts; do umount -l /dev/pts; done; exec \"$K\" \"$1\"' sh \"$1\"; "
    "}; "
    // Polls until the kesp started first has made the terminal quiet.
    "until_quiet() { until stty -a < /dev/tty | grep -q -- -icanon; do sleep 0.05; done; }; ";

struct OutOfViewCase {
  const char* name;
  std::string line;  // after kOutOfView
};

void PrintTo(const OutOfViewCase& test, std::ostream* out) {
  *out << test.name;
}

class PtsOutOfViewTest : public testing::TestWithParam<OutOfViewCase> {};

// Whichever starts first holds the terminal, and the one that starts second
// and ends last, a guest, never gives back the first one's quiet modes.
TEST_P(PtsOutOfViewTest, SecondKespIsAGuest) {
  if (!shell_succeeds("unshare -m sh -c 'umount -l /dev/pts' > /dev/null 2>&1")) {
    GTEST_SKIP() << "no mount namespace here in which /dev/pts can be unmounted";
  }
  ScratchDir dir;
  SessionOptions options;
  options.binary = "/bin/sh";
  options.args = {"-c", kOutOfView + GetParam().line};
  options.working_dir = dir.path();
  options.env = {std::string("K=") + kesp_binary()};
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status() << "\n" << kesp.screen_text();
  expect_modes_as_found(kesp);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, PtsOutOfViewTest,
    testing::Values(
        OutOfViewCase{"OutOfViewSecond", "\"$K\" -2 | { until_quiet; out_of_view -4; }"},
        OutOfViewCase{"OutOfViewFirst", "out_of_view -2 | { until_quiet; \"$K\" -4; }"}),
    [](const testing::TestParamInfo<OutOfViewCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Only the locks of the process: a log that leads to the terminal is never
// opened, since closing it would drop the lock.

struct LinkedLogCase {
  const char* name;
  const char* target;  // of KESP.LOG, as the shell gives it
};

void PrintTo(const LinkedLogCase& test, std::ostream* out) {
  *out << test.name;
}

class LogOnTheTerminalTest : public testing::TestWithParam<LinkedLogCase> {};

// The first kesp reads the log (it names today's weekday) before it shows
// its first second, which the second kesp waits for on the pipe.
TEST_P(LogOnTheTerminalTest, KeepsTheProcessLock) {
  ScratchDir dir;
  SessionOptions options;
  options.binary = "/bin/sh";
  options.args = {"-c", std::string("ln -s ") + GetParam().target +
                            " KESP.LOG && \"$P\" \"$K\" -2 \"$DAY\" first | "
                            "{ head -c 4 > /dev/null; \"$P\" \"$K\" -4 second; }"};
  options.working_dir = dir.path();
  options.env = {std::string("K=") + kesp_binary(), std::string("P=") + KESP_PROCESS_LOCKS_ONLY,
                 "DAY=" + weekday_name(today_weekday())};
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_TRUE(kesp.exited()) << kesp.describe_status() << "\n" << kesp.screen_text();
  expect_modes_as_found(kesp);
}

INSTANTIATE_TEST_SUITE_P(Targets, LogOnTheTerminalTest,
                         testing::Values(LinkedLogCase{"StandardError", "/dev/stderr"},
                                         LinkedLogCase{"TerminalName", "\"$(tty)\""}),
                         [](const testing::TestParamInfo<LinkedLogCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kesp_e2e
