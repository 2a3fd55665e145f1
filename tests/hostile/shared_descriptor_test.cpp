// The terminal where it has no name in view (a mount namespace whose /dev
// holds neither /dev/tty nor /dev/pts), beside another reader of the
// terminal in kesp's own process group. Where /proc leads to the terminal,
// kesp reads it through a description of its own, non-blocking, and the
// other reader's blocking reads keep waiting for a key. Where /proc is
// hidden too, kesp reads the standard descriptor it shares with the shell,
// blocking: when the other reader takes the bytes that poll announced,
// kesp's read gives nothing at once, and the countdown and the keys go on.
//
// A mount namespace needs root, and taking bytes ahead of kesp needs strace
// (it holds back kesp's reads); elsewhere the tests are skipped, saying so.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const char kReaderFile[] = "reader.txt";

bool may_make_mount_namespace() {
  return geteuid() == 0 && can_make_mount_namespace();
}

void enter_sandbox(bool proc_hidden) {
  enter_private_mounts();
  private_dev_without_terminal_names(false);
  if (proc_hidden) hide_proc();
}

// The reader keeps only the standard descriptors: the harness's own, which
// exec would have closed, would hold up its start.
// True in the reader, false in the session's child.
bool forked_reader() {
  if (fork() != 0) return false;
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  return true;
}

// In the session's child, forked before exec: a reader that shares the
// terminal's standard descriptor and kesp's process group. Once kesp's
// quiet modes are in force it makes one blocking read and writes the count
// it got to kReaderFile; the hang-up at the end of the session ends it.
void start_blocking_reader() {
  if (!forked_reader()) return;
  struct termios modes;
  const struct timespec pause = {0, 10 * 1000 * 1000};
  while (tcgetattr(STDIN_FILENO, &modes) == 0 && (modes.c_lflag & ICANON) != 0) {
    nanosleep(&pause, nullptr);
  }
  char bytes[64];
  const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
  write_file(kReaderFile, std::to_string(got));
  _exit(0);
}

// The same, but it reads only when the test sends it SIGUSR1, once kesp has
// seen the bytes: it takes what the terminal holds, writes it to
// kReaderFile and ends.
void start_reader_on_signal() {
  if (!forked_reader()) return;
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGUSR1);
  sigprocmask(SIG_BLOCK, &wanted, nullptr);
  int signal_number = 0;
  if (sigwait(&wanted, &signal_number) != 0) _exit(1);
  char bytes[64];
  const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
  write_file(kReaderFile, std::string(bytes, got > 0 ? static_cast<size_t>(got) : 0));
  _exit(0);
}

void expect_modes_as_found(const Session& kesp) {
  struct termios after;
  ASSERT_TRUE(kesp.terminal_modes(&after));
  EXPECT_TRUE(same_modes(after, kesp.modes_at_start()))
      << describe_mode_difference(kesp.modes_at_start(), after);
}

// ---------------------------------------------------------------------------
// /proc in view: the standard descriptor opened anew through /proc/self/fd.

// A read that gives nothing at once (VMIN 0), which kesp needs only on a
// descriptor it shares, would end the other reader's input.
TEST(OwnDescriptionTest, AnotherBlockingReaderStillWaitsForAKey) {
  if (!may_make_mount_namespace()) GTEST_SKIP() << "no mount namespace here (it needs root)";
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"-3", "x"});
  options.child_setup = [] {
    enter_sandbox(false);
    start_blocking_reader();
  };
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(options, "Holding for 00:00:03 x")) << kesp.error();
  pid_t reader = 0;
  const std::string reader_file = dir.file(kReaderFile);
  ASSERT_TRUE(kesp.wait_until(
      [&] {
        const std::vector<pid_t> below = children(kesp.pid());
        reader = below.empty() ? 0 : below.front();
        return file_exists(reader_file) ||
               (reader != 0 && blocked_in_system_call(reader, SYS_read));
      },
      Milliseconds(2000)))
      << "the reader neither read nor waited";
  std::string got;
  EXPECT_FALSE(read_file(reader_file, &got)) << "the reader's read gave " << got << " at once";
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(5000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  expect_modes_as_found(kesp);
}

// ---------------------------------------------------------------------------
// /proc hidden too: kesp reads the shared standard descriptor. strace holds
// each of kesp's reads back, and while kesp waits so for bytes that poll
// announced, the other reader takes them.

struct TakenCase {
  const char* name;
  // Before the bytes are taken, the modes set again with a read that waits
  // for a byte (VMIN 1), the rest as kesp set them, as a program that took
  // the foreground and handed it back may leave them.
  bool waiting_read_set;
};

void PrintTo(const TakenCase& test, std::ostream* out) {
  *out << test.name;
}

class TakenBytesTest : public testing::TestWithParam<TakenCase> {};

bool terminal_minimum_is(const Session& kesp, cc_t minimum) {
  struct termios modes;
  return kesp.terminal_modes(&modes) && modes.c_cc[VMIN] == minimum;
}

TEST_P(TakenBytesTest, TheCountdownGoesOnAndTheEscapeStillEndsIt) {
  if (!may_make_mount_namespace()) GTEST_SKIP() << "no mount namespace here (it needs root)";
  if (system("strace -qq -o /dev/null /bin/true > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot trace here, so kesp's reads cannot be held back";
  }
  ScratchDir dir;
  SessionOptions options = command_options(dir, {"/bin/sh", "-c",
                                                 "exec strace -qq -o /dev/null -e trace=read "
                                                 "-e inject=read:delay_enter=400ms \"$K\" -6 x"});
  options.child_setup = [] {
    enter_sandbox(true);
    start_reader_on_signal();
  };
  Session kesp;
  // Each library kesp loads is read under strace too.
  ASSERT_TRUE(kesp.start_showing(options, "Holding for 00:00:06 x", Milliseconds(6000)))
      << kesp.error();
  ASSERT_TRUE(wait_for_quiet(kesp, Milliseconds(1500))) << "kesp took itself for a guest";
  if (GetParam().waiting_read_set) {
    struct termios modes;
    ASSERT_TRUE(kesp.terminal_modes(&modes));
    modes.c_cc[VMIN] = 1;
    ASSERT_EQ(tcsetattr(kesp.slave_fd(), TCSANOW, &modes), 0);
    EXPECT_TRUE(kesp.wait_until([&] { return terminal_minimum_is(kesp, 0); }, Milliseconds(2500)))
        << "kesp left a read that waits for a byte on the descriptor it shares";
  }
  const std::vector<pid_t> below = children(kesp.pid());
  ASSERT_EQ(below.size(), 2u) << "the reader and kesp, under strace";
  const pid_t reader = below.front();
  const pid_t kesp_pid = below.back();
  ASSERT_TRUE(kesp.send("z"));
  ASSERT_TRUE(kesp.wait_until([&] { return blocked_in_system_call(kesp_pid, SYS_read); },
                              Milliseconds(2000)))
      << "kesp never read the byte poll announced";
  ASSERT_EQ(kill(reader, SIGUSR1), 0);
  std::string taken;
  ASSERT_TRUE(
      kesp.wait_until([&] { return read_file(dir.file(kReaderFile), &taken); }, Milliseconds(2000)))
      << "the other reader never read";
  ASSERT_EQ(taken, "z") << "kesp took the byte before the other reader";
  const size_t shown = time_texts(kesp.raw_output()).size();
  EXPECT_TRUE(kesp.wait_until([&] { return time_texts(kesp.raw_output()).size() > shown; },
                              Milliseconds(2500)))
      << "the countdown stands still: kesp waits in a read for the next key";
  ASSERT_TRUE(kesp.send("\x1b"));
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(8000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 1) << "the Escape was not read: " << kesp.describe_status();
  expect_modes_as_found(kesp);
}

INSTANTIATE_TEST_SUITE_P(Modes, TakenBytesTest,
                         testing::Values(TakenCase{"AsKespSetThem", false},
                                         TakenCase{"WaitingReadSetMeanwhile", true}),
                         CaseName());

}  // namespace
}  // namespace kesp_e2e
