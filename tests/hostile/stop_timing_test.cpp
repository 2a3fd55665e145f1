// How stops add to the wait, kesp being a job of a job-control shell: a
// stop that lands while kesp draws rather than while it waits, two stops of
// different lengths in one run, and a stop of a few hundredths of a second.
// Every stopped time is added, no more and no less.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include "expected_output.h"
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
    std::this_thread::sleep_for(Milliseconds(1));
  }
  return true;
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
    // Fixed times, the property itself: the stop comes 300 ms after the
    // draw was due, and lasts kStoppedFor.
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
    // The draw held up before the stop stands the count still as well.
    const long held_ms = ms_between(first_drawn + Milliseconds(1000), stopped_at);
    const long net_ms = kesp.run_time().count() - stopped_ms - held_ms;
    printf(
        "stop during a draw (%s): held %ld ms, stopped %ld ms, run %ld ms, run less both %ld ms\n",
        duration, held_ms, stopped_ms, static_cast<long>(kesp.run_time().count()), net_ms);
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
    // Fixed times, the property itself: each stop 700 ms into a second, of
    // its own length.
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

// The time from the first second shown to the banner, with one stop of
// stop_for half-way through the first second (none when zero); the stop's
// measured length goes to *stopped.
Milliseconds countdown_with_stop(Milliseconds stop_for, Milliseconds* stopped) {
  ScratchDir dir;
  Session kesp;
  const pid_t job = start_job(kesp, dir, {"-2", "x"}, "Holding for 00:00:02 x");
  if (job == 0) return Milliseconds(0);
  const Clock::time_point first_shown = Clock::now();
  *stopped = Milliseconds(0);
  if (stop_for.count() > 0) {
    // Fixed times, the property itself: half-way through the first second,
    // for stop_for.
    kesp.pump(Milliseconds(500));
    EXPECT_EQ(kill(job, SIGTSTP), 0);
    // Polled closely, without reading the terminal: the stop is short.
    EXPECT_TRUE(stopped_within(job, Milliseconds(2000))) << process_state(job);
    const Clock::time_point stopped_at = Clock::now();
    std::this_thread::sleep_until(stopped_at + stop_for);
    // The shell's fg.
    EXPECT_EQ(kill(kesp.pid(), SIGUSR1), 0);
    *stopped = std::chrono::duration_cast<Milliseconds>(Clock::now() - stopped_at);
  }
  EXPECT_TRUE(kesp.wait_for_text(kBannerLine, Milliseconds(4000))) << kesp.screen_text();
  const Milliseconds shown_for =
      std::chrono::duration_cast<Milliseconds>(Clock::now() - first_shown);
  EXPECT_TRUE(kesp.wait_exit(Milliseconds(3000)));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(time_texts(kesp.raw_output()), countdown_times(2)) << escaped(kesp.raw_output());
  return shown_for;
}

// A stop of 80 ms, too short for a person to notice but not for the clock:
// the run is that much longer than one without a stop, timed in the same
// way in the same test.
TEST(ShortStopTest, EightyMillisecondsAreAddedToo) {
  // Half of the stop: a stop not added at all falls outside at once.
  const long kTolerance = 40;
  Milliseconds stopped(0);
  const Milliseconds baseline = countdown_with_stop(Milliseconds(0), &stopped);
  if (HasFailure()) return;
  const Milliseconds with_stop = countdown_with_stop(Milliseconds(80), &stopped);
  if (HasFailure()) return;
  const long net_ms = static_cast<long>((with_stop - stopped).count());
  printf("short stop: baseline %lld ms, with a stop of %lld ms %lld ms\n",
         static_cast<long long>(baseline.count()), static_cast<long long>(stopped.count()),
         static_cast<long long>(with_stop.count()));
  EXPECT_GE(net_ms, baseline.count() - kTolerance) << "stopped " << stopped.count() << " ms";
  EXPECT_LE(net_ms, baseline.count() + kTolerance) << "stopped " << stopped.count() << " ms";
}

}  // namespace
}  // namespace kesp_e2e
