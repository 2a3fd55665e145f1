// Output with no room for it: a standard output that another program left
// non-blocking and full, a terminal whose output queue is full as kesp
// starts, and a file-size limit. Nothing kesp means to write is lost while
// there is room to come, and none of it ends the wait.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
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

const Milliseconds kBlockedDeadline(3000);
const Milliseconds kExitDeadline(6000);

// Fills descriptor fd's description with 'x' until it takes no more,
// through a description of the child's own when fresh is set, else through
// fd itself, which is then left non-blocking, as node leaves its standard
// output. Runs in the child before kesp starts.
void fill_with_x(int fd, bool fresh) {
  int target = fd;
  if (fresh) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    target = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (target < 0) _exit(122);
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    _exit(122);
  }
  // A terminal moves what it holds on to its reader's side a moment after
  // the writer has filled it, which makes room again: full means that no
  // room comes for a while.
  const std::string block(1024, 'x');
  struct pollfd room = {target, POLLOUT, 0};
  do {
    while (write(target, block.data(), block.size()) > 0) {
    }
    if (errno != EAGAIN) _exit(123);
  } while (poll(&room, 1, 100) > 0);
  if (fresh) close(target);
}

// Waits, without reading the terminal or the pipe, until kesp sleeps (held
// up by a write, or waiting as it does anyway) or has ended.
bool wait_unread_until_asleep(pid_t pid, Milliseconds deadline) {
  const Clock::time_point until = Clock::now() + deadline;
  for (;;) {
    const char state = process_state(pid);
    if (state == 'S' || state == 'Z') return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(Milliseconds(5));
  }
}

std::string without_x(const std::string& bytes) {
  std::string kept;
  for (char byte : bytes) {
    if (byte != 'x') kept += byte;
  }
  return kept;
}

struct FullPipeCase {
  const char* name;
  std::vector<std::string> args;  // "{other}" stands for a weekday not today
  std::string expected;
  int exit_code;
};

void PrintTo(const FullPipeCase& test, std::ostream* out) {
  *out << test.name;
}

std::vector<FullPipeCase> full_pipe_cases() {
  return {
      {"SmallCountdown",
       {"-2", "Tea"},
       small_line("00:00:02", "Tea") + small_line("00:00:01", "Tea") + kBanner,
       0},
      {"FullScreenCountdown",
       {"2", "Tea"},
       full_screen_lines("00:00:02", "Tea") + full_screen_lines("00:00:01", "Tea") + kBanner,
       0},
      {"NotToday", {"5", "{other}"}, kNotToday + kBanner, 1},
      {"Usage", {"0"}, kUsageText, 1},
  };
}

class FullPipeTest : public testing::TestWithParam<FullPipeCase> {};

// The pipe is full of another program's bytes when kesp starts, and its
// reader only begins once kesp has had to wait: everything kesp wrote comes
// after them, whole and in order.
TEST_P(FullPipeTest, EverythingArrivesOnceTheReaderDrainsIt) {
  const FullPipeCase& test = GetParam();
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {});
  for (const std::string& arg : test.args) {
    options.args.push_back(arg == "{other}" ? other_weekday_name() : arg);
  }
  options.stdout_to = Output::Pipe;
  options.stderr_path = "stderr.txt";
  options.child_setup = [] { fill_with_x(STDOUT_FILENO, false); };
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(wait_unread_until_asleep(kesp.pid(), kBlockedDeadline)) << kesp.describe_status();
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << escaped(without_x(kesp.pipe_output()));
  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), test.exit_code);
  const std::string& output = kesp.pipe_output();
  const size_t first_own = output.find_first_not_of('x');
  EXPECT_GE(first_own, 64u * 1024) << "the pipe was not full";
  EXPECT_EQ(escaped(without_x(output)), escaped(test.expected));
  std::string errors;
  ASSERT_TRUE(read_file(dir.file("stderr.txt"), &errors));
  EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(Texts, FullPipeTest, testing::ValuesIn(full_pipe_cases()), CaseName());

// A guest, out of the terminal's foreground, sends no control sequence, but
// its text is its own: a full standard output left non-blocking holds its
// countdown up until the reader drains it, as it holds the owner's, and
// loses none of it.
TEST(GuestFullPipeTest, EverythingArrivesOnceTheReaderDrainsIt) {
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"-2", "Tea"});
  options.stdout_to = Output::Pipe;
  options.stderr_path = "stderr.txt";
  options.child_setup = [] {
    fill_with_x(STDOUT_FILENO, false);
    leave_foreground();
  };
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(wait_unread_until_asleep(kesp.pid(), kBlockedDeadline)) << kesp.describe_status();
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << escaped(without_x(kesp.pipe_output()));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(escaped(without_x(kesp.pipe_output())),
            escaped(small_line("00:00:02", "Tea") + small_line("00:00:01", "Tea") + kBanner));
  EXPECT_EQ(kesp.raw_output().find("\x1b["), std::string::npos)
      << "the guest sent a control sequence\n"
      << escaped(kesp.raw_output());
}

// The terminal has taken no output for a while when kesp starts (a stalled
// link, an emulator that stopped reading): once it reads again, the screen
// is cleared and drawn as always, with nothing of what stood before.
TEST(FullTerminalTest, TheScreenIsClearedAndDrawnOnceTheTerminalReadsAgain) {
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"2", "Backup starts"});
  options.child_setup = [] { fill_with_x(STDOUT_FILENO, true); };
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  const struct termios before = kesp.modes_at_start();
  ASSERT_TRUE(wait_unread_until_asleep(kesp.pid(), kBlockedDeadline)) << kesp.describe_status();

  ASSERT_TRUE(kesp.wait_until(
      [&] { return kesp.row_text(15) == at_column(36, "00:00:02") && kesp.cursor().row == 16; },
      kBlockedDeadline))
      << kesp.screen_text();
  EXPECT_EQ(kesp.row_text(14), at_column(34, "Backup starts"));
  for (int row = 1; row <= kesp.rows(); ++row) {
    if (row == 14 || row == 15) continue;
    EXPECT_EQ(kesp.row_text(row), "") << "row " << row;
  }
  ASSERT_TRUE(kesp.wait_for_row(15, at_column(36, "00:00:01"), kBlockedDeadline))
      << kesp.screen_text();
  EXPECT_EQ(kesp.row_text(14), at_column(34, "Backup starts"));

  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(kesp.row_text(2), kBannerLine);
  EXPECT_TRUE(terminal_has_modes(kesp, before));
}

class FileSizeLimitTest : public testing::TestWithParam<bool> {};

// Standard output is a file that may not grow beyond 30 bytes: what fits is
// written, the rest fails, and the wait runs its full time all the same.
TEST_P(FileSizeLimitTest, TheWaitRunsItsFullTime) {
  const bool with_terminal = GetParam();
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"-2"});
  options.with_terminal = with_terminal;
  options.stdout_to = Output::File;
  options.stderr_path = "stderr.txt";
  options.child_setup = [] {
    no_core_dumps();
    struct rlimit limit = {30, 30};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
  };
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.describe_status();
  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_GE(kesp.run_time().count(), 2000 - 20);
  const std::string expected = small_line("00:00:02", "") + small_line("00:00:01", "") + kBanner;
  std::string output;
  ASSERT_TRUE(read_file(dir.file("stdout.txt"), &output));
  EXPECT_EQ(escaped(output), escaped(expected.substr(0, 30)));
  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  EXPECT_EQ(log, expected_stamp(kesp, log));
}

INSTANTIATE_TEST_SUITE_P(Terminals, FileSizeLimitTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithTerminal" : "WithoutTerminal");
                         });

struct LogLimitCase {
  const char* name;
  rlim_t limit;  // bytes a file may hold
  bool stamped;  // the log holds today's stamp after the run; else the old one
};

void PrintTo(const LogLimitCase& test, std::ostream* out) {
  *out << test.name;
}

class LogSizeLimitTest : public testing::TestWithParam<LogLimitCase> {};

// A file-size limit shorter than the stamp: writing what fits over the old
// stamp would leave a date that is neither, so nothing is written, the
// failure is reported and the old stamp stays. A limit with room for the
// whole stamp takes it as always.
TEST_P(LogSizeLimitTest, TheOldStampOrTheNewOneNeverATornOne) {
  const LogLimitCase& test = GetParam();
  const std::string old_stamp = "3112126";
  ASSERT_NE(old_stamp, today_stamp());
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("KESP.LOG"), old_stamp));
  SessionOptions options = kesp_options(dir, {"-1"});
  options.stdout_to = Output::Pipe;
  options.child_setup = [&test] {
    no_core_dumps();
    struct rlimit limit = {test.limit, test.limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
  };
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  EXPECT_EQ(log, test.stamped ? today_stamp() : old_stamp);
  EXPECT_EQ(kesp.pipe_output().find(kWriteFailure) != std::string::npos, !test.stamped)
      << escaped(kesp.pipe_output());
}

INSTANTIATE_TEST_SUITE_P(Limits, LogSizeLimitTest,
                         testing::Values(LogLimitCase{"RoomForThree", 3, false},
                                         LogLimitCase{"RoomForSix", 6, false},
                                         LogLimitCase{"RoomForTheStamp", 7, true}),
                         CaseName());

// A full pipe that nobody reads for two seconds, blocking or left
// non-blocking: the held write stands the count still, as a stop does, so
// every second shown is shown for a second, the first one included, and
// none comes with the next. The two seconds unread are the case itself.
class HeldWriteTest : public testing::TestWithParam<bool> {};

TEST_P(HeldWriteTest, EverySecondShownIsShownForASecond) {
  const bool blocking = GetParam();
  ScratchDir dir;
  SessionOptions options;
  options.working_dir = dir.path();
  options.args = {"-3", "Tea"};
  options.stdout_to = Output::Pipe;
  options.stderr_path = "stderr.txt";
  options.child_setup = [blocking] { fill_with_x(STDOUT_FILENO, blocking); };
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(wait_unread_until_asleep(kesp.pid(), kBlockedDeadline)) << kesp.describe_status();
  std::this_thread::sleep_for(Milliseconds(2000));

  std::vector<Clock::time_point> shown_at;
  const auto all_shown = [&] {
    const size_t count = time_texts(kesp.pipe_output()).size();
    while (shown_at.size() < count) shown_at.push_back(Clock::now());
    return count >= 3;
  };
  ASSERT_TRUE(kesp.wait_until(all_shown, kExitDeadline)) << escaped(without_x(kesp.pipe_output()));
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << escaped(without_x(kesp.pipe_output()));
  shown_at.push_back(Clock::now());
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(escaped(without_x(kesp.pipe_output())),
            escaped(small_line("00:00:03", "Tea") + small_line("00:00:02", "Tea") +
                    small_line("00:00:01", "Tea") + kBanner));
  for (size_t i = 1; i < shown_at.size(); ++i) {
    const auto shown_for = std::chrono::duration_cast<Milliseconds>(shown_at[i] - shown_at[i - 1]);
    EXPECT_GE(shown_for.count(), 900) << "second " << i;
    EXPECT_LE(shown_for.count(), 1300) << "second " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Pipes, HeldWriteTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Blocking" : "LeftNonBlocking");
                         });

}  // namespace
}  // namespace kesp_e2e
