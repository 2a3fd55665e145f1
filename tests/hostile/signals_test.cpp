// Signals against the real binary, in each display mode and at the
// once-a-day question: those that end a process end kesp by that very signal
// with the terminal restored and nothing more written; signals inherited as
// ignored stay ignored; a stop gives the terminal back for its length and
// pauses the wait; stray signals neither end nor shorten it.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <termios.h>

#include <ostream>
#include <string>
#include <vector>

#include "expected_output.h"
#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(3000);
const Milliseconds kExitDeadline(5000);

// How each mode is brought about, and what shows once it is under way. The
// question is answered with y, after which a one-second countdown follows.
struct ModeRun {
  std::vector<std::string> args;
  std::string shown;
  int duration;
};

ModeRun mode_run(Mode mode) {
  switch (mode) {
    case Mode::FullScreen:
      return {{"2", "Hostile"}, "00:00:02", 2};
    case Mode::Small:
      return {{"-2", "Hostile"}, "Holding for 00:00:02 Hostile", 2};
    case Mode::Question:
      return {{"1", weekday_name(today_weekday())}, kQuestionLine3, 1};
  }
  return {};
}

// Who starts kesp: the test itself, or a non-interactive sh, which does not
// repair the terminal's modes after its command either.
enum class Parent { Direct, Sh };

// Starts kesp in the mode, in dir; a run that asks the question finds
// today's stamp in the log. Under sh, the session's process is the shell,
// which reports kesp's status as "[status N]".
void start_in_mode(Session& kesp, const ScratchDir& dir, Mode mode,
                   std::function<void()> child_setup, Parent parent = Parent::Direct,
                   const std::vector<std::string>& env = {}) {
  const ModeRun run = mode_run(mode);
  if (mode == Mode::Question) {
    ASSERT_TRUE(write_file(dir.file("KESP.LOG"), today_stamp()));
  }
  SessionOptions options = kesp_options(dir, run.args);
  options.child_setup = child_setup;
  options.env = env;
  if (parent == Parent::Sh) {
    options.binary = "/bin/sh";
    options.args = {"-c", "\"$KESP\" \"$@\"; status=$?; echo; echo \"[status $status]\"", "sh"};
    options.args.insert(options.args.end(), run.args.begin(), run.args.end());
    options.env.push_back(std::string("KESP=") + kesp_binary());
    // Where the shell names the signal its command died of.
    options.stderr_path = "sh-errors.txt";
  }
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_for_text(run.shown, kStartDeadline)) << kesp.screen_text();
}

// Every signal whose default action ends the process, real-time signals
// included; SIGKILL and SIGSTOP cannot be caught, and SIGPIPE and SIGXFSZ
// are ignored on purpose, so that a reader that has gone or a file-size limit
// cannot end the countdown.
std::vector<int> ending_signals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM,
                              SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    signals.push_back(signal_number);
  }
  return signals;
}

// A name fit for a test's name: "INT", "RTMIN3", "RTMAX".
std::string signal_name(int signal_number) {
  if (signal_number == SIGRTMAX) return "RTMAX";
  if (signal_number >= SIGRTMIN) return "RTMIN" + std::to_string(signal_number - SIGRTMIN);
  const char* name = sigabbrev_np(signal_number);
  return name != nullptr ? name : std::to_string(signal_number);
}

std::string printable_rest(const std::string& bytes, size_t from) {
  std::string rest;
  for (size_t at = from; at < bytes.size(); ++at) {
    if (bytes[at] != '\r' && bytes[at] != '\n') rest.push_back(bytes[at]);
  }
  return rest;
}

// ---------------------------------------------------------------------------
// Signals that end the process.

struct EndingCase {
  int signal_number;
  Mode mode;
  // Empty: sent with kill. Otherwise typed, and the terminal sends the signal,
  // or, for a key sent as a sequence (the kitty keyboard protocol or
  // modifyOtherKeys left on by another program), kesp in its place.
  std::string typed;
  Parent parent;
  const char* typed_as = "Typed";
};

void PrintTo(const EndingCase& test, std::ostream* out) {
  *out << strsignal(test.signal_number) << " " << mode_name(test.mode)
       << (test.parent == Parent::Sh ? " under sh" : "");
}

std::vector<EndingCase> ending_cases() {
  std::vector<EndingCase> cases;
  for (int signal_number : ending_signals()) {
    for (Mode mode : {Mode::FullScreen, Mode::Small, Mode::Question}) {
      for (Parent parent : {Parent::Direct, Parent::Sh}) {
        cases.push_back({signal_number, mode, "", parent});
      }
    }
  }
  for (Mode mode : {Mode::FullScreen, Mode::Small, Mode::Question}) {
    cases.push_back({SIGINT, mode, "\x03", Parent::Direct});
    cases.push_back({SIGQUIT, mode, "\x1c", Parent::Direct});
    cases.push_back({SIGINT, mode, "\x1b[99;5u", Parent::Direct, "Kitty"});
    cases.push_back({SIGINT, mode, "\x1b[27;5;99~", Parent::Direct, "ModifyOtherKeys"});
    cases.push_back({SIGQUIT, mode, "\x1b[92;5u", Parent::Direct, "Kitty"});
    cases.push_back({SIGQUIT, mode, "\x1b[27;5;92~", Parent::Direct, "ModifyOtherKeys"});
  }
  return cases;
}

class EndingSignalTest : public testing::TestWithParam<EndingCase> {};

TEST_P(EndingSignalTest, EndsByThatSignalRestoredAndSilent) {
  const EndingCase& test = GetParam();
  ScratchDir dir;
  Session kesp;
  start_in_mode(kesp, dir, test.mode, no_core_dumps, test.parent);
  if (HasFatalFailure()) return;
  const struct termios before = kesp.modes_at_start();
  const size_t written_before = kesp.raw_output().size();

  if (test.parent == Parent::Sh) {
    const std::vector<pid_t> started = children(kesp.pid());
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(kill(started.front(), test.signal_number), 0);
  } else if (test.typed.empty()) {
    ASSERT_TRUE(kesp.send_signal(test.signal_number));
  } else {
    ASSERT_TRUE(kesp.send(test.typed));
  }
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();

  std::string after_kesp;
  if (test.parent == Parent::Sh) {
    EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
    after_kesp = "[status " + std::to_string(128 + test.signal_number) + "]";
  } else {
    EXPECT_TRUE(kesp.signaled()) << kesp.describe_status();
    EXPECT_EQ(kesp.term_signal(), test.signal_number) << kesp.describe_status();
  }
  EXPECT_TRUE(terminal_has_modes(kesp, before));

  // Nothing after the signal: no further second, no clear, no banner. The
  // line end of a text already on its way may still arrive.
  EXPECT_EQ(escaped(printable_rest(kesp.raw_output(), written_before)), after_kesp);
  EXPECT_EQ(kesp.raw_output().find(kBannerLine), std::string::npos);
  EXPECT_TRUE(kesp.wait_for_text(mode_run(test.mode).shown, Milliseconds(0))) << kesp.screen_text();

  std::string log;
  const bool logged = read_file(dir.file("KESP.LOG"), &log);
  if (test.mode == Mode::Question) {
    EXPECT_EQ(log, expected_stamp(kesp, log));
  } else {
    EXPECT_FALSE(logged) << "log written: " << log;
  }
  EXPECT_EQ(sanitizer_report(kesp.raw_output()), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest, testing::ValuesIn(ending_cases()),
                         [](const testing::TestParamInfo<EndingCase>& info) {
                           std::string name = signal_name(info.param.signal_number);
                           name += mode_name(info.param.mode);
                           if (!info.param.typed.empty()) name += info.param.typed_as;
                           if (info.param.parent == Parent::Sh) name += "UnderSh";
                           return name;
                         });

// ---------------------------------------------------------------------------
// Signals that must leave the wait alone: those inherited as ignored, stray
// ones whose default is to do nothing, and SIGXFSZ, which kesp ignores.

struct SurvivedCase {
  int signal_number;
  Mode mode;
  bool inherited_ignored;
};

void PrintTo(const SurvivedCase& test, std::ostream* out) {
  *out << strsignal(test.signal_number) << (test.inherited_ignored ? " ignored " : " ")
       << mode_name(test.mode);
}

std::vector<SurvivedCase> survived_cases() {
  std::vector<SurvivedCase> cases;
  for (Mode mode : {Mode::FullScreen, Mode::Small, Mode::Question}) {
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGUSR1, SIGXFSZ}) {
      cases.push_back({signal_number, mode, true});
    }
    for (int signal_number : {SIGWINCH, SIGCHLD, SIGURG, SIGCONT, SIGXFSZ}) {
      cases.push_back({signal_number, mode, false});
    }
  }
  return cases;
}

class SurvivedSignalTest : public testing::TestWithParam<SurvivedCase> {};

// The signal comes again and again during the wait, so that every sleep is
// interrupted more than once.
TEST_P(SurvivedSignalTest, NeitherEndsNorShortensTheWait) {
  const SurvivedCase& test = GetParam();
  const ModeRun run = mode_run(test.mode);
  ScratchDir dir;
  Session kesp;
  const int signal_number = test.signal_number;
  const bool ignored = test.inherited_ignored;
  start_in_mode(kesp, dir, test.mode, [signal_number, ignored] {
    no_core_dumps();
    if (ignored) signal(signal_number, SIG_IGN);
  });
  if (HasFatalFailure()) return;
  const struct termios before = kesp.modes_at_start();

  // Spread over the wait at fixed gaps, so that it is interrupted often.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(kesp.send_signal(test.signal_number)) << kesp.describe_status();
    kesp.pump(Milliseconds(100));
  }
  ASSERT_TRUE(kesp.running()) << kesp.describe_status();
  struct termios during;
  ASSERT_TRUE(kesp.terminal_modes(&during));
  EXPECT_TRUE(quiet(during)) << describe_mode_difference(before, during);
  if (test.mode == Mode::Question) {
    EXPECT_EQ(kesp.raw_output().find(kBannerLine), std::string::npos);
    ASSERT_TRUE(kesp.send("y"));
  }
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();

  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(time_texts(kesp.raw_output()), countdown_times(run.duration))
      << escaped(kesp.raw_output());
  if (test.mode != Mode::Question) {
    EXPECT_GE(kesp.run_time().count(), run.duration * 1000 - 20);
  }
  EXPECT_NE(kesp.raw_output().find(kBannerLine), std::string::npos);
  expect_restored_and_logged(kesp, before, dir.file("KESP.LOG"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SurvivedSignalTest, testing::ValuesIn(survived_cases()),
                         [](const testing::TestParamInfo<SurvivedCase>& info) {
                           return std::string(sigabbrev_np(info.param.signal_number)) +
                                  (info.param.inherited_ignored ? "Ignored" : "") +
                                  mode_name(info.param.mode);
                         });

class IgnoredSignalsTest : public testing::TestWithParam<Mode> {};

// Every signal of the table inherited as ignored, and each sent during the
// wait: none of them ends or shortens it.
TEST_P(IgnoredSignalsTest, EveryEndingSignalInheritedAsIgnoredStaysIgnored) {
  const Mode mode = GetParam();
  const ModeRun run = mode_run(mode);
  ScratchDir dir;
  Session kesp;
  // A sanitizer's own handlers for these would replace the ignored
  // disposition kesp inherits.
  const std::vector<std::string> env = {
      "ASAN_OPTIONS=exitcode=86:handle_segv=0:handle_sigbus=0:handle_sigfpe=0",
      "UBSAN_OPTIONS=print_stacktrace=1:exitcode=87:handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};
  start_in_mode(
      kesp, dir, mode,
      [] {
        no_core_dumps();
        for (int signal_number : ending_signals()) signal(signal_number, SIG_IGN);
      },
      Parent::Direct, env);
  if (HasFatalFailure()) return;
  const struct termios before = kesp.modes_at_start();
  for (int signal_number : ending_signals()) {
    SCOPED_TRACE(signal_name(signal_number));
    ASSERT_TRUE(kesp.send_signal(signal_number)) << kesp.describe_status();
    // A fixed gap: an ignored signal that ended kesp would have done so.
    kesp.pump(Milliseconds(5));
    ASSERT_TRUE(kesp.running()) << kesp.describe_status();
  }
  if (mode == Mode::Question) {
    ASSERT_TRUE(kesp.send("y"));
  }
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_EQ(time_texts(kesp.raw_output()), countdown_times(run.duration))
      << escaped(kesp.raw_output());
  expect_restored_and_logged(kesp, before, dir.file("KESP.LOG"));
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignalsTest,
                         testing::Values(Mode::FullScreen, Mode::Small, Mode::Question),
                         [](const testing::TestParamInfo<Mode>& info) {
                           return std::string(mode_name(info.param));
                         });

// ---------------------------------------------------------------------------
// Stop and continue, with kesp as a job of a job-control shell.

// Ctrl+Z typed as the byte the driver turns into SIGTSTP, and as the kitty
// protocol and modifyOtherKeys send it, which kesp turns into one.
enum class Stop { CtrlZ, KittyCtrlZ, ModifyOtherKeysCtrlZ, Tstp, Ttin, Ttou, Sigstop };

struct StopCase {
  Stop stop;
  Mode mode;
};

const char* stop_name(Stop stop) {
  switch (stop) {
    case Stop::CtrlZ:
      return "CtrlZ";
    case Stop::KittyCtrlZ:
      return "KittyCtrlZ";
    case Stop::ModifyOtherKeysCtrlZ:
      return "ModifyOtherKeysCtrlZ";
    case Stop::Tstp:
      return "TSTP";
    case Stop::Ttin:
      return "TTIN";
    case Stop::Ttou:
      return "TTOU";
    case Stop::Sigstop:
      return "STOP";
  }
  return "?";
}

void PrintTo(const StopCase& test, std::ostream* out) {
  *out << stop_name(test.stop) << " " << mode_name(test.mode);
}

std::vector<StopCase> stop_cases() {
  std::vector<StopCase> cases;
  for (Stop stop : {Stop::CtrlZ, Stop::KittyCtrlZ, Stop::ModifyOtherKeysCtrlZ, Stop::Tstp,
                    Stop::Ttin, Stop::Ttou, Stop::Sigstop}) {
    for (Mode mode : {Mode::FullScreen, Mode::Small, Mode::Question}) cases.push_back({stop, mode});
  }
  return cases;
}

class StopContinueTest : public testing::TestWithParam<StopCase> {};

TEST_P(StopContinueTest, TerminalGivenBackWhileStoppedWaitPaused) {
  const StopCase& test = GetParam();
  const ModeRun run = mode_run(test.mode);
  const Milliseconds kStoppedFor(1200);
  ScratchDir dir;
  Session kesp;
  const Clock::time_point started = Clock::now();
  start_in_mode(kesp, dir, test.mode, [] {
    no_core_dumps();
    job_control_shell()();
  });
  if (HasFatalFailure()) return;
  const struct termios before = kesp.modes_at_start();
  const pid_t job = foreground_group(kesp);
  ASSERT_GT(job, 0);
  ASSERT_NE(job, kesp.pid());

  switch (test.stop) {
    case Stop::CtrlZ:
      ASSERT_TRUE(kesp.send("\x1a"));
      break;
    case Stop::KittyCtrlZ:
      ASSERT_TRUE(kesp.send("\x1b[122;5u"));
      break;
    case Stop::ModifyOtherKeysCtrlZ:
      ASSERT_TRUE(kesp.send("\x1b[27;5;122~"));
      break;
    case Stop::Tstp:
      ASSERT_EQ(kill(job, SIGTSTP), 0);
      break;
    case Stop::Ttin:
      ASSERT_EQ(kill(job, SIGTTIN), 0);
      break;
    case Stop::Ttou:
      ASSERT_EQ(kill(job, SIGTTOU), 0);
      break;
    case Stop::Sigstop:
      ASSERT_EQ(kill(job, SIGSTOP), 0);
      break;
  }
  ASSERT_TRUE(wait_for_state(kesp, job, 'T', Milliseconds(2000))) << process_state(job);
  const Clock::time_point stopped_at = Clock::now();
  struct termios stopped;
  ASSERT_TRUE(kesp.terminal_modes(&stopped));
  if (test.stop == Stop::Sigstop) {
    // SIGSTOP cannot be caught, so kesp had no chance; an interactive shell
    // puts its own modes back at this point, and so does the test.
    ASSERT_EQ(tcsetattr(kesp.slave_fd(), TCSANOW, &before), 0);
  } else {
    EXPECT_TRUE(same_modes(before, stopped)) << describe_mode_difference(before, stopped);
  }
  // The stop's length is a fixed time, the property itself: nothing is
  // counted during it.
  kesp.pump(Milliseconds(100));
  const size_t shown_at_stop = time_texts(kesp.raw_output()).size();
  kesp.pump(kStoppedFor - Milliseconds(100));
  EXPECT_EQ(process_state(job), 'T');
  EXPECT_EQ(time_texts(kesp.raw_output()).size(), shown_at_stop) << "counted on while stopped";

  // fg
  const Clock::time_point continued_at = Clock::now();
  ASSERT_EQ(kill(kesp.pid(), SIGUSR1), 0);
  EXPECT_TRUE(kesp.wait_until(
      [&] {
        struct termios now;
        return kesp.terminal_modes(&now) && quiet(now);
      },
      Milliseconds(1000)))
      << "the quiet modes were not set again";
  Clock::time_point countdown_drawn;
  if (test.mode == Mode::Question) {
    ASSERT_TRUE(kesp.send("y"));
    ASSERT_TRUE(kesp.wait_for_text("00:00:01", Milliseconds(2500))) << kesp.screen_text();
    countdown_drawn = Clock::now();
  }
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();

  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  if (test.mode == Mode::Question) {
    // The stop came during the question: the countdown after the y has its
    // own second, with nothing of that stop added.
    const auto countdown_ms =
        std::chrono::duration_cast<Milliseconds>(started + kesp.run_time() - countdown_drawn)
            .count();
    EXPECT_GE(countdown_ms, 1000 - 50);
    EXPECT_LE(countdown_ms, 1000 + 400);
  }
  // No second shown twice or skipped.
  EXPECT_EQ(time_texts(kesp.raw_output()), countdown_times(run.duration))
      << escaped(kesp.raw_output());
  if (test.mode != Mode::Question) {
    // The seconds not yet shown at the stop all take their full length after
    // it, and the stopped time adds to the wait.
    const auto ended = started + kesp.run_time();
    const auto after_continue =
        std::chrono::duration_cast<Milliseconds>(ended - continued_at).count();
    const auto stopped_ms =
        std::chrono::duration_cast<Milliseconds>(continued_at - stopped_at).count();
    EXPECT_GE(after_continue, (run.duration - static_cast<long>(shown_at_stop)) * 1000 - 20);
    if (test.stop == Stop::Sigstop) {
      // Nothing tells kesp of an uncaught stop: the second it cut into may
      // start afresh.
      EXPECT_GE(kesp.run_time().count(), run.duration * 1000 + stopped_ms - 1000);
    } else {
      // A caught stop is a pause: the rest of the second it cut into still
      // runs after the continue, no more and no less.
      EXPECT_GE(kesp.run_time().count(), run.duration * 1000 + stopped_ms - 50);
      EXPECT_LE(kesp.run_time().count(), run.duration * 1000 + stopped_ms + 600);
    }
  }
  expect_restored_and_logged(kesp, before, dir.file("KESP.LOG"));
}

INSTANTIATE_TEST_SUITE_P(Stops, StopContinueTest, testing::ValuesIn(stop_cases()),
                         [](const testing::TestParamInfo<StopCase>& info) {
                           return std::string(stop_name(info.param.stop)) +
                                  mode_name(info.param.mode);
                         });

// Without job control (kesp the leader of its own session, as under
// "ssh -t host kesp" or setsid), the kernel drops a terminal stop: kesp must
// then go on with the quiet modes, not with the ones it put back for a stop
// that never came.
TEST(OrphanedStopTest, DroppedStopLeavesTheCountdownQuiet) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "Ctrl+Z typed" : "SIGTSTP sent");
    ScratchDir dir;
    Session kesp;
    start_in_mode(kesp, dir, Mode::Small, no_core_dumps);
    if (HasFatalFailure()) return;
    const struct termios before = kesp.modes_at_start();
    if (typed) {
      ASSERT_TRUE(kesp.send("\x1a"));
    } else {
      ASSERT_TRUE(kesp.send_signal(SIGTSTP));
    }
    // A fixed time, the property itself: a stop would have come within it.
    kesp.pump(Milliseconds(300));
    EXPECT_NE(process_state(kesp.pid()), 'T');
    struct termios during;
    ASSERT_TRUE(kesp.terminal_modes(&during));
    EXPECT_TRUE(quiet(during)) << describe_mode_difference(before, during);
    ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
    EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
    EXPECT_EQ(time_texts(kesp.raw_output()), countdown_times(2)) << escaped(kesp.raw_output());
    EXPECT_TRUE(terminal_has_modes(kesp, before));
  }
}

// Resized while stopped: the shell has the front then, so the kernel's
// SIGWINCH goes to the shell, not to kesp. After fg kesp asks the size again
// and draws for the new one: on a terminal of 12 rows the time's row 15
// lies outside, so no move to it is sent.
TEST(StoppedResizeTest, TheTimeIsDrawnForTheNewSizeAfterFg) {
  ScratchDir dir;
  Session kesp;
  const pid_t job = start_job(kesp, dir, {"3", "x"}, "00:00:03");
  if (HasFailure()) return;
  ASSERT_EQ(kill(job, SIGTSTP), 0);
  ASSERT_TRUE(wait_for_state(kesp, job, 'T', Milliseconds(2000))) << process_state(job);
  ASSERT_TRUE(
      kesp.wait_until([&] { return foreground_group(kesp) == kesp.pid(); }, Milliseconds(1000)))
      << "the shell did not take the terminal";
  kesp.resize(80, 12);
  kesp.pump(Milliseconds(0));
  const size_t continued_at = kesp.raw_output().size();
  // The shell's fg.
  ASSERT_EQ(kill(kesp.pid(), SIGUSR1), 0);
  ASSERT_TRUE(kesp.wait_exit(kExitDeadline)) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  const std::string after = kesp.raw_output().substr(continued_at);
  EXPECT_NE(after.find("00:00:01"), std::string::npos) << escaped(after);
  EXPECT_EQ(after.find("\x1b[15;36H"), std::string::npos) << "drawn for the size before the stop\n"
                                                          << escaped(after);
}

// The terminal hangs up (its window closed, the connection lost) while
// kesp, which inherited SIGHUP ignored as under nohup, counts down: it runs
// its time out, and neither reads nor polls the terminal that has gone. The
// hang-up is seen by a read of the terminal, or (kesp stopped across it) by
// the look at the foreground after the continue, which can read neither the
// foreground nor the modes any more.
TEST(HangUpTest, IgnoredHangUpNeitherEndsNorSpins) {
  for (const bool stopped_across : {false, true}) {
    SCOPED_TRACE(stopped_across ? "hung up while stopped" : "hung up while waiting");
    ScratchDir dir;
    SessionOptions options = kesp_options(dir, {"-3"});
    options.child_setup = [] {
      no_core_dumps();
      signal(SIGHUP, SIG_IGN);
    };
    Session kesp;
    ASSERT_TRUE(kesp.start(options)) << kesp.error();
    ASSERT_TRUE(kesp.wait_for_text("Holding for 00:00:03", kStartDeadline)) << kesp.screen_text();
    if (stopped_across) {
      ASSERT_TRUE(kesp.send_signal(SIGSTOP));
      ASSERT_TRUE(wait_for_state(kesp, kesp.pid(), 'T', Milliseconds(2000)))
          << process_state(kesp.pid());
    }
    kesp.hang_up();
    if (stopped_across) {
      ASSERT_TRUE(kesp.send_signal(SIGCONT));
    }
    ASSERT_TRUE(kesp.wait_exit(kExitDeadline));
    EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
    EXPECT_GE(kesp.run_time().count(), 3000 - 20);
    const struct rusage& usage = kesp.usage();
    const long cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                        usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    EXPECT_LT(cpu_us, 100000L) << "CPU time " << cpu_us << " us for a three-second wait";
    // Once a second, as with no terminal at all, and a few more for the
    // hang-up, the stop and the continue, and for locks of the kernel that
    // a busy CPU makes kesp wait for (the sanitized kesp was seen at 11); a
    // terminal looked at ten times a second gives 30 or more.
    EXPECT_LE(usage.ru_nvcsw, 15) << "woke " << usage.ru_nvcsw << " times in three seconds";
  }
}

}  // namespace
}  // namespace kesp_e2e
