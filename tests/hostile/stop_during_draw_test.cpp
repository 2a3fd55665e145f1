// A stop that lands while kesp draws rather than while it waits. The test
// stops reading the terminal and fills its output buffer, so the draw due a
// second after the first cannot complete; SIGTSTP comes after that draw was
// due, while kesp is held in it. The stopped time must be added to the wait
// all the same, as it is for a stop during the wait.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStoppedFor(1500);

// Fills the terminal's output buffer through an open file description of
// the test's own, so that kesp's descriptors stay as they are.
bool fill_output(const Session& session) {
  const std::string path = "/proc/self/fd/" + std::to_string(session.slave_fd());
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string spaces(1024, ' ');
  while (write(fd, spaces.data(), spaces.size()) > 0) {
  }
  close(fd);
  return true;
}

// Polls the state without reading the terminal, which would free the draw.
bool stopped_within(pid_t pid, Milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  while (process_state(pid) != 'T') {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(Milliseconds(5));
  }
  return true;
}

TEST(StopDuringDrawTest, StoppedTimeIsAddedToTheWait) {
  for (const char* duration : {"-3", "3"}) {
    SCOPED_TRACE(duration);
    ScratchDir dir;
    SessionOptions options;
    options.working_dir = dir.path();
    options.args = {duration, "x"};
    options.child_setup = [] {
      no_core_dumps();
      job_control_shell()();
    };
    Session kesp;
    ASSERT_TRUE(kesp.start(options)) << kesp.error();
    ASSERT_TRUE(kesp.wait_for_text("00:00:03", Milliseconds(3000))) << kesp.screen_text();
    const Clock::time_point first_drawn = Clock::now();
    const struct termios before = kesp.modes_at_start();
    const pid_t job = foreground_group(kesp);
    ASSERT_GT(job, 0);
    ASSERT_NE(job, kesp.pid());

    ASSERT_TRUE(fill_output(kesp));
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
    const long stopped_ms =
        std::chrono::duration_cast<Milliseconds>(continued_at - stopped_at).count();
    const long net_ms = kesp.run_time().count() - stopped_ms;
    printf("stop during a draw (%s): stopped %ld ms, run %ld ms, run less stop %ld ms\n", duration,
           stopped_ms, static_cast<long>(kesp.run_time().count()), net_ms);
    EXPECT_GE(net_ms, 2950);
    EXPECT_LE(net_ms, 3400);
    expect_restored_and_logged(kesp, before, dir.file("KESP.LOG"));
  }
}

}  // namespace
}  // namespace kesp_e2e
