// kesp as a job of a real interactive shell: started in the background, then
// brought to the foreground with fg, at once or after Ctrl+Z and bg. A shell
// sends no SIGCONT when it brings a running job to the front, so kesp has to
// notice by itself that the terminal is now its own. From then on typed keys
// are not echoed, Escape ends the wait at the next key test, the modes are
// those the shell had once kesp has gone, and nothing typed during the wait
// reaches the next command.

#include <gtest/gtest.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "hostile_support.h"
#include "pty_session.h"
#include "tmux_pane.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(3000);
// A key test comes once a second; the rest is the shell printing.
const Milliseconds kEscapeAnswered(1400);
// A job out of the foreground looks ten times a second whether it has been
// given the terminal (bash's fg of a running job sends no signal); dash's fg
// and any fg of a stopped job send SIGCONT, which takes it at once.
const Milliseconds kTakenAfterFg(300);

struct ShellCase {
  const char* name;
  std::vector<std::string> shell;
  bool stop_and_bg;  // Ctrl+Z and bg before the fg that the checks follow
};

void PrintTo(const ShellCase& test, std::ostream* out) {
  *out << test.name;
}

// The number the screen shows after label (its last label when last), or -1.
long shown_number(const std::string& screen, const std::string& label, bool last = false) {
  const size_t at = last ? screen.rfind(label) : screen.find(label);
  if (at == std::string::npos) return -1;
  const size_t digits = at + label.size();
  if (digits >= screen.size() || screen[digits] < '0' || screen[digits] > '9') return -1;
  return std::stol(screen.substr(digits));
}

// The screen row that ends with text, or "".
std::string row_ending_with(const std::string& screen, const std::string& text) {
  size_t start = 0;
  while (start <= screen.size()) {
    size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    const std::string row = screen.substr(start, end - start);
    if (row.size() >= text.size() &&
        row.compare(row.size() - text.size(), text.size(), text) == 0) {
      return row;
    }
    start = end + 1;
  }
  return "";
}

class ForegroundTest : public testing::TestWithParam<ShellCase> {};

TEST_P(ForegroundTest, JobBroughtToTheFrontOwnsTheTerminal) {
  const ShellCase& test = GetParam();
  ScratchDir dir;
  TmuxPane pane;
  start_shell(pane, dir, test.shell, kStartDeadline);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pane.run("\"$KESP\" -20 x & echo \"[pid\" \"$!]\""));
  ASSERT_TRUE(pane.wait_for_text("[pid ", kStartDeadline)) << pane.screen();
  const pid_t kesp = static_cast<pid_t>(shown_number(pane.screen(), "[pid "));
  ASSERT_GT(kesp, 0) << pane.screen();
  EXPECT_FALSE(in_foreground(kesp));

  if (test.stop_and_bg) {
    ASSERT_TRUE(pane.run("fg"));
    ASSERT_TRUE(wait_for([&] { return in_foreground(kesp); }, kStartDeadline)) << pane.screen();
    EXPECT_TRUE(wait_for([&] { return terminal_quiet(pane); }, kTakenAfterFg))
        << "the first fg did not take the terminal";
    ASSERT_TRUE(pane.key("C-z"));
    ASSERT_TRUE(wait_for([&] { return process_state(kesp) == 'T'; }, kStartDeadline))
        << pane.screen();
    ASSERT_TRUE(pane.wait_for_text("Stopped", kStartDeadline)) << pane.screen();
    ASSERT_TRUE(pane.run("bg"));
    ASSERT_TRUE(wait_for([&] { return process_state(kesp) != 'T'; }, kStartDeadline))
        << pane.screen();
    EXPECT_FALSE(in_foreground(kesp));
  }

  ASSERT_TRUE(pane.run("fg; echo \"[status $?]\""));
  ASSERT_TRUE(wait_for([&] { return in_foreground(kesp); }, kStartDeadline)) << pane.screen();
  const Clock::time_point in_front = Clock::now();
  EXPECT_TRUE(wait_for([&] { return terminal_quiet(pane); }, kTakenAfterFg))
      << "fg did not take the terminal";
  printf("%s: quiet %lld ms after fg gave the front\n", test.name,
         static_cast<long long>(since(in_front).count()));
  ASSERT_TRUE(pane.type_with_gaps({"z", "q"}, Milliseconds(150)));
  // An echo lands where the cursor waits, at the start of the kesp line, and
  // stays there until the next second is drawn.
  EXPECT_EQ(pane.screen().find_first_of("zq"), std::string::npos) << pane.screen();
  // Each of the two keys costs one key test, which comes once a second, just
  // before a draw: once the kesp line shows two seconds less, both have been
  // looked at, and the Escape that follows is looked at first.
  long shown = -1;
  ASSERT_TRUE(pane.wait_until(
      [&](const std::string& screen) {
        shown = shown_number(screen, "Holding for 00:00:", true);
        return shown >= 0;
      },
      Milliseconds(1500)))
      << pane.screen();
  ASSERT_TRUE(pane.wait_until(
      [&](const std::string& screen) {
        const long now = shown_number(screen, "Holding for 00:00:", true);
        return now >= 0 && now <= shown - 2;
      },
      Milliseconds(3000)))
      << pane.screen();
  const Clock::time_point pressed = Clock::now();
  ASSERT_TRUE(pane.key("Escape"));
  ASSERT_TRUE(pane.wait_for_text("[status 1]", Milliseconds(3000)))
      << "Escape did not end the wait\n"
      << pane.screen();
  const Milliseconds answered = since(pressed);
  printf("%s: Escape answered after %lld ms\n", test.name,
         static_cast<long long>(answered.count()));
  EXPECT_LT(answered.count(), kEscapeAnswered.count());

  expect_modes_as_found(pane, dir, kStartDeadline);
  if (HasFatalFailure()) return;
  // The line after kesp reads as typed, with nothing typed during the wait.
  const std::string screen = pane.screen();
  EXPECT_EQ(row_ending_with(screen, "stty -g > after; echo next"),
            std::string(kPrompt) + "stty -g > after; echo next")
      << screen;
  EXPECT_EQ(screen.find_first_of("zq"), std::string::npos) << screen;
}

class BackgroundEndTest : public testing::TestWithParam<ShellCase> {};

// A job that held the terminal, sent to the background with Ctrl+Z and bg,
// ends there: it touches nothing of the terminal on its way out (a flush or
// a mode change from the background would stop it with SIGTTOU), so it ends
// instead of stopping, and the shell's modes are as they were.
TEST_P(BackgroundEndTest, JobSentToTheBackgroundEndsThere) {
  const ShellCase& test = GetParam();
  ScratchDir dir;
  TmuxPane pane;
  start_shell(pane, dir, test.shell, kStartDeadline);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pane.run("\"$KESP\" -3 x"));
  ASSERT_TRUE(pane.wait_for_text("Holding for", kStartDeadline)) << pane.screen();
  const std::vector<pid_t> started = children(pane.shell_pid());
  ASSERT_EQ(started.size(), 1u);
  const pid_t kesp = started.front();
  ASSERT_TRUE(wait_for([&] { return terminal_quiet(pane); }, Milliseconds(1500)));
  ASSERT_TRUE(pane.key("C-z"));
  ASSERT_TRUE(wait_for([&] { return process_state(kesp) == 'T'; }, kStartDeadline))
      << pane.screen();
  ASSERT_TRUE(pane.run("bg"));
  ASSERT_TRUE(wait_for([&] { return process_state(kesp) != 'T'; }, kStartDeadline))
      << pane.screen();
  const auto running = [&] {
    const char state = process_state(kesp);
    return state == 'S' || state == 'R' || state == 'T';
  };
  EXPECT_TRUE(wait_for([&] { return !running(); }, Milliseconds(4000)))
      << "state " << process_state(kesp) << "\n"
      << pane.screen();
  expect_modes_as_found(pane, dir, kStartDeadline);
}

INSTANTIATE_TEST_SUITE_P(Shells, BackgroundEndTest,
                         testing::Values(ShellCase{"Bash", interactive_bash(), true},
                                         ShellCase{"Dash", interactive_dash(), true}),
                         CaseName());

INSTANTIATE_TEST_SUITE_P(Shells, ForegroundTest,
                         testing::Values(ShellCase{"BashFg", interactive_bash(), false},
                                         ShellCase{"BashStopBgFg", interactive_bash(), true},
                                         ShellCase{"DashFg", interactive_dash(), false},
                                         ShellCase{"DashStopBgFg", interactive_dash(), true}),
                         CaseName());

}  // namespace
}  // namespace kesp_e2e
