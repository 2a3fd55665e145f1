// How kesp finds its terminal's own device, for the lock that makes a
// second kesp a guest, where /dev is not what it usually is: kesp started in
// a mount namespace of its own, whose /dev is a private one or whose
// /dev/pts is another devpts instance. Decoys there that are locked already
// are devices that are not kesp's terminal but pass a weaker check; kesp
// must pass them over and stay the owner, its quiet modes in force. With
// /proc hidden too, no description of the device can be opened, and the
// lock is set on a standard descriptor that kesp shares with the shell;
// with the device nowhere in view, nothing is locked and kesp is the owner.
//
// A mount namespace needs root; elsewhere the tests are skipped, saying so.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "case_name.h"
#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

// Opens path and takes a lock of the open file description, as a kesp that
// holds its terminal does; the descriptor is left open through exec, so the
// lock stays while kesp runs.
void hold_locked(const char* path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) _exit(112);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) _exit(113);
}

// A private /dev (a tmpfs) in which the terminal is found only by the scan
// of /dev: there is no /dev/pts. Beside the terminal's own node stand two
// nodes of /dev/tty, created before and after it so that whichever order
// the scan reads them in, one comes first; both are locked. They are kesp's
// controlling terminal too, but by another device number.
void private_dev_with_locked_tty_nodes() {
  struct stat terminal;
  if (fstat(0, &terminal) != 0) _exit(115);
  enter_private_mounts();
  if (mount("none", "/dev", "tmpfs", 0, "mode=0755") != 0) _exit(116);
  make_node("/dev/a-tty", makedev(5, 0));
  make_node("/dev/terminal", terminal.st_rdev);
  make_node("/dev/tty", makedev(5, 0));
  make_node("/dev/null", makedev(1, 3));
  hold_locked("/dev/a-tty");
  hold_locked("/dev/tty");
}

// A fresh devpts instance over /dev/pts, holding a pseudo-terminal of the
// same number as kesp's own: /dev/pts/N names a device with the right
// device number that is another terminal, of no session of kesp's. It is
// locked; its name is given.
std::string locked_decoy_in_other_devpts() {
  struct stat terminal;
  if (fstat(0, &terminal) != 0) _exit(115);
  const unsigned index = (major(terminal.st_rdev) - 136) * 256 + minor(terminal.st_rdev);
  enter_private_mounts();
  if (mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0) _exit(116);
  int master = -1;
  for (unsigned opened = 0; opened <= index; ++opened) {
    // Each open takes the lowest free number; the ones below index stay
    // open, so that the next open goes on counting.
    master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
    if (master < 0) _exit(117);
  }
  unsigned got = 0;
  int unlock = 0;
  if (ioctl(master, TIOCGPTN, &got) != 0 || got != index) _exit(118);
  if (ioctl(master, TIOCSPTLCK, &unlock) != 0) _exit(119);
  const std::string decoy = "/dev/pts/" + std::to_string(index);
  hold_locked(decoy.c_str());
  return decoy;
}

void other_devpts_with_locked_decoy() {
  locked_decoy_in_other_devpts();
}

// The decoy is standard input too, and with /proc hidden no descriptor can
// be opened anew: the device is the one standard descriptor that is the
// controlling terminal, shared with the shell. The decoy, first of the
// three and of the right device number, is not.
void decoy_on_standard_input_and_no_proc() {
  const std::string decoy = locked_decoy_in_other_devpts();
  const int fd = open(decoy.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0 || dup2(fd, 0) != 0) _exit(121);
  hide_proc();
}

// The terminal's device nowhere: neither in /dev nor among the standard
// descriptors (the case redirects them all). Nothing is locked, and kesp
// holds the terminal all the same.
void no_device_in_view() {
  enter_private_mounts();
  private_dev_without_terminal_names(true);
}

struct PrivateDevCase {
  const char* name;
  void (*setup)();
  // Standard input, output and error away from the terminal.
  bool redirected;
};

void PrintTo(const PrivateDevCase& test, std::ostream* out) {
  *out << test.name;
}

bool may_make_mount_namespace() {
  return geteuid() == 0 && can_make_mount_namespace();
}

const char kNoNamespace[] = "no mount namespace can be made here (it needs root)";

class PrivateDevTest : public testing::TestWithParam<PrivateDevCase> {};

TEST_P(PrivateDevTest, TheDecoysArePassedOverKespOwnsTheTerminal) {
  if (!may_make_mount_namespace()) GTEST_SKIP() << kNoNamespace;
  const PrivateDevCase& test = GetParam();
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"-2", "x"});
  options.child_setup = test.setup;
  if (test.redirected) {
    options.stdin_path = "/dev/null";
    options.stdout_to = Output::File;
    options.stderr_path = "errors.txt";
  }
  Session kesp;
  ASSERT_TRUE(test.redirected ? kesp.start(options)
                              : kesp.start_showing(options, "Holding for 00:00:02 x"))
      << kesp.error();
  const struct termios before = kesp.modes_at_start();
  EXPECT_TRUE(wait_for_quiet(kesp, Milliseconds(test.redirected ? 2000 : 1000)))
      << "kesp took itself for a guest";
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(5000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_TRUE(terminal_has_modes(kesp, before));
}

INSTANTIATE_TEST_SUITE_P(Namespaces, PrivateDevTest,
                         testing::Values(PrivateDevCase{"ScannedDevWithTtyNodes",
                                                        private_dev_with_locked_tty_nodes, false},
                                         PrivateDevCase{"OtherDevptsInstance",
                                                        other_devpts_with_locked_decoy, false},
                                         PrivateDevCase{"DecoyOnStandardInput",
                                                        decoy_on_standard_input_and_no_proc, false},
                                         PrivateDevCase{"NoDeviceInView", no_device_in_view, true}),
                         CaseName());

// ---------------------------------------------------------------------------
// The device shared: no description of it can be opened (no name in view,
// /proc hidden), so the lock is set on a standard descriptor that kesp
// shares with the shell, and only the lock of the process may be set there.

struct SharedDeviceCase {
  const char* name;
  // Standard input a read-only description of the terminal.
  bool read_only_input;
  std::string script;
};

void PrintTo(const SharedDeviceCase& test, std::ostream* out) {
  *out << test.name;
}

class SharedDeviceTest : public testing::TestWithParam<SharedDeviceCase> {};

// In the child: the sandbox in which no description of the device can be
// opened. Descriptor 3 is a description of the terminal that is not the
// shell's, as a kesp where the terminal has a name would open.
std::function<void()> shared_device_sandbox(bool read_only_input) {
  return [read_only_input] {
    const int other = open("/proc/self/fd/0", O_RDWR | O_NOCTTY);
    if (other < 0 || dup2(other, 3) != 3) _exit(121);
    if (read_only_input) {
      const int fd = open("/proc/self/fd/0", O_RDONLY | O_NOCTTY);
      if (fd < 0 || dup2(fd, 0) != 0) _exit(121);
    }
    enter_private_mounts();
    private_dev_without_terminal_names(true);
    hide_proc();
  };
}

// The scripts wait for a kesp started before (in the background, so that
// the script goes on) to hold the terminal. Each ends by itself only where
// every kesp that should hold the terminal does, and the one that should be
// a guest is; the modes are then those from before.
TEST_P(SharedDeviceTest, TheLockHoldsAndGoesWithKesp) {
  if (!may_make_mount_namespace()) GTEST_SKIP() << kNoNamespace;
  const SharedDeviceCase& test = GetParam();
  ScratchDir dir;
  SessionOptions options = command_options(dir, {"/bin/sh", "-c", test.script});
  options.child_setup = shared_device_sandbox(test.read_only_input);
  Session shell;
  ASSERT_TRUE(shell.start(options)) << shell.error();
  ASSERT_TRUE(shell.wait_exit(Milliseconds(12000))) << shell.screen_text();
  EXPECT_EQ(shell.exit_code(), 0) << shell.describe_status() << "\n" << shell.screen_text();
  struct termios after;
  ASSERT_TRUE(shell.terminal_modes(&after));
  EXPECT_TRUE(same_modes(shell.modes_at_start(), after))
      << describe_mode_difference(shell.modes_at_start(), after);
}

INSTANTIATE_TEST_SUITE_P(
    Sharers, SharedDeviceTest,
    testing::Values(
        // A write lock cannot be set through a read-only descriptor: the
        // first kesp locks through its standard error, and the second, which
        // starts while the first holds the terminal and ends after it, is a
        // guest and never gives back the first one's quiet modes.
        SharedDeviceCase{"ReadOnlyInput", true,
                         std::string("\"$K\" -2 | { ") + kScriptUntilHeld + "\"$K\" -4; }"},
        // A kesp killed outright releases nothing itself: its lock must go
        // with its process, not stay on the description the shell keeps,
        // which would make a later kesp on a description of its own a guest.
        SharedDeviceCase{
            "KilledHolder", false,
            std::string("saved=$(stty -g); \"$K\" -9 first & ") + kScriptUntilHeld +
                "kill -KILL $!; wait; stty \"$saved\"; \"$K\" -2 second <&3 >&3 2>&3 & " +
                kScriptUntilHeld + "wait $!"}),
    CaseName());

// /proc hidden leaves the holder no list of the processes of its group to
// tell the Escape to one by one: it tells the whole group instead.
TEST(SharedDeviceEscapeTest, OneEscapeEndsBothKespsOfAPipeline) {
  if (!may_make_mount_namespace()) GTEST_SKIP() << kNoNamespace;
  ScratchDir dir;
  SessionOptions options = command_options(dir, {"/bin/sh", "-c", "\"$K\" -6 A | \"$K\" -6 B"});
  options.child_setup = shared_device_sandbox(false);
  Session shell;
  ASSERT_TRUE(shell.start(options)) << shell.error();
  std::vector<pid_t> kesps;
  ASSERT_TRUE(shell.wait_until(
      [&] {
        kesps = children(shell.pid());
        return kesps.size() == 2 && kesp_waiting(kesps[0]) && kesp_waiting(kesps[1]);
      },
      Milliseconds(3000)));
  ASSERT_TRUE(wait_for_quiet(shell, Milliseconds(1500))) << "neither kesp holds the terminal";
  ASSERT_TRUE(shell.send("\x1b"));
  ASSERT_TRUE(shell.wait_exit(Milliseconds(3000))) << "a kesp was not told of the Escape";
  EXPECT_EQ(shell.exit_code(), 1) << shell.describe_status();
}

}  // namespace
}  // namespace kesp_e2e
