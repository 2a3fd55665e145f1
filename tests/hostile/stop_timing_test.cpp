// How stops add to the wait, kesp being a job of a job-control shell: a
// stop that lands while kesp draws rather than while it waits, and two
// stops of different lengths in one run. Every stopped time is added, no
// more and no less.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStoppedFor(1500);

// Polls the state without reading the terminal, which would free the draw.
bool stopped_within(pid_t pid, Milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  while (process_state(pid) != 'T') {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(Milliseconds(5));
  }
  return true;
}

// Starts kesp with args as the job of a job-control shell, and waits for
// shown; gives the job's process group.
pid_t start_job(Session& kesp, const ScratchDir& dir, const std::vector<std::string>& args,
                const std::string& shown) {
  SessionOptions options;
  options.working_dir = dir.path();
  options.args = args;
  options.child_setup = [] {
    no_core_dumps();
    job_control_shell()();
  };
  if (!kesp.start(options)) {
    ADD_FAILURE() << kesp.error();
    return 0;
  }
  EXPECT_TRUE(kesp.wait_for_text(shown, Milliseconds(3000))) << kesp.screen_text();
  const pid_t job = foreground_group(kesp);
  EXPECT_NE(job, kesp.pid());
  return job;
}

long ms_between(Clock::time_point from, Clock::time_point to) {
  return static_cast<long>(std::chrono::duration_cast<Milliseconds>(to - from).count());
}

// The test stops reading the terminal and fills its output buffer, so the
// draw due a second after the first cannot complete; SIGTSTP comes after
// that draw was due, while kesp is held in it.
TEST(StopDuringDrawTest, StoppedTimeIsAddedToTheWait) {
  for (const char* duration : {"-3", "3"}) {
    SCOPED_TRACE(duration);
    ScratchDir dir;
    Session kesp;
    const pid_t job = start_job(kesp, dir, {duration, "x"}, "00:00:03");
    if (HasFailure()) return;
    const Clock::time_point first_drawn = Clock::now();
    const struct termios before = kesp.modes_at_start();

    ASSERT_TRUE(kesp.fill_output());
    std::this_thread::sleep_until(first_drawn + Milliseconds(1300));
    ASSERT_EQ(kill(job, SIGTSTP), 0);
    ASSERT_TRUE(stopped_within(job, Milliseconds(2000))) << process_state(job);
    const Clock::time_point stopped_at = Clock::now();
    std::this_thread::sleep_for(kStoppedFor);
    const Clock::time_point continued_at = Clock::now();
    // The shell's fg.
    ASSERT_EQ(kill(kesp.pid(), SIGUSR1), 0);
    ASSERT_TRUE(kesp.wait_exit(Milliseconds(6000))) << kesp.screen_text();

    EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
    EXPECT_EQ(time_texts(kesp.raw_output()), countdown_times(3)) << escaped(kesp.raw_output());
    const long stopped_ms = ms_between(stopped_at, continued_at);
    const long net_ms = kesp.run_time().count() - stopped_ms;
    printf("stop during a draw (%s): stopped %ld ms, run %ld ms, run less stop %ld ms\n", duration,
           stopped_ms, static_cast<long>(kesp.run_time().count()), net_ms);
    EXPECT_GE(net_ms, 2950);
    EXPECT_LE(net_ms, 3400);
    expect_restored_and_logged(kesp, before, dir.file("KESP.LOG"));
  }
}

// A longer stop, then a shorter one in a later second: the second adds its
// own length to what the first added.
TEST(TwoStopsTest, BothStoppedTimesAreAdded) {
  ScratchDir dir;
  Session kesp;
  const pid_t job = start_job(kesp, dir, {"-4", "x"}, "00:00:04");
  if (HasFailure()) return;
  const struct termios before = kesp.modes_at_start();
  long stopped_ms = 0;
  for (const Milliseconds length : {Milliseconds(1200), Milliseconds(500)}) {
    SCOPED_TRACE(length.count());
    kesp.pump(Milliseconds(700));
    ASSERT_EQ(kill(job, SIGTSTP), 0);
    ASSERT_TRUE(wait_for_state(kesp, job, 'T', Milliseconds(2000))) << process_state(job);
    const Clock::time_point stopped_at = Clock::now();
    kesp.pump(length);
    const Clock::time_point continued_at = Clock::now();
    ASSERT_EQ(kill(kesp.pid(), SIGUSR1), 0);
    stopped_ms += ms_between(stopped_at, continued_at);
  }
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(6000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(time_texts(kesp.raw_output()), countdown_times(4)) << escaped(kesp.raw_output());
  const long net_ms = kesp.run_time().count() - stopped_ms;
  EXPECT_GE(net_ms, 3950) << "stopped " << stopped_ms << " ms";
  EXPECT_LE(net_ms, 4400) << "stopped " << stopped_ms << " ms";
  expect_restored_and_logged(kesp, before, dir.file("KESP.LOG"));
}

}  // namespace
}  // namespace kesp_e2e
