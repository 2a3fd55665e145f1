// Who holds the terminal, against the real binary: the foreground taken away
// and handed back with no signal at all, two kesps on one terminal, a kesp
// whose standard output is another kesp's terminal, standard descriptors
// that kesp found closed, and the foreground flipped back and forth while
// signals and keys come in bursts.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "expected_output.h"
#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(3000);
const Milliseconds kExitDeadline(8000);
// What a person would still take as at once: the terminal is quiet again
// this soon after kesp has the foreground back with a signal, or as a guest.
const Milliseconds kQuietAgain(300);
// Handed back with no signal, the terminal is noticed at the owner's next
// wake-up, which comes once a second, and made quiet again then.
const Milliseconds kQuietAgainSilently(1300);

bool terminal_quiet(const Session& session) {
  struct termios modes;
  return session.terminal_modes(&modes) && quiet(modes);
}

Milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Has the shell move the foreground (SIGUSR2, which sends kesp nothing) and
// waits until the group has it. The terminal is not read meanwhile, which a
// wait of this length never fills.
bool flip_foreground_to(Session& kesp, pid_t group) {
  if (kill(kesp.pid(), SIGUSR2) != 0) return false;
  const Clock::time_point end = Clock::now() + Milliseconds(1000);
  while (foreground_group(kesp) != group) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A job of kesp's own for seconds (under a minute) seconds, started in front
// and holding the terminal; 0 after a failure reported to the test.
pid_t start_quiet_job(Session& kesp, const ScratchDir& dir, int seconds) {
  char shown[32];
  snprintf(shown, sizeof shown, "Holding for 00:00:%02d", seconds);
  const pid_t job = start_job(kesp, dir, {"-" + std::to_string(seconds), "x"}, shown);
  if (testing::Test::HasFailure()) return 0;
  EXPECT_TRUE(kesp.wait_until([&] { return terminal_quiet(kesp); }, Milliseconds(1000)));
  return testing::Test::HasFailure() ? 0 : job;
}

// ---------------------------------------------------------------------------
// The foreground regained with no signal.

class ForegroundRegainedTest : public testing::TestWithParam<int> {};

// A job-control parent (or a debugger) takes the foreground just after a
// second was drawn, so that the whole gap may lie within one wait, turns echo
// and line input back on, and hands the foreground back with tcsetpgrp
// alone. kesp must notice at its next wake-up and make the terminal quiet
// again.
TEST_P(ForegroundRegainedTest, TerminalQuietAgainSoonAfterTheHandBack) {
  const Milliseconds gap(GetParam());
  ScratchDir dir;
  Session kesp;
  const pid_t job = start_quiet_job(kesp, dir, 4);
  if (job == 0) return;
  const struct termios before = kesp.modes_at_start();
  ASSERT_TRUE(kesp.wait_for_text("00:00:03", Milliseconds(2000))) << kesp.screen_text();

  ASSERT_TRUE(flip_foreground_to(kesp, kesp.pid())) << "the shell did not take the terminal";
  const Clock::time_point taken_at = Clock::now();
  ASSERT_EQ(tcsetattr(kesp.slave_fd(), TCSANOW, &before), 0);
  // The case's gap, a fixed time: how long the parent keeps the front.
  kesp.pump(gap - since(taken_at));
  ASSERT_TRUE(flip_foreground_to(kesp, job)) << "the shell did not hand the terminal back";
  const Clock::time_point handed_back = Clock::now();
  EXPECT_TRUE(kesp.wait_until([&] { return terminal_quiet(kesp); }, kQuietAgainSilently))
      << "not quiet " << kQuietAgainSilently.count() << " ms after the hand-back";
  printf("foreground away for %lld ms: quiet again after %lld ms\n",
         static_cast<long long>(gap.count()), static_cast<long long>(since(handed_back).count()));

  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(time_texts(kesp.raw_output()), countdown_times(4)) << escaped(kesp.raw_output());
  expect_restored_and_logged(kesp, before, dir.file("KESP.LOG"));
}

INSTANTIATE_TEST_SUITE_P(Gaps, ForegroundRegainedTest, testing::Values(400, 1600),
                         [](const testing::TestParamInfo<int>& info) {
                           return "AwayFor" + std::to_string(info.param) + "ms";
                         });

struct UndoneCase {
  const char* name;
  tcflag_t local_on;  // turned back on in c_lflag
  tcflag_t input_on;  // turned back on in c_iflag
};

void PrintTo(const UndoneCase& test, std::ostream* out) {
  *out << test.name;
}

class PartlyUndoneTest : public testing::TestWithParam<UndoneCase> {};

// The parent that took the front undoes only part of kesp's quiet modes
// before it hands the front back: kesp sees that they are not in force, sets
// them again, and at its end gives back the modes from before it began, not
// those the parent left.
TEST_P(PartlyUndoneTest, QuietAgainAndTheFirstModesBackAtTheEnd) {
  const UndoneCase& test = GetParam();
  ScratchDir dir;
  Session kesp;
  const pid_t job = start_quiet_job(kesp, dir, 3);
  if (job == 0) return;
  const struct termios before = kesp.modes_at_start();

  ASSERT_TRUE(flip_foreground_to(kesp, kesp.pid())) << "the shell did not take the terminal";
  struct termios theirs;
  ASSERT_TRUE(kesp.terminal_modes(&theirs));
  theirs.c_lflag |= test.local_on;
  theirs.c_iflag |= test.input_on;
  ASSERT_EQ(tcsetattr(kesp.slave_fd(), TCSANOW, &theirs), 0);
  ASSERT_TRUE(flip_foreground_to(kesp, job)) << "the shell did not hand the terminal back";
  EXPECT_TRUE(kesp.wait_until(
      [&] {
        struct termios now;
        return kesp.terminal_modes(&now) && quiet(now) && (now.c_iflag & IXON) == 0;
      },
      kQuietAgainSilently))
      << "not quiet " << kQuietAgainSilently.count() << " ms after the hand-back";

  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  expect_restored_and_logged(kesp, before, dir.file("KESP.LOG"));
}

INSTANTIATE_TEST_SUITE_P(HandBacks, PartlyUndoneTest,
                         testing::Values(UndoneCase{"EchoAndLineInput", ECHO | ICANON, 0},
                                         UndoneCase{"EchoOnly", ECHO, 0},
                                         UndoneCase{"FlowControlOnly", 0, IXON}),
                         CaseName());

// A job-control parent takes the front with tcsetpgrp alone and sets modes
// of its own; kesp runs out while it is away. The modes in force are then
// the parent's, and they stay: kesp gives its saved ones back only where it
// has the front.
TEST(AwayAtTheEndTest, TheModesOfWhoeverHasTheFrontStay) {
  ScratchDir dir;
  Session kesp;
  const pid_t job = start_quiet_job(kesp, dir, 2);
  if (job == 0) return;
  const struct termios before = kesp.modes_at_start();
  ASSERT_TRUE(flip_foreground_to(kesp, kesp.pid())) << "the shell did not take the terminal";
  struct termios theirs = before;
  theirs.c_lflag &= static_cast<tcflag_t>(~ECHOCTL);
  theirs.c_cc[VKILL] = 0x0b;
  ASSERT_EQ(tcsetattr(kesp.slave_fd(), TCSANOW, &theirs), 0);
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_NE(job, 0);
  EXPECT_TRUE(terminal_has_modes(kesp, theirs));
}

// The terminal stops taking output while kesp, the owner, draws a full
// screen whose text goes to a file: kesp waits to send its next control
// sequence. Once the front has gone to another process group, the sequence
// is no longer kesp's to send: it is dropped, and the countdown goes on to
// its end while the terminal still takes nothing.
TEST(StalledTerminalTest, LosingTheForegroundLetsTheCountdownGoOn) {
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"3", "x"});
  options.stdout_to = Output::File;
  options.child_setup = [] {
    no_core_dumps();
    job_control_shell()();
  };
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  std::string text;
  ASSERT_TRUE(kesp.wait_until(
      [&] {
        return read_file(dir.file("stdout.txt"), &text) &&
               text.find("00:00:03") != std::string::npos;
      },
      kStartDeadline))
      << escaped(text);
  const pid_t job = foreground_group(kesp);
  ASSERT_NE(job, kesp.pid());
  // From here on the terminal is not read until the end. A fixed time, the
  // property itself: kesp's next second comes within it, and its draw is
  // held up, so nothing of it reaches the file.
  ASSERT_TRUE(kesp.fill_output());
  std::this_thread::sleep_for(Milliseconds(1200));
  ASSERT_TRUE(read_file(dir.file("stdout.txt"), &text));
  ASSERT_EQ(text.find("00:00:02"), std::string::npos)
      << "kesp drew on a terminal that took nothing\n"
      << escaped(text);
  ASSERT_TRUE(flip_foreground_to(kesp, kesp.pid())) << "the shell did not take the terminal";
  const Clock::time_point end = Clock::now() + Milliseconds(4000);
  while (
      !(read_file(dir.file("stdout.txt"), &text) && text.find(kBannerLine) != std::string::npos) &&
      Clock::now() < end) {
    std::this_thread::sleep_for(Milliseconds(20));
  }
  EXPECT_NE(text.find(kBannerLine), std::string::npos) << "the countdown did not go on\n"
                                                       << escaped(text);
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
}

// ---------------------------------------------------------------------------
// Two kesps, one terminal.

// The first kesp holds the terminal; a second one, started in the same
// process group once the first has drawn, is a guest for its whole run: its
// text shows where the cursor stands, but it neither clears the screen nor
// moves the cursor. The captions differ in length, so each kesp's moves have
// a column of their own.
TEST(GuestDrawTest, OnlyTheHolderClearsAndMovesTheCursor) {
  const std::string guest_caption(20, 'g');
  ScratchDir dir;
  const std::string script =
      "\"$K\" 3 h & until [ -e go ]; do sleep 0.01; done; \"$K\" 1 " + guest_caption + "; wait";
  Session shell;
  ASSERT_TRUE(shell.start_showing(command_options(dir, {"/bin/sh", "-c", script}), "00:00:03"))
      << shell.error();
  ASSERT_TRUE(write_file(dir.file("go"), ""));
  ASSERT_TRUE(shell.wait_exit(kExitDeadline)) << shell.screen_text();
  EXPECT_EQ(shell.exit_code(), 0) << shell.describe_status();

  const std::string& raw = shell.raw_output();
  ASSERT_NE(raw.find(guest_caption), std::string::npos) << "the guest never drew";
  // The holder's clear before and after its countdown, its three captions
  // on column 40 and its three times on column 36.
  EXPECT_EQ(count_of(raw, "\x1b[2J"), 2u) << escaped(raw);
  EXPECT_EQ(count_of(raw, "\x1b[14;40H"), 3u) << escaped(raw);
  EXPECT_EQ(count_of(raw, "\x1b[15;36H"), 3u) << escaped(raw);
  EXPECT_EQ(count_of(raw, "\x1b[14;30H"), 0u) << "the guest moved the cursor\n" << escaped(raw);
}

// A guest, stopped by itself while the holder runs on, has nothing to give
// back: the holder's quiet modes stay in force. Had the guest set the modes
// it never saved, the terminal would hold zeroes.
TEST(GuestStopTest, TheHoldersModesStayInForce) {
  ScratchDir dir;
  SessionOptions options = command_options(
      dir, {"/bin/sh", "-c",
            std::string("\"$K\" -4 holder | (") + kScriptUntilHeld + "exec \"$K\" -2 guest)"});
  options.child_setup = [] {
    no_core_dumps();
    job_control_shell()();
  };
  Session shell;
  ASSERT_TRUE(shell.start(options)) << shell.error();
  const struct termios before = shell.modes_at_start();
  ASSERT_TRUE(shell.wait_until([&] { return terminal_quiet(shell); }, kStartDeadline));
  const pid_t job = foreground_group(shell);
  std::vector<pid_t> kesps;
  ASSERT_TRUE(shell.wait_until(
      [&] {
        kesps = children(job);
        return kesps.size() == 2 && shell.raw_output().find("guest") != std::string::npos;
      },
      kStartDeadline))
      << shell.screen_text();
  const pid_t guest = kesps[1];
  ASSERT_EQ(kill(guest, SIGTSTP), 0);
  ASSERT_TRUE(wait_for_state(shell, guest, 'T', Milliseconds(2000))) << process_state(guest);
  struct termios stopped;
  ASSERT_TRUE(shell.terminal_modes(&stopped));
  EXPECT_TRUE(quiet(stopped)) << describe_mode_difference(before, stopped);
  EXPECT_EQ(stopped.c_cflag, before.c_cflag) << describe_mode_difference(before, stopped);
  ASSERT_EQ(kill(guest, SIGCONT), 0);
  ASSERT_TRUE(shell.wait_exit(kExitDeadline)) << shell.screen_text();
  EXPECT_EQ(shell.exit_code(), 0) << shell.describe_status();
  EXPECT_TRUE(terminal_has_modes(shell, before));
}

// A kesp whose standard output is another terminal (kesp </dev/null
// >/dev/pts/OTHER) locks only its own, the controlling one: a kesp started
// on OTHER after it still owns OTHER, goes quiet there and draws.
TEST(OtherTerminalTest, OutputToAnotherTerminalLeavesThatOneToItsOwnKesp) {
  ScratchDir own_dir;
  ScratchDir other_dir;
  Session own;
  ASSERT_TRUE(own.start(command_options(
      own_dir, {"/bin/sh", "-c", "until [ -e go ]; do sleep 0.01; done; exec \"$K\" 2 x"})))
      << own.error();
  char name[PATH_MAX];
  ASSERT_EQ(ttyname_r(own.slave_fd(), name, sizeof name), 0);

  SessionOptions other_options = kesp_options(other_dir, {"-3", "other"});
  other_options.stdin_path = "/dev/null";
  other_options.stdout_to = Output::File;
  other_options.stdout_path = name;
  Session other;
  ASSERT_TRUE(other.start(other_options)) << other.error();
  // Its text on the terminal it writes to: it has set up, lock and all.
  ASSERT_TRUE(own.wait_for_text("Holding for 00:00:03 other", kStartDeadline)) << own.screen_text();
  ASSERT_TRUE(write_file(own_dir.file("go"), ""));

  EXPECT_TRUE(own.wait_until([&] { return terminal_quiet(own); }, kStartDeadline))
      << "the kesp on its own terminal never went quiet";
  // Only the kesp of this terminal sends it control sequences: the other
  // one's go to its own terminal.
  EXPECT_TRUE(own.wait_until(
      [&] {
        return own.raw_output().find("\x1b[2J") != std::string::npos &&
               own.raw_output().find("\x1b[15;36H00:00:02") != std::string::npos;
      },
      kStartDeadline))
      << "the kesp on its own terminal did not draw\n"
      << escaped(own.raw_output());
  ASSERT_TRUE(own.wait_exit(kExitDeadline)) << own.screen_text();
  EXPECT_EQ(own.exit_code(), 0) << own.describe_status();
  ASSERT_TRUE(other.wait_exit(kExitDeadline));
  EXPECT_EQ(other.exit_code(), 0) << other.describe_status();
  expect_restored_and_logged(own, own.modes_at_start(), own_dir.file("KESP.LOG"));
}

// ---------------------------------------------------------------------------
// Standard descriptors found closed.

// A descriptor 0, 1 or 2 closed at start is /dev/null while kesp runs, so
// that neither the terminal nor the log file takes its number.
TEST(ClosedDescriptorTest, ReopenedOnDevNull) {
  for (const int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE(closed);
    ScratchDir dir;
    SessionOptions options = kesp_options(dir, {"-5"});
    options.child_setup = [closed] { close(closed); };
    Session kesp;
    ASSERT_TRUE(kesp.start(options)) << kesp.error();
    ASSERT_TRUE(kesp.wait_until([&] { return terminal_quiet(kesp); }, kStartDeadline))
        << "kesp never took the terminal";
    const std::string link =
        "/proc/" + std::to_string(kesp.pid()) + "/fd/" + std::to_string(closed);
    char target[PATH_MAX] = {};
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    EXPECT_EQ(std::string(target, length > 0 ? static_cast<size_t>(length) : 0), "/dev/null");
    ASSERT_TRUE(kesp.send_signal(SIGTERM));
    ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
    EXPECT_EQ(kesp.term_signal(), SIGTERM) << kesp.describe_status();
  }
}

// ---------------------------------------------------------------------------
// Everything at once.

// Round after round: the foreground flipped away and back many times in a
// row while keys flow and SIGCONT comes between the flips, with echo turned
// on now and then as a shell would; then a burst of SIGTSTP and SIGCONT that
// ends stopped, and fg; at last a burst of SIGTERM. kesp never stops by
// itself (a read or a mode change at the moment the foreground goes), each
// stop gives the modes back, each return takes them again, and SIGTERM ends
// it with the modes from before.
TEST(OwnershipStressTest, FlipsAndSignalBurstsNeverStopKespModesComeBack) {
  const int kRounds = 8;
  const int kFlipsPerRound = 40;
  ScratchDir dir;
  Session kesp;
  const pid_t job = start_quiet_job(kesp, dir, 30);
  if (job == 0) return;
  const pid_t shell = kesp.pid();
  const struct termios before = kesp.modes_at_start();

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int flip = 0; flip < kFlipsPerRound; ++flip) {
      ASSERT_TRUE(flip_foreground_to(kesp, shell));
      ASSERT_TRUE(kesp.send("ab"));
      if (flip % 8 == 0) {
        ASSERT_EQ(tcsetattr(kesp.slave_fd(), TCSANOW, &before), 0);
      }
      ASSERT_EQ(kill(job, SIGCONT), 0);
      ASSERT_TRUE(flip_foreground_to(kesp, job));
      ASSERT_EQ(kill(job, SIGCONT), 0);
      ASSERT_TRUE(kesp.send("cd"));
      ASSERT_NE(process_state(job), 'T') << "kesp stopped by itself, flip " << flip;
    }
    EXPECT_TRUE(kesp.wait_until([&] { return terminal_quiet(kesp); }, kQuietAgain))
        << "not quiet again after the flips";
    ASSERT_NE(process_state(job), 'T') << "kesp stopped by itself";

    for (int burst = 0; burst < 6; ++burst) {
      ASSERT_EQ(kill(job, SIGTSTP), 0);
      ASSERT_EQ(kill(job, SIGCONT), 0);
    }
    ASSERT_EQ(kill(job, SIGTSTP), 0);
    ASSERT_TRUE(wait_for_state(kesp, job, 'T', Milliseconds(2000))) << process_state(job);
    EXPECT_TRUE(terminal_has_modes(kesp, before));
    // The shell's fg.
    ASSERT_EQ(kill(shell, SIGUSR1), 0);
    EXPECT_TRUE(
        kesp.wait_until([&] { return process_state(job) != 'T' && foreground_group(kesp) == job; },
                        Milliseconds(1000)))
        << "fg did not bring kesp back";
    EXPECT_TRUE(kesp.wait_until([&] { return terminal_quiet(kesp); }, kQuietAgain))
        << "not quiet again after fg";
  }

  // Sent through a descriptor of the process: kesp ends at the first
  // SIGTERM, and once its shell has reaped it its number may be given to a
  // process of another test, which a kill of the number would then end.
  const int job_fd = static_cast<int>(syscall(SYS_pidfd_open, job, 0));
  ASSERT_GE(job_fd, 0) << "pidfd_open: " << strerror(errno);
  for (int burst = 0; burst < 4; ++burst) {
    syscall(SYS_pidfd_send_signal, job_fd, SIGTERM, nullptr, 0);
    syscall(SYS_pidfd_send_signal, job_fd, SIGCONT, nullptr, 0);
  }
  close(job_fd);
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.term_signal(), SIGTERM) << kesp.describe_status();
  EXPECT_TRUE(terminal_has_modes(kesp, before));
  EXPECT_EQ(kesp.raw_output().find(kBannerLine), std::string::npos);
  EXPECT_EQ(sanitizer_report(kesp.raw_output()), "");
}

// Whether a lock of the terminal's device can be had now: none while a kesp
// holds the terminal. The lock is taken on a description of the test's own
// and given up at once.
bool device_lock_free(const Session& kesp) {
  const std::string path = "/proc/self/fd/" + std::to_string(kesp.slave_fd());
  const int device = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (device < 0) return false;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool free = fcntl(device, F_OFD_SETLK, &lock) == 0;
  close(device);
  return free;
}

// A job-control parent takes the front with tcsetpgrp alone, stopping
// nothing: kesp, out of the front, gives up the lock at its next look, so
// that a kesp the parent runs in front meanwhile holds the terminal.
TEST(AwayTest, OutOfTheFrontKespHoldsNoLock) {
  ScratchDir dir;
  Session kesp;
  const pid_t job = start_quiet_job(kesp, dir, 4);
  if (job == 0) return;
  EXPECT_FALSE(device_lock_free(kesp)) << "the holder's lock was not seen";
  ASSERT_TRUE(flip_foreground_to(kesp, kesp.pid())) << "the shell did not take the terminal";
  EXPECT_TRUE(kesp.wait_until([&] { return device_lock_free(kesp); }, Milliseconds(2000)))
      << "kesp kept the lock out of the front";
  ASSERT_TRUE(flip_foreground_to(kesp, job)) << "the shell did not hand the terminal back";
  EXPECT_TRUE(kesp.wait_until([&] { return !device_lock_free(kesp); }, Milliseconds(2000)))
      << "the lock was not taken again in front";
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
}

// A setting changed while kesp is stopped (stty at the shell's prompt, then
// fg) is the user's: kesp saves the modes anew when it continues, and gives
// back the changed ones at its end.
TEST(ChangedWhileStoppedTest, TheChangedModesComeBackAtTheEnd) {
  ScratchDir dir;
  Session kesp;
  const pid_t job = start_quiet_job(kesp, dir, 3);
  if (job == 0) return;
  ASSERT_EQ(kill(job, SIGTSTP), 0);
  ASSERT_TRUE(wait_for_state(kesp, job, 'T', Milliseconds(2000))) << process_state(job);
  struct termios changed;
  ASSERT_TRUE(kesp.terminal_modes(&changed));
  changed.c_cc[VKILL] = 0x0b;
  ASSERT_EQ(tcsetattr(kesp.slave_fd(), TCSANOW, &changed), 0);
  ASSERT_EQ(kill(job, SIGCONT), 0);
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  struct termios after;
  ASSERT_TRUE(kesp.terminal_modes(&after));
  EXPECT_EQ(after.c_cc[VKILL], 0x0b) << describe_mode_difference(changed, after);
}

}  // namespace
}  // namespace kesp_e2e
