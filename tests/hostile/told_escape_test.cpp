// The Escape that the kesp holding the terminal tells the other kesps of
// its process group, seen from the signals that carry it: SIGURG is an
// Escape only when it comes from kesp's own group and user while kesp is in
// the foreground, queued with the holder's mark or killed; every other
// SIGURG (another value, another group, another user, out of the front) is
// none. The holder tells its own group alone, and only from the front; what
// it tells still reaches a receiver that runs only after the holder has
// ended and been reaped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(4000);
const Milliseconds kExitDeadline(8000);

// A SIGURG sent to kesp from a shell of its own process group, once kesp
// has shown its first second (its handlers are in place by then).
struct SenderCase {
  const char* name;
  // Put before kesp's command: another user's kesp.
  const char* kesp_prefix;
  // The sending command, $k naming kesp.
  const char* send;
  // The shell, kesp and the sender out of the terminal's foreground.
  bool out_of_front;
  // 1: taken as an Escape; 0: the wait ran to its end.
  int status;
  bool needs_root;
};

std::ostream& operator<<(std::ostream& out, const SenderCase& c) {
  return out << c.name;
}

class ToldEscapeSenderTest : public testing::TestWithParam<SenderCase> {};

TEST_P(ToldEscapeSenderTest, IsAnEscapeOnlyFromTheGroupInFront) {
  const SenderCase& c = GetParam();
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "only root runs kesp as another user";
  ScratchDir dir;
  Session shell;
  const std::string script = std::string(c.kesp_prefix) +
                             " \"$KESP\" -2 x >k.txt & k=$!; "
                             "until grep -q 00:00:02 k.txt 2>/dev/null; do sleep 0.01; done; " +
                             c.send + "; wait $k; echo \"[status $?]\"";
  SessionOptions options = command_options(dir, {"/bin/sh", "-c", script});
  if (c.out_of_front) options.child_setup = leave_foreground;
  ASSERT_TRUE(shell.start(options)) << shell.error();
  ASSERT_TRUE(shell.wait_exit(kExitDeadline)) << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[status " + std::to_string(c.status) + "]", Milliseconds(0)))
      << shell.screen_text();
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ToldEscapeSenderTest,
    testing::Values(
        SenderCase{"KillInFront", "", "kill -s URG $k", false, 1, false},
        // Queued, but without the holder's mark.
        SenderCase{"QueuedWithAnotherValue", "", "/usr/bin/kill -s URG -q 7 $k", false, 0, false},
        SenderCase{"KillOutOfTheFront", "", "kill -s URG $k", true, 0, false},
        // Root's signal reaches every user's kesp; it is still none.
        SenderCase{"KillFromAnotherUser", "setpriv --reuid=65534 --regid=65534 --clear-groups",
                   "kill -s URG $k", false, 0, true}),
    [](const testing::TestParamInfo<SenderCase>& info) { return std::string(info.param.name); });

// The holder's Escape goes to its own group alone: the test's own process,
// of the same user but outside kesp's session, receives no SIGURG.
TEST(ToldEscapeReachTest, NoProcessOutsideTheGroupIsTold) {
  sigset_t urgent;
  sigemptyset(&urgent);
  sigaddset(&urgent, SIGURG);
  sigset_t previous;
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &urgent, &previous), 0);
  ScratchDir dir;
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(kesp_options(dir, {"-3", "x"}), "00:00:03")) << kesp.error();
  ASSERT_TRUE(wait_for_quiet(kesp, Milliseconds(1000)));
  ASSERT_TRUE(kesp.send("\x1b"));
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(3000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  const bool told = sigismember(&pending, SIGURG) == 1;
  if (told) {
    const struct timespec now = {0, 0};
    sigtimedwait(&urgent, nullptr, &now);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_FALSE(told) << "a process outside kesp's group was sent SIGURG";
}

// A guest held stopped (SIGSTOP, as a debugger stops it) while the Escape is
// typed takes it once it runs again, although by then the holder that told
// it has ended and its shell has reaped it: the told Escape carries its
// mark, and no sender is looked up.
TEST(ToldEscapeReachTest, AGuestStoppedMeanwhileTakesItAfterTheHolderIsGone) {
  ScratchDir dir;
  Session shell;
  ASSERT_TRUE(shell.start(command_options(
      dir, {"/bin/sh", "-c",
            std::string("\"$KESP\" -4 holder & ") + kScriptUntilHeld +
                "\"$KESP\" -3 guest >guest.txt; echo \"[guest $?]\"; wait; echo done"})))
      << shell.error();
  std::string guest_output;
  ASSERT_TRUE(shell.wait_until(
      [&] {
        return read_file(dir.file("guest.txt"), &guest_output) &&
               guest_output.find("00:00:03 guest") != std::string::npos;
      },
      kStartDeadline))
      << escaped(guest_output);
  const std::vector<pid_t> kesps = children(shell.pid());
  ASSERT_EQ(kesps.size(), 2u);
  const pid_t holder = kesps[0];
  const pid_t guest = kesps[1];
  ASSERT_EQ(kill(guest, SIGSTOP), 0);
  ASSERT_TRUE(wait_for_state(shell, guest, 'T', Milliseconds(2000)));
  ASSERT_TRUE(shell.send("\x1b"));
  ASSERT_TRUE(shell.wait_until([&] { return process_state(holder) == '?'; }, Milliseconds(3000)))
      << "the holder has not ended and been reaped";
  ASSERT_EQ(kill(guest, SIGCONT), 0);
  ASSERT_TRUE(shell.wait_exit(kExitDeadline)) << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[guest 1]", Milliseconds(0))) << shell.screen_text();
}

int g_record_fd = -1;

void record(char mark) {
  if (write(g_record_fd, &mark, 1) != 1) _exit(3);
}

void on_urgent(int) {
  record('U');
}

// A job_control_shell's job_setup: a process of the job's group, the
// recorder, that adds U to path for each SIGURG it receives, and E once
// kesp, its parent, has ended. path exists once the recorder is ready. A
// SIGURG sent before kesp's end is handled before the recorder sees it.
std::function<void()> recorder_in_group(const std::string& path) {
  return [path] {
    const pid_t job = getpid();
    if (fork() != 0) return;
    // The session's report pipe among them: kesp's exec tells the session
    // that it has started.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // The end of the session hangs up the group in front, the recorder's
    // among them, just after kesp's end.
    signal(SIGHUP, SIG_IGN);
    signal(SIGURG, on_urgent);
    g_record_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_record_fd < 0) _exit(2);
    while (getppid() == job) usleep(2000);
    record('E');
    _exit(0);
  };
}

// The holder reads a lone Escape and the shell takes the foreground before
// the Escape's grace has passed (strace holds the read's return meanwhile),
// or leaves it to kesp: the holder then decodes the Escape in the front or
// out of it. Either way it ends; it tells its group, the recorder, only
// from the front, where the others would take the Escape.
struct HeldReadCase {
  const char* name;
  bool front_taken;
  std::string recorded;
};

std::ostream& operator<<(std::ostream& out, const HeldReadCase& c) {
  return out << c.name;
}

class HolderOutOfTheFrontTest : public testing::TestWithParam<HeldReadCase> {};

TEST_P(HolderOutOfTheFrontTest, TellsTheGroupOnlyFromTheFront) {
  const HeldReadCase& c = GetParam();
  ScratchDir dir;
  Session kesp;
  const std::string urgent_file = dir.file("urgent.txt");
  SessionOptions options = kesp_options(dir, {"-4", "x"});
  options.env = kTraceableEnv;
  options.child_setup = [urgent_file] {
    no_core_dumps();
    job_control_shell(recorder_in_group(urgent_file))();
  };
  ASSERT_TRUE(kesp.start_showing(options, "00:00:04")) << kesp.error();
  const pid_t job = foreground_group(kesp);
  ASSERT_TRUE(kesp.wait_until([&] { return file_exists(urgent_file); }, Milliseconds(2000)));
  ASSERT_TRUE(wait_for_quiet(kesp, Milliseconds(1000)));
  Session tracer;
  std::string reason;
  if (!attach_strace(tracer, dir, job, {"trace=read", "inject=read:delay_exit=1000000:when=1"},
                     &reason)) {
    GTEST_SKIP() << reason;
  }

  ASSERT_TRUE(kesp.send("\x1b"));
  std::string trace;
  ASSERT_TRUE(wait_for_trace(kesp, dir, "DELAYED", Milliseconds(2000), &trace)) << trace;
  if (c.front_taken) {
    ASSERT_EQ(kill(kesp.pid(), SIGUSR2), 0);
    ASSERT_TRUE(
        kesp.wait_until([&] { return foreground_group(kesp) == kesp.pid(); }, Milliseconds(2000)));
  }
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(6000))) << kesp.screen_text();
  EXPECT_TRUE(tracer.wait_exit(Milliseconds(3000)));
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
  std::string recorded;
  EXPECT_TRUE(kesp.wait_until(
      [&] { return read_file(urgent_file, &recorded) && recorded.find('E') != std::string::npos; },
      Milliseconds(2000)));
  EXPECT_EQ(recorded, c.recorded);
}

INSTANTIATE_TEST_SUITE_P(Moments, HolderOutOfTheFrontTest,
                         testing::Values(HeldReadCase{"InFront", false, "UE"},
                                         HeldReadCase{"FrontTakenDuringTheRead", true, "E"}),
                         [](const testing::TestParamInfo<HeldReadCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kesp_e2e
