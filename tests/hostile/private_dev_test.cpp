// How kesp finds its terminal's own device, for the lock that makes a
// second kesp a guest, where /dev is not what it usually is: kesp started in
// a mount namespace of its own, whose /dev is a private one or whose
// /dev/pts is another devpts instance. Decoys there that are locked already
// are devices that are not kesp's terminal but pass a weaker check; kesp
// must pass them over and stay the owner, its quiet modes in force.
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

// Whether this process may make a mount namespace: tried in a child.
bool can_make_mount_namespace() {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In the child before exec. The namespace's mounts are made private first,
// so that nothing mounted here is seen outside it.
void enter_private_mounts() {
  if (unshare(CLONE_NEWNS) != 0) _exit(110);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(111);
}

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

void make_node(const char* path, dev_t device) {
  if (mknod(path, S_IFCHR | 0666, device) != 0) _exit(114);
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
// locked.
void other_devpts_with_locked_decoy() {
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
}

struct PrivateDevCase {
  const char* name;
  void (*setup)();
};

void PrintTo(const PrivateDevCase& test, std::ostream* out) {
  *out << test.name;
}

class PrivateDevTest : public testing::TestWithParam<PrivateDevCase> {};

TEST_P(PrivateDevTest, TheDecoysArePassedOverKespOwnsTheTerminal) {
  if (geteuid() != 0 || !can_make_mount_namespace()) {
    GTEST_SKIP() << "no mount namespace can be made here (it needs root)";
  }
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"-2", "x"});
  options.child_setup = GetParam().setup;
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(options, "Holding for 00:00:02 x")) << kesp.error();
  const struct termios before = kesp.modes_at_start();
  EXPECT_TRUE(wait_for_quiet(kesp, Milliseconds(1000))) << "kesp took itself for a guest";
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(5000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_TRUE(terminal_has_modes(kesp, before));
}

INSTANTIATE_TEST_SUITE_P(
    Namespaces, PrivateDevTest,
    testing::Values(PrivateDevCase{"ScannedDevWithTtyNodes", private_dev_with_locked_tty_nodes},
                    PrivateDevCase{"OtherDevptsInstance", other_devpts_with_locked_decoy}),
    CaseName());

}  // namespace
}  // namespace kesp_e2e
