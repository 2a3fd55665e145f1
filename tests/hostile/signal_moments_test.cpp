// Signals at moments that a plain run rarely meets. A second signal that
// comes while the handler of the first one is putting itself back is
// handled after the first, not inside it, so a second stop is counted once
// and a second terminating signal that does not end kesp leaves it holding
// the terminal: the moment is a few instructions long, and strace, attached
// to the running kesp, holds the handler there by delaying the end of its
// second call to rt_sigaction (the first one after the attach sets the
// default action, the second puts the handler back). And a stop that the
// kernel drops while a draw is held up by a full terminal, when no wait
// comes soon to take the terminal again. And the signal keys: one with more
// typed behind it than one read takes, and Ctrl+Z in a script; and a
// resize.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "expected_output.h"
#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

// How long strace holds the handler; the second signal is sent a third of
// the way in, a fixed time, since landing inside the hold is the point.
const Milliseconds kHeld(900);
const Milliseconds kIntoHold(300);

std::string injection_delaying_second_sigaction() {
  return "inject=rt_sigaction:delay_exit=" + std::to_string(kHeld.count() * 1000) + ":when=2";
}

// The job stopped, as its shell saw: the shell has the terminal again. Under
// strace the process state cannot tell a stop from the tracer's hold.
bool wait_stopped(Session& shell) {
  return shell.wait_until([&] { return foreground_group(shell) == shell.pid(); },
                          Milliseconds(3000));
}

// The shell's fg, and the job running in front again.
bool continue_job(Session& shell, pid_t job) {
  return kill(shell.pid(), SIGUSR1) == 0 &&
         shell.wait_until([&] { return foreground_group(shell) == job; }, Milliseconds(3000));
}

// kesp, and with it strace, ended after a countdown of seconds that went on
// to its end, the terminal as before and the day logged.
void expect_ran_out(Session& kesp, Session& tracer, const ScratchDir& dir,
                    const struct termios& before, int seconds) {
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(8000))) << kesp.screen_text();
  EXPECT_TRUE(tracer.wait_exit(Milliseconds(3000)));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(time_texts(kesp.raw_output()), countdown_times(seconds)) << escaped(kesp.raw_output());
  expect_restored_and_logged(kesp, before, dir.file("KESP.LOG"));
}

// kesp with duration, leading its own session in the terminal (child_setup
// run before it, env added to its environment), once it shows shown.
void start_countdown(Session& kesp, const ScratchDir& dir, const char* duration, const char* shown,
                     std::function<void()> child_setup = nullptr,
                     const std::vector<std::string>& env = {}) {
  SessionOptions options;
  options.working_dir = dir.path();
  options.args = {duration, "x"};
  options.env = env;
  options.child_setup = child_setup;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_for_text(shown, Milliseconds(3000))) << kesp.screen_text();
}

long ms_between(Clock::time_point from, Clock::time_point to) {
  return static_cast<long>(std::chrono::duration_cast<Milliseconds>(to - from).count());
}

// A job-control shell's job, stopped for a second; continued, and stopped
// again while its stop handler puts itself back; continued a second later.
// Both stops add their length, and the second adds it once.
TEST(SecondStopTest, IsCountedOnce) {
  ScratchDir dir;
  Session kesp;
  const pid_t job = start_job(kesp, dir, {"-2", "x"}, "00:00:02", kTraceableEnv);
  if (HasFailure()) return;
  const struct termios before = kesp.modes_at_start();
  Session tracer;
  std::string reason;
  if (!attach_strace(tracer, dir, job,
                     {"trace=rt_sigaction", injection_delaying_second_sigaction()}, &reason)) {
    GTEST_SKIP() << reason;
  }

  ASSERT_EQ(kill(job, SIGTSTP), 0);
  ASSERT_TRUE(wait_stopped(kesp));
  const Clock::time_point first_stopped = Clock::now();
  kesp.pump(Milliseconds(1000));
  // kesp runs on into the held call.
  ASSERT_TRUE(continue_job(kesp, job));
  kesp.pump(kIntoHold);
  ASSERT_EQ(kill(job, SIGTSTP), 0);
  ASSERT_TRUE(wait_stopped(kesp));
  kesp.pump(Milliseconds(1000));
  const Clock::time_point last_continued = Clock::now();
  ASSERT_TRUE(continue_job(kesp, job));

  expect_ran_out(kesp, tracer, dir, before, 2);
  // From the first stop to the last fg kesp stands still: held by strace in
  // between the two stops counts as stopped too.
  const long stopped_ms = ms_between(first_stopped, last_continued);
  const long net_ms = kesp.run_time().count() - stopped_ms;
  printf("two stops, the second inside the first's handler: stopped %ld ms, run less stop %ld ms\n",
         stopped_ms, net_ms);
  EXPECT_GE(net_ms, 1950);
  EXPECT_LE(net_ms, 2400);
}

// SIGUSR1 whose raise strace turns into nothing, as where a signal's default
// does nothing, and a second SIGUSR1 while the handler puts itself back:
// kesp survives both and takes the terminal again, and its end gives back
// the modes it found.
TEST(SecondSurvivedSignalTest, TheTerminalIsTakenAgain) {
  ScratchDir dir;
  Session kesp;
  start_countdown(kesp, dir, "-4", "00:00:04", nullptr, kTraceableEnv);
  if (HasFatalFailure()) return;
  const struct termios before = kesp.modes_at_start();
  const auto quiet_now = [&] {
    struct termios modes;
    return kesp.terminal_modes(&modes) && quiet(modes);
  };
  ASSERT_TRUE(kesp.wait_until(quiet_now, Milliseconds(1000)));
  Session tracer;
  std::string reason;
  if (!attach_strace(tracer, dir, kesp.pid(),
                     {"trace=tgkill,tkill,rt_sigaction", "inject=tgkill,tkill:retval=0",
                      injection_delaying_second_sigaction()},
                     &reason)) {
    GTEST_SKIP() << reason;
  }

  // The modes go back just before the raise and the held call.
  ASSERT_EQ(kill(kesp.pid(), SIGUSR1), 0);
  ASSERT_TRUE(kesp.wait_until([&] { return !quiet_now(); }, Milliseconds(2000)));
  kesp.pump(kIntoHold);
  ASSERT_EQ(kill(kesp.pid(), SIGUSR1), 0);
  EXPECT_TRUE(kesp.wait_until(quiet_now, kHeld + Milliseconds(1000))) << "not quiet again";

  expect_ran_out(kesp, tracer, dir, before, 4);
}

// SIGUSR1 whose raise strace turns into nothing, sent while the shell has
// taken the foreground without a signal, as a debugger may, and left kesp's
// quiet modes in force: kesp survives it out of the front, and once handed
// the terminal back, its end gives back the modes it found at its start,
// not the quiet ones that were in force when it came back.
TEST(SurvivedOutOfTheFrontTest, TheModesFoundAtTheStartGoBack) {
  ScratchDir dir;
  Session kesp;
  const pid_t job = start_job(kesp, dir, {"-4", "x"}, "00:00:04", kTraceableEnv);
  if (HasFailure()) return;
  const struct termios before = kesp.modes_at_start();
  ASSERT_TRUE(wait_for_quiet(kesp, Milliseconds(1000)));
  Session tracer;
  std::string reason;
  if (!attach_strace(tracer, dir, job, {"trace=tgkill,tkill", "inject=tgkill,tkill:retval=0"},
                     &reason)) {
    GTEST_SKIP() << reason;
  }
  const auto front_is = [&](pid_t group) {
    return kesp.wait_until([&] { return foreground_group(kesp) == group; }, Milliseconds(2000));
  };
  ASSERT_EQ(kill(kesp.pid(), SIGUSR2), 0);
  ASSERT_TRUE(front_is(kesp.pid()));
  ASSERT_EQ(kill(job, SIGUSR1), 0);
  // The raise, after the handler's give-back, has been turned into nothing.
  std::string trace;
  ASSERT_TRUE(wait_for_trace(kesp, dir, "INJECTED", Milliseconds(2000), &trace)) << trace;
  ASSERT_EQ(kill(kesp.pid(), SIGUSR2), 0);
  ASSERT_TRUE(front_is(job));

  ASSERT_TRUE(kesp.wait_exit(Milliseconds(8000))) << kesp.screen_text();
  EXPECT_TRUE(tracer.wait_exit(Milliseconds(3000)));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  expect_restored_and_logged(kesp, before, dir.file("KESP.LOG"));
}

// kesp leads its own session, so the kernel drops the stop; the handler,
// which has given the modes back for it, takes the terminal again itself,
// since kesp is held in a draw and its next wait may be far off.
TEST(DroppedStopInAHeldDrawTest, TheModesAreQuietAgainAtOnce) {
  ScratchDir dir;
  Session kesp;
  start_countdown(kesp, dir, "-3", "00:00:03");
  if (HasFatalFailure()) return;
  const struct termios before = kesp.modes_at_start();
  ASSERT_TRUE(kesp.fill_output());
  const Clock::time_point until = Clock::now() + Milliseconds(3000);
  while (!blocked_in_system_call(kesp.pid(), SYS_write) && Clock::now() < until) {
    std::this_thread::sleep_for(Milliseconds(5));
  }
  ASSERT_TRUE(blocked_in_system_call(kesp.pid(), SYS_write));

  ASSERT_TRUE(kesp.send_signal(SIGTSTP));
  // The handler's give-back and take-again cannot be seen from here, nor
  // when it has run: a fixed time, without reading the terminal, which would
  // free the draw.
  std::this_thread::sleep_for(Milliseconds(300));
  EXPECT_TRUE(blocked_in_system_call(kesp.pid(), SYS_write)) << "the draw is no longer held";
  struct termios during;
  ASSERT_TRUE(kesp.terminal_modes(&during));
  EXPECT_TRUE(quiet(during)) << describe_mode_difference(before, during);

  ASSERT_TRUE(kesp.wait_exit(Milliseconds(6000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(time_texts(kesp.raw_output()), countdown_times(3)) << escaped(kesp.raw_output());
  expect_restored_and_logged(kesp, before, dir.file("KESP.LOG"));
}

// Ctrl+C in the kitty form, with more typed behind it than one read takes,
// an Escape last, and SIGINT inherited as ignored: the driver would drop the
// input not yet read with the signal, and so does kesp, so the Escape never
// comes and the wait runs to its end.
TEST(SignalKeyWithMoreTypedTest, TheInputNotYetReadIsDropped) {
  ScratchDir dir;
  Session kesp;
  start_countdown(kesp, dir, "-2", "00:00:02", [] { signal(SIGINT, SIG_IGN); });
  if (HasFatalFailure()) return;
  const struct termios before = kesp.modes_at_start();
  // One read takes the key and 56 bytes more, which go with it; then a
  // string that gives no key, and the Escape.
  const std::string ctrl_c = "\x1b[99;5u";
  ASSERT_TRUE(kesp.send(ctrl_c + std::string(64 - ctrl_c.size(), 'n') + "\x1b]" +
                        std::string(20, 'n') + "\x1b\\\x1b"));
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(6000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(time_texts(kesp.raw_output()), countdown_times(2)) << escaped(kesp.raw_output());
  expect_restored_and_logged(kesp, before, dir.file("KESP.LOG"));
}

// Ctrl+Z in the kitty form, kesp run by a script that is the job: the
// driver would stop the whole group, the script with kesp, and hand the
// terminal back to the shell; so must kesp. After fg the script goes on.
TEST(SuspendKeyInAScriptTest, TheWholeJobStops) {
  ScratchDir dir;
  SessionOptions options;
  options.binary = "/bin/sh";
  options.args = {"-c", "\"$KESP\" -2 x; echo AFTER"};
  options.env = {std::string("KESP=") + kesp_binary()};
  options.working_dir = dir.path();
  options.child_setup = job_control_shell();
  Session shell;
  ASSERT_TRUE(shell.start(options)) << shell.error();
  ASSERT_TRUE(shell.wait_for_text("00:00:02", Milliseconds(3000))) << shell.screen_text();
  const pid_t job = foreground_group(shell);
  ASSERT_NE(job, shell.pid());
  ASSERT_TRUE(shell.send("\x1b[122;5u"));
  EXPECT_TRUE(wait_stopped(shell)) << "the script was not stopped with kesp";
  ASSERT_TRUE(continue_job(shell, job));
  EXPECT_TRUE(shell.wait_for_text("AFTER", Milliseconds(4000))) << shell.screen_text();
  ASSERT_TRUE(shell.wait_exit(Milliseconds(3000))) << shell.screen_text();
  EXPECT_EQ(shell.exit_code(), 0) << shell.describe_status();
}

// A resize (SIGWINCH) is answered by one clear before the next draw, not
// by a clear every second from then on.
TEST(ResizeTest, IsAnsweredByOneClear) {
  ScratchDir dir;
  Session kesp;
  start_countdown(kesp, dir, "4", "00:00:04");
  if (HasFatalFailure()) return;
  const size_t resized_at = kesp.raw_output().size();
  kesp.resize(70, 20);
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(6000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  const std::string after = kesp.raw_output().substr(resized_at);
  const std::string clear = "\x1b[2J";
  size_t clears = 0;
  for (size_t at = after.find(clear); at != std::string::npos; at = after.find(clear, at + 1)) {
    ++clears;
  }
  // The one for the resize, and the one at the end.
  EXPECT_EQ(clears, 2u) << escaped(after);
}

}  // namespace
}  // namespace kesp_e2e
