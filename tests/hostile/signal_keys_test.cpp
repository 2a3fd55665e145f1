// The signal keys that come as sequences (the kitty keyboard protocol, or
// modifyOtherKeys left on by another program), which kesp turns into the
// driver's signals itself: they go to the whole process group as the
// driver's do, a signal character switched off matches no key, and what was
// typed with a Ctrl+Z is dropped as the driver drops it.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kExitDeadline(6000);

// A child_setup: the terminal's modes changed by change, then kesp a job of
// a job-control shell, so that a stop really stops it.
std::function<void()> job_with_modes(std::function<void(struct termios*)> change) {
  return [change] {
    struct termios modes;
    if (tcgetattr(0, &modes) != 0) _exit(120);
    change(&modes);
    if (tcsetattr(0, TCSANOW, &modes) != 0) _exit(121);
    no_core_dumps();
    job_control_shell()();
  };
}

struct GroupSignalCase {
  const char* name;
  std::string typed;
  int signal_number;
};

void PrintTo(const GroupSignalCase& test, std::ostream* out) {
  *out << test.name;
}

class GroupSignalTest : public testing::TestWithParam<GroupSignalCase> {};

// Ctrl+C in a script: the driver signals the whole foreground group, the
// shell that runs the script among them, and the script ends with kesp. A
// key kesp turns into the signal must do the same, or the script goes on
// after a Ctrl+C meant to stop it. The byte the driver itself takes is the
// reference.
TEST_P(GroupSignalTest, TheScriptAroundKespEndsToo) {
  const GroupSignalCase& test = GetParam();
  ScratchDir dir;
  SessionOptions options = command_options(dir, {"/bin/sh", "-c", "\"$KESP\" -3 x; echo AFTER"});
  options.child_setup = no_core_dumps;
  Session shell;
  ASSERT_TRUE(shell.start_showing(options, "Holding for 00:00:03 x")) << shell.error();
  ASSERT_TRUE(shell.send(test.typed));
  ASSERT_TRUE(shell.wait_exit(kExitDeadline)) << shell.screen_text();
  EXPECT_TRUE(shell.signaled()) << shell.describe_status();
  EXPECT_EQ(shell.term_signal(), test.signal_number) << shell.describe_status();
  EXPECT_EQ(shell.raw_output().find("AFTER"), std::string::npos) << escaped(shell.raw_output());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GroupSignalTest,
    testing::Values(GroupSignalCase{"CtrlC", "\x03", SIGINT},
                    GroupSignalCase{"KittyCtrlC", "\x1b[99;5u", SIGINT},
                    GroupSignalCase{"ModifyOtherKeysCtrlC", "\x1b[27;5;99~", SIGINT},
                    GroupSignalCase{"KittyCtrlBackslash", "\x1b[92;5u", SIGQUIT}),
    CaseName());

struct SwitchedOffCase {
  const char* name;
  int control;  // VINTR, VQUIT or VSUSP
};

void PrintTo(const SwitchedOffCase& test, std::ostream* out) {
  *out << test.name;
}

class SwitchedOffCharacterTest : public testing::TestWithParam<SwitchedOffCase> {};

// stty quit undef (or intr, or susp) switches that signal character off; the
// terminal stores it as _POSIX_VDISABLE, which on Linux is 0, the character
// Ctrl+Space sends. The driver then sends no signal for it, and Ctrl+Space
// in the kitty form is a key like any other: the wait runs to its end.
TEST_P(SwitchedOffCharacterTest, CtrlSpaceSendsNoSignal) {
  const int control = GetParam().control;
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"-2", "x"});
  options.child_setup =
      job_with_modes([control](struct termios* modes) { modes->c_cc[control] = _POSIX_VDISABLE; });
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(options, "Holding for 00:00:02 x")) << kesp.error();
  const pid_t job = foreground_group(kesp);
  ASSERT_GT(job, 0);
  ASSERT_TRUE(kesp.send("\x1b[32;5u"));
  // A stop would leave the job stopped, and the deadline would pass.
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << process_state(job) << "\n" << kesp.screen_text();
  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
}

INSTANTIATE_TEST_SUITE_P(Keys, SwitchedOffCharacterTest,
                         testing::Values(SwitchedOffCase{"QuitUndefined", VQUIT},
                                         SwitchedOffCase{"InterruptUndefined", VINTR},
                                         SwitchedOffCase{"SuspendUndefined", VSUSP}),
                         CaseName());

struct TypedWithStopCase {
  const char* name;
  std::string ctrl_z;
  bool no_flush;  // NOFLSH set: the driver keeps what was typed
  int exit_code;  // 0: the Escape was dropped; 1: it cut the wait short
};

void PrintTo(const TypedWithStopCase& test, std::ostream* out) {
  *out << test.name;
}

class TypedWithStopTest : public testing::TestWithParam<TypedWithStopCase> {};

// Ctrl+Z and an Escape typed so fast that kesp reads them at once. The
// driver drops the input waiting to be read when it sends a stop (unless
// NOFLSH is set); kesp, which has read both, drops with it the rest of that
// read: after fg the wait runs to its end. With NOFLSH the Escape stays and
// cuts the wait short.
TEST_P(TypedWithStopTest, TheEscapeFollowsTheDriversRule) {
  const TypedWithStopCase& test = GetParam();
  const bool no_flush = test.no_flush;
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"-2", "x"});
  options.child_setup = job_with_modes([no_flush](struct termios* modes) {
    if (no_flush) modes->c_lflag |= NOFLSH;
  });
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(options, "Holding for 00:00:02 x")) << kesp.error();
  const pid_t job = foreground_group(kesp);
  ASSERT_GT(job, 0);
  ASSERT_TRUE(wait_for_quiet(kesp, Milliseconds(1000)));
  ASSERT_TRUE(kesp.send(test.ctrl_z + "\x1b"));
  ASSERT_TRUE(wait_for_state(kesp, job, 'T', Milliseconds(2000))) << process_state(job);
  // fg
  ASSERT_EQ(kill(kesp.pid(), SIGUSR1), 0);
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), test.exit_code) << kesp.describe_status();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypedWithStopTest,
    testing::Values(TypedWithStopCase{"KittyCtrlZ", "\x1b[122;5u", false, 0},
                    TypedWithStopCase{"ModifyOtherKeysCtrlZ", "\x1b[27;5;122~", false, 0},
                    TypedWithStopCase{"KittyCtrlZWithNoflsh", "\x1b[122;5u", true, 1}),
    CaseName());

}  // namespace
}  // namespace kesp_e2e
