// The run log and the output under faults that only a tracer can bring
// about at will: a kill held at each step of the log's update, calls on the
// log that a signal keeps interrupting, writes that take nothing, and a
// terminating signal whose raise comes to nothing. strace injects them into
// the real binary's calls; without strace, or where it may not trace, the
// cases are skipped.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "expected_output.h"
#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kHeldDeadline(5000);
const Milliseconds kExitDeadline(6000);

// An older and longer log than the one kesp writes, with another stamp.
const std::string kOldLog = "0101100 and an older, longer tail\n";
const std::string kOldStamp = "0101100";

// The strace on PATH; empty when there is none.
std::string strace_path() {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/strace";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Starts kesp with args and no terminal under strace, which does inject to
// the calls on KESP.LOG, or to every write when every_write is set, and
// writes what it traced to trace.txt. Gives false, with the reason, when
// strace is missing.
bool start_traced(Session& kesp, const ScratchDir& dir, const std::string& inject,
                  std::string* reason, bool every_write = false,
                  const std::vector<std::string>& args = {"-1"}) {
  const std::string strace = strace_path();
  if (strace.empty()) {
    *reason = "no strace on PATH";
    return false;
  }
  SessionOptions options;
  options.binary = strace;
  options.working_dir = dir.path();
  options.with_terminal = false;
  // LeakSanitizer cannot run under ptrace and would end a sanitized kesp
  // with its own status; the other sanitizers still report.
  options.args = {"-qq", "-o", "trace.txt", "-E", "ASAN_OPTIONS=exitcode=86:detect_leaks=0"};
  if (!every_write) options.args.insert(options.args.end(), {"-P", "KESP.LOG"});
  options.args.insert(
      options.args.end(),
      {"-e", every_write ? "trace=write" : "trace=openat,read,write,ftruncate,close", "-e",
       "inject=" + inject, kesp_binary()});
  options.args.insert(options.args.end(), args.begin(), args.end());
  if (!kesp.start(options)) {
    *reason = kesp.error();
    return false;
  }
  return true;
}

// strace's own failure to trace (no ptrace allowed here) leaves no trace.
bool traced(const ScratchDir& dir) {
  std::string trace;
  return read_file(dir.file("trace.txt"), &trace) && !trace.empty();
}

struct KillCase {
  const char* name;
  std::string inject;  // what holds kesp up, at the end of one call
};

void PrintTo(const KillCase& test, std::ostream* out) {
  *out << test.name;
}

class LogKillTest : public testing::TestWithParam<KillCase> {};

// kesp is held at the end of one call of the log's update and killed there:
// whoever reads the log next finds the old stamp or the new one, never an
// empty or a torn log.
TEST_P(LogKillTest, TheLogHoldsTheOldStampOrTheNew) {
  const KillCase& test = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("KESP.LOG"), kOldLog));
  Session tracer;
  std::string reason;
  if (!start_traced(tracer, dir, test.inject + ":delay_exit=10000000", &reason)) {
    GTEST_SKIP() << reason;
  }
  // Held: the trace shows the call, marked as delayed. A kesp that never
  // makes the call is never held and ends on its own.
  bool held = false;
  tracer.wait_until(
      [&] {
        std::string trace;
        held = read_file(dir.file("trace.txt"), &trace) &&
               trace.find("(DELAYED)") != std::string::npos;
        return held || !tracer.running();
      },
      kHeldDeadline);
  if (!held && !traced(dir)) GTEST_SKIP() << "strace cannot trace here: " << tracer.error_output();
  if (held) {
    // A traced kesp only dies of its SIGKILL once strace lets it go on, at
    // the end of the delay; killing strace too lets it go at once, and it
    // dies before it makes another call.
    const std::vector<pid_t> traced_kesp = children(tracer.pid());
    ASSERT_EQ(traced_kesp.size(), 1u);
    ASSERT_EQ(kill(traced_kesp[0], SIGKILL), 0);
    ASSERT_EQ(kill(tracer.pid(), SIGKILL), 0);
    ASSERT_TRUE(tracer.wait_exit(kExitDeadline)) << "strace still running";
    ASSERT_TRUE(tracer.wait_until(
        [&] {
          const char state = process_state(traced_kesp[0]);
          return state == 'Z' || state == '?';
        },
        kExitDeadline))
        << "kesp still running";
  }
  ASSERT_TRUE(tracer.wait_exit(kExitDeadline)) << "strace still running";

  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  const std::string stamp = log.substr(0, 7);
  EXPECT_TRUE(stamp == kOldStamp || stamp == expected_stamp(tracer, stamp))
      << (held ? "killed" : "not held") << ", the log holds \"" << escaped(log) << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LogKillTest,
    testing::Values(KillCase{"AfterTheOpen", "openat"}, KillCase{"AfterTheWrite", "write"},
                    KillCase{"AfterTheCut", "ftruncate"}, KillCase{"AfterTheClose", "close"}),
    [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

struct InterruptedCase {
  const char* name;
  std::string inject;
  std::string output;  // standard output, the banner included
  std::string log;     // "{today}" at its start stands for today's stamp
};

void PrintTo(const InterruptedCase& test, std::ostream* out) {
  *out << test.name;
}

class InterruptedLogTest : public testing::TestWithParam<InterruptedCase> {};

// An interrupted close has closed the log all the same, after the stamp was
// written. A write or a cut that is interrupted every time is given up after
// a few tries and reported, and the run goes on to its banner and its status.
TEST_P(InterruptedLogTest, ReportedOnlyWhenTheStampIsNotWritten) {
  const InterruptedCase& test = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("KESP.LOG"), kOldLog));
  Session tracer;
  std::string reason;
  if (!start_traced(tracer, dir, test.inject + ":error=EINTR", &reason)) GTEST_SKIP() << reason;
  ASSERT_TRUE(tracer.wait_exit(kExitDeadline)) << escaped(tracer.pipe_output());
  if (!traced(dir)) GTEST_SKIP() << "strace cannot trace here: " << tracer.error_output();
  EXPECT_TRUE(tracer.exited()) << tracer.describe_status();
  EXPECT_EQ(tracer.exit_code(), 0) << tracer.describe_status();
  EXPECT_EQ(escaped(tracer.pipe_output()), escaped(small_line("00:00:01", "") + test.output));
  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  std::string expected_log = test.log;
  if (expected_log.rfind("{today}", 0) == 0) {
    expected_log.replace(0, 7, expected_stamp(tracer, log.substr(0, 7)));
  }
  EXPECT_EQ(escaped(log), escaped(expected_log));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InterruptedLogTest,
    testing::Values(InterruptedCase{"Close", "close", kBanner, "{today}"},
                    InterruptedCase{"EveryWrite", "write", kWriteFailure + kBanner, kOldLog},
                    InterruptedCase{"EveryCut", "ftruncate", kWriteFailure + kBanner,
                                    "{today}" + kOldLog.substr(7)}),
    [](const testing::TestParamInfo<InterruptedCase>& info) {
      return std::string(info.param.name);
    });

// A read of the log that is interrupted every time is given up after a few
// tries: the log counts as holding no stamp, so no question is asked, and
// the countdown runs and writes today's stamp.
TEST(InterruptedReadTest, TheLogCountsAsNotRunToday) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("KESP.LOG"), today_stamp()));
  Session tracer;
  std::string reason;
  if (!start_traced(tracer, dir, "read:error=EINTR", &reason, false,
                    {"-1", weekday_name(today_weekday())})) {
    GTEST_SKIP() << reason;
  }
  ASSERT_TRUE(tracer.wait_exit(kExitDeadline)) << escaped(tracer.pipe_output());
  if (!traced(dir)) GTEST_SKIP() << "strace cannot trace here: " << tracer.error_output();
  EXPECT_TRUE(tracer.exited()) << tracer.describe_status();
  EXPECT_EQ(tracer.exit_code(), 0) << tracer.describe_status();
  EXPECT_EQ(escaped(tracer.pipe_output()), escaped(small_line("00:00:01", "") + kBanner));
  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  EXPECT_EQ(log, expected_stamp(tracer, log));
}

// A write that takes nothing and reports no error is a failure like any
// other: the text, the stamp and the message are dropped, and the run ends
// on time with its status instead of writing again for ever.
TEST(WriteTakingNothingTest, TheRunEndsOnTime) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("KESP.LOG"), kOldLog));
  Session tracer;
  std::string reason;
  if (!start_traced(tracer, dir, "write:retval=0", &reason, true)) GTEST_SKIP() << reason;
  ASSERT_TRUE(tracer.wait_exit(kExitDeadline)) << "still writing";
  if (!traced(dir)) GTEST_SKIP() << "strace cannot trace here: " << tracer.error_output();
  EXPECT_TRUE(tracer.exited()) << tracer.describe_status();
  EXPECT_EQ(tracer.exit_code(), 0) << tracer.describe_status();
  EXPECT_EQ(escaped(tracer.pipe_output()), "");
  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  EXPECT_EQ(escaped(log), escaped(kOldLog));
}

// A signal caught as one that ends the process gives the modes back and is
// raised again, but here the raise sends nothing, as where the signal's
// default does nothing (SIGIO on the BSDs): kesp is still running, so it
// takes the terminal again at its next wait, counts its time out and ends
// as it would have.
TEST(RaiseComesToNothingTest, TheTerminalIsTakenAgainAndTheWaitGoesOn) {
  const std::string strace = strace_path();
  if (strace.empty()) GTEST_SKIP() << "no strace on PATH";
  ScratchDir dir;
  SessionOptions options;
  options.binary = strace;
  options.working_dir = dir.path();
  options.args = {"-qq",
                  "-o",
                  "trace.txt",
                  "-E",
                  "ASAN_OPTIONS=exitcode=86:detect_leaks=0",
                  "-e",
                  "trace=tgkill,tkill",
                  "-e",
                  "inject=tgkill,tkill:retval=0",
                  kesp_binary(),
                  "-3"};
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  if (!kesp.wait_for_text("Holding for 00:00:03", Milliseconds(3000))) {
    if (!traced(dir)) GTEST_SKIP() << "strace may not trace here";
    FAIL() << kesp.screen_text();
  }
  const struct termios before = kesp.modes_at_start();
  const auto quiet_now = [&] {
    struct termios modes;
    return kesp.terminal_modes(&modes) && quiet(modes);
  };
  ASSERT_TRUE(kesp.wait_until(quiet_now, Milliseconds(1000)));
  const std::vector<pid_t> traced_kesp = children(kesp.pid());
  ASSERT_EQ(traced_kesp.size(), 1u);
  ASSERT_EQ(kill(traced_kesp[0], SIGUSR1), 0);
  // The raise comes after the modes went back.
  std::string trace;
  ASSERT_TRUE(wait_for_trace(kesp, dir, "INJECTED", Milliseconds(2000), &trace)) << trace;
  EXPECT_TRUE(kesp.wait_until(quiet_now, Milliseconds(300))) << "not quiet again\n" << trace;
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(time_texts(kesp.raw_output()), countdown_times(3)) << escaped(kesp.raw_output());
  EXPECT_TRUE(terminal_has_modes(kesp, before));
}

}  // namespace
}  // namespace kesp_e2e
