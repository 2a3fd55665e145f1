// Several kesps on one terminal, as a person's shell gets there: one stopped
// with Ctrl+Z while the next runs, two waiting in the foreground at once
// (make -j2, a pipeline, "&" in a script). Whichever of them holds the
// terminal, the kesp the user sees hears the keys: a stopped kesp holds
// nothing, one Escape ends every kesp waiting in front, and the signal keys
// sent as sequences reach every one of them.

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostile_support.h"
#include "pty_session.h"
#include "tmux_pane.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(4000);
// The key test comes once a second; the rest is the shell printing.
const Milliseconds kEscapeAnswered(3000);
// From the Enter that starts a 6 s wait to the last of its kesps ended by one
// Escape.
const Milliseconds kAllEnded(4500);

struct Shell {
  const char* name;
  std::vector<std::string> command;
};

void PrintTo(const Shell& shell, std::ostream* out) {
  *out << shell.name;
}

std::string command_name(pid_t pid) {
  std::string name;
  if (!read_file("/proc/" + std::to_string(pid) + "/comm", &name)) return "";
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// When pid started, in clock ticks since boot; 0 when it cannot be read.
// Process ids are no order: they wrap (at 32768 by default) in a long run.
unsigned long long start_ticks(pid_t pid) {
  std::string line;
  if (!read_file("/proc/" + std::to_string(pid) + "/stat", &line)) return 0;
  // The command name in parentheses may hold blanks; the start time is the
  // 20th field after it.
  const size_t end = line.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(line.substr(end + 2));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  return fields ? std::stoull(field) : 0;
}

// Every kesp below pid, oldest first.
std::vector<pid_t> kesps_below(pid_t pid) {
  std::vector<pid_t> found;
  std::vector<pid_t> next = children(pid);
  while (!next.empty()) {
    const pid_t child = next.back();
    next.pop_back();
    if (command_name(child) == "kesp") found.push_back(child);
    const std::vector<pid_t> below = children(child);
    next.insert(next.end(), below.begin(), below.end());
  }
  std::vector<std::pair<unsigned long long, pid_t>> by_start;
  for (const pid_t kesp : found) by_start.emplace_back(start_ticks(kesp), kesp);
  std::sort(by_start.begin(), by_start.end());
  for (size_t i = 0; i < found.size(); ++i) found[i] = by_start[i].second;
  return found;
}

// Polls until count kesps run below the shell, each waiting; gives them.
std::vector<pid_t> wait_for_waiting_kesps(TmuxPane& pane, size_t count) {
  std::vector<pid_t> found;
  wait_for(
      [&] {
        found = kesps_below(pane.shell_pid());
        return found.size() == count && std::all_of(found.begin(), found.end(), kesp_waiting);
      },
      kStartDeadline);
  return found;
}

bool gone(pid_t pid) {
  const char state = process_state(pid);
  return state == '?' || state == 'Z';
}

// Runs line, which starts kesp to hold the terminal, and stops it with
// Ctrl+Z; gives its process id, or 0 after a failure reported to the test.
pid_t start_and_stop(TmuxPane& pane, const std::string& line) {
  if (!pane.run(line)) return 0;
  const std::vector<pid_t> started = wait_for_waiting_kesps(pane, 1);
  EXPECT_EQ(started.size(), 1u) << pane.screen();
  if (started.size() != 1) return 0;
  const pid_t kesp = started.front();
  EXPECT_TRUE(wait_for([&] { return terminal_quiet(pane); }, Milliseconds(1500)));
  if (!pane.key("C-z")) return 0;
  EXPECT_TRUE(wait_for([&] { return process_state(kesp) == 'T'; }, kStartDeadline))
      << pane.screen();
  EXPECT_TRUE(pane.wait_for_text("Stopped", kStartDeadline)) << pane.screen();
  return kesp;
}

// The stopped job ended; dash's kill sends no SIGCONT, so one follows.
void end_stopped_job(TmuxPane& pane, pid_t kesp) {
  ASSERT_TRUE(pane.run("kill %1; kill -CONT %1"));
  EXPECT_TRUE(wait_for([&] { return gone(kesp); }, kStartDeadline)) << pane.screen();
}

// ---------------------------------------------------------------------------
// A stopped kesp holds nothing: the next one takes the terminal.

struct StoppedCase {
  const char* name;
  Shell shell;
  std::string key;  // typed to the second kesp, as the terminal sends it
  int status;       // the second kesp's
};

void PrintTo(const StoppedCase& test, std::ostream* out) {
  *out << test.name;
}

class StoppedKespTest : public testing::TestWithParam<StoppedCase> {};

TEST_P(StoppedKespTest, NextKespHearsTheKeys) {
  const StoppedCase& test = GetParam();
  ScratchDir dir;
  TmuxPane pane;
  start_shell(pane, dir, test.shell.command, kStartDeadline);
  if (HasFatalFailure()) return;
  const pid_t one = start_and_stop(pane, "\"$KESP\" 300 one");
  if (HasFailure()) return;

  // Its status is asked for by a command of its own: after a SIGINT both
  // shells drop the rest of the line.
  ASSERT_TRUE(pane.run("\"$KESP\" 8 two && echo RAN"));
  const std::vector<pid_t> running = wait_for_waiting_kesps(pane, 2);
  ASSERT_EQ(running.size(), 2u) << pane.screen();
  EXPECT_TRUE(wait_for([&] { return terminal_quiet(pane); }, Milliseconds(1500)))
      << "the second kesp left the echo on";
  ASSERT_TRUE(pane.type("z"));
  const Clock::time_point pressed = Clock::now();
  ASSERT_TRUE(pane.type(test.key));
  EXPECT_TRUE(wait_for([&] { return gone(running.back()); }, kEscapeAnswered)) << pane.screen();
  printf("%s: answered after %lld ms\n", test.name, static_cast<long long>(since(pressed).count()));
  ASSERT_TRUE(wait_for([&] { return gone(running.back()); }, Milliseconds(10000)));
  ASSERT_TRUE(wait_for([&] { return in_foreground(pane.shell_pid()); }, kStartDeadline));
  ASSERT_TRUE(pane.run("echo \"[two $?]\""));
  const std::string ended = "[two " + std::to_string(test.status) + "]";
  EXPECT_TRUE(pane.wait_for_text(ended, kStartDeadline)) << pane.screen();
  const std::string screen = pane.screen();
  EXPECT_EQ(screen.find("RAN"), std::string::npos) << screen;
  EXPECT_EQ(screen.find_first_of("z^"), std::string::npos) << "echoed:\n" << screen;

  end_stopped_job(pane, one);
  if (HasFatalFailure()) return;
  expect_modes_as_found(pane, dir, kStartDeadline);
}

const Shell kBashShell = {"Bash", interactive_bash()};
const Shell kDashShell = {"Dash", interactive_dash()};

INSTANTIATE_TEST_SUITE_P(
    Shells, StoppedKespTest,
    testing::Values(StoppedCase{"BashEscape", kBashShell, "\x1b", 1},
                    StoppedCase{"BashKittyCtrlC", kBashShell, "\x1b[99;5u", 130},
                    StoppedCase{"DashEscape", kDashShell, "\x1b", 1},
                    StoppedCase{"DashKittyCtrlC", kDashShell, "\x1b[99;5u", 130}),
    [](const testing::TestParamInfo<StoppedCase>& info) { return std::string(info.param.name); });

class FgAfterAnotherTest : public testing::TestWithParam<Shell> {};

// A kesp stopped, another run to its end meanwhile, then fg: the first takes
// the terminal again, Escape ends it, and the modes are the shell's.
TEST_P(FgAfterAnotherTest, FirstKespTakesTheTerminalAgain) {
  ScratchDir dir;
  TmuxPane pane;
  start_shell(pane, dir, GetParam().command, kStartDeadline);
  if (HasFatalFailure()) return;
  const pid_t one = start_and_stop(pane, "\"$KESP\" -300 one");
  if (HasFailure()) return;
  ASSERT_TRUE(pane.run("\"$KESP\" -2 two; echo \"[two $?]\"; fg; echo \"[one $?]\""));
  ASSERT_TRUE(pane.wait_for_text("[two 0]", kStartDeadline)) << pane.screen();
  ASSERT_TRUE(
      wait_for([&] { return in_foreground(one) && process_state(one) != 'T'; }, kStartDeadline))
      << pane.screen();
  EXPECT_TRUE(wait_for([&] { return terminal_quiet(pane); }, Milliseconds(1500)));
  ASSERT_TRUE(pane.key("Escape"));
  EXPECT_TRUE(pane.wait_for_text("[one 1]", kEscapeAnswered)) << pane.screen();
  EXPECT_TRUE(wait_for([&] { return gone(one); }, kStartDeadline));
  expect_modes_as_found(pane, dir, kStartDeadline);
}

INSTANTIATE_TEST_SUITE_P(Shells, FgAfterAnotherTest, testing::Values(kBashShell, kDashShell),
                         [](const testing::TestParamInfo<Shell>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Two kesps waiting in the foreground at once: one Escape ends both.

struct TogetherCase {
  std::string name;
  Shell shell;
  std::string line;  // each kesp appends its NAME=status to "st"
  std::vector<std::string> statuses;
};

void PrintTo(const TogetherCase& test, std::ostream* out) {
  *out << test.name;
}

const char kMakefile[] =
    "all: a b\n"
    "a:\n"
    "\t@\"$(KESP)\" -6 A; echo A=$$? >> st\n"
    "b:\n"
    "\t@\"$(KESP)\" -6 B; echo B=$$? >> st\n";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class OneEscapeTest : public testing::TestWithParam<TogetherCase> {};

TEST_P(OneEscapeTest, EndsEveryKespInFront) {
  const TogetherCase& test = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("Makefile"), kMakefile));
  TmuxPane pane;
  start_shell(pane, dir, test.shell.command, kStartDeadline);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pane.run(test.line));
  const Clock::time_point started = Clock::now();
  const std::vector<pid_t> kesps = wait_for_waiting_kesps(pane, 2);
  ASSERT_EQ(kesps.size(), 2u) << pane.screen();
  ASSERT_TRUE(pane.key("Escape"));
  const size_t count = test.statuses.size();
  std::string statuses;
  wait_for(
      [&] { return read_file(dir.file("st"), &statuses) && lines_of(statuses).size() >= count; },
      kAllEnded - since(started));
  printf("%s: statuses after %lld ms\n", test.name.c_str(),
         static_cast<long long>(since(started).count()));
  EXPECT_LE(since(started).count(), kAllEnded.count());
  EXPECT_TRUE(wait_for([&] { return gone(kesps[0]) && gone(kesps[1]); }, kStartDeadline));
  ASSERT_TRUE(read_file(dir.file("st"), &statuses));
  EXPECT_EQ(lines_of(statuses), test.statuses) << pane.screen();
  expect_modes_as_found(pane, dir, kStartDeadline);
}

// The commands of the table, each typed at bash and at dash.
std::vector<TogetherCase> together_cases() {
  const TogetherCase commands[] = {
      {"MakeJ2", {}, "make -s -j2", {"A=1", "B=1"}},
      {"ScriptBackground",
       {},
       "sh -c '(\"$KESP\" -6 A; echo A=$? >> st) & \"$KESP\" -6 B; echo B=$? >> st; wait'",
       {"A=1", "B=1"}},
      {"Pipeline",
       {},
       "{ \"$KESP\" -6 A; echo A=$? >> st; } | { \"$KESP\" -6 B; echo B=$? >> st; }",
       {"A=1", "B=1"}},
      {"HiddenOne",
       {},
       "sh -c '(\"$KESP\" 3 < /dev/null > /dev/null 2>&1; echo H=$? >> st) & "
       "\"$KESP\" -5 x && echo RAN >> st; echo X=$? >> st; wait'",
       {"H=1", "X=1"}},
      // L starts after the Escape, and runs its time out.
      {"LaterOneRunsOut",
       {},
       "sh -c '(\"$KESP\" -6 A; echo A=$? >> st; \"$KESP\" -1 L; echo L=$? >> st) & "
       "\"$KESP\" -6 B; echo B=$? >> st; wait'",
       {"A=1", "B=1", "L=0"}},
  };
  std::vector<TogetherCase> cases;
  for (const Shell& shell : {kBashShell, kDashShell}) {
    for (TogetherCase test : commands) {
      test.name = std::string(shell.name) + test.name;
      test.shell = shell;
      cases.push_back(test);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, OneEscapeTest, testing::ValuesIn(together_cases()),
                         [](const testing::TestParamInfo<TogetherCase>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------
// The signal keys, as kitty's keyboard protocol sends them, reach the guest
// beside the holder.

struct SignalKeyCase {
  const char* name;
  std::string key;
  char state;  // of both kesps afterwards: 'T' stopped, else gone
  // What the shell shows then; after SIGINT bash drops the rest of the line.
  const char* shown;
};

void PrintTo(const SignalKeyCase& test, std::ostream* out) {
  *out << test.name;
}

class SignalKeyTest : public testing::TestWithParam<SignalKeyCase> {};

TEST_P(SignalKeyTest, ReachesEveryKespInFront) {
  const SignalKeyCase& test = GetParam();
  ScratchDir dir;
  TmuxPane pane;
  start_shell(pane, dir, interactive_bash(), kStartDeadline);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pane.run("\"$KESP\" -6 A | \"$KESP\" -6 B; echo \"[status $?]\""));
  const std::vector<pid_t> kesps = wait_for_waiting_kesps(pane, 2);
  ASSERT_EQ(kesps.size(), 2u) << pane.screen();
  ASSERT_TRUE(pane.type(test.key));
  for (const pid_t kesp : kesps) {
    EXPECT_TRUE(
        wait_for([&] { return test.state == 'T' ? process_state(kesp) == 'T' : gone(kesp); },
                 Milliseconds(2500)))
        << "kesp " << kesp << " is in state " << process_state(kesp);
  }
  if (test.shown[0] != '\0') {
    EXPECT_TRUE(pane.wait_for_text(test.shown, kStartDeadline)) << pane.screen();
  }
  if (test.state == 'T') {
    ASSERT_TRUE(pane.run("kill %1; kill -CONT %1"));
    for (const pid_t kesp : kesps)
      EXPECT_TRUE(wait_for([&] { return gone(kesp); }, kStartDeadline));
  }
  expect_modes_as_found(pane, dir, kStartDeadline);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SignalKeyTest,
    testing::Values(SignalKeyCase{"KittyCtrlC", "\x1b[99;5u", '?', ""},
                    SignalKeyCase{"KittyCtrlBackslash", "\x1b[92;5u", '?', "[status 131]"},
                    SignalKeyCase{"KittyCtrlZ", "\x1b[122;5u", 'T', "Stopped"}),
    [](const testing::TestParamInfo<SignalKeyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kesp_e2e
