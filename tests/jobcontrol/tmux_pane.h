// One shell in a tmux pane of its own, driven as a person at the keyboard
// would drive it: keys typed one send at a time, the screen read back as
// tmux shows it. Each pane lives in a private tmux server (its own socket,
// no configuration file), started detached, so that tests can run side by
// side, as root, with no terminal of their own.
//
//   kesp_e2e::TmuxPane pane;
//   ASSERT_TRUE(pane.start(kesp_e2e::with_clean_environment({"/bin/dash", "-i"}, dir.path()),
//                          dir.path()))
//       << pane.error();
//   ASSERT_TRUE(pane.wait_for_text("% ", std::chrono::seconds(3)));
//   pane.run("\"$KESP\" -20 x &");
//
// Besides the screen, the helpers here look at the processes behind the
// pane: whether a process is in its terminal's foreground, and the
// terminal's modes.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "pty_session.h"

namespace kesp_e2e {

// The prompt every shell started here shows.
extern const char kPrompt[];

// The interactive shells the tests type at, as commands for start_shell.
// Functions, not globals: test tables built at static initialization use them.
const std::vector<std::string>& interactive_bash();
const std::vector<std::string>& interactive_dash();

// The command that runs shell (its path and arguments) with a clean
// environment: PATH, HOME=home, TERM, a C locale, PS1=kPrompt, and KESP
// naming the binary under test.
std::vector<std::string> with_clean_environment(const std::vector<std::string>& shell,
                                                const std::string& home);

class TmuxPane {
 public:
  TmuxPane();
  ~TmuxPane();  // ends the private server, and with it everything in the pane
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // A detached 80x25 pane running command (not through a shell), in dir.
  bool start(const std::vector<std::string>& command, const std::string& dir);
  const std::string& error() const { return error_; }

  // Text typed as it stands (no key names); one send.
  bool type(const std::string& text);
  // One named key: "Enter", "Escape", "C-z", "C-s", "Up".
  bool key(const std::string& name);
  // A command line typed, then its Enter.
  bool run(const std::string& line);
  // Each text typed in turn, with gap between them.
  bool type_with_gaps(const std::vector<std::string>& texts, Milliseconds gap);

  // The visible screen, rows joined with '\n', trailing blanks removed.
  std::string screen();
  // Polls the screen until condition holds or the deadline passes.
  bool wait_until(const std::function<bool(const std::string& screen)>& condition,
                  Milliseconds deadline);
  bool wait_for_text(const std::string& text, Milliseconds deadline);

  // The pane's terminal device, and the process it started (the shell).
  const std::string& tty() const { return tty_; }
  pid_t shell_pid() const { return shell_pid_; }

 private:
  bool tmux(const std::vector<std::string>& args, std::string* output);

  std::string socket_;
  std::string tty_;
  pid_t shell_pid_ = -1;
  bool running_ = false;
  std::string error_;
};

// Whether pid's process group is its terminal's foreground group.
bool in_foreground(pid_t pid);
// Polls condition until it holds or the deadline passes.
bool wait_for(const std::function<bool()>& condition, Milliseconds deadline);

// The modes of a terminal device, read through a descriptor of the test's
// own. false when it cannot be opened or read.
bool tty_modes(const std::string& device, struct termios* modes);

Milliseconds since(Clock::time_point start);

// The steps most tests begin and end with. Each reports what fails to the
// running test as a fatal failure, so the caller returns on
// HasFatalFailure(); deadline bounds each wait for the shell.

// Starts shell (interactive_bash(), say) in pane with a clean environment, in
// dir, waits for its prompt, and has it save its modes (stty -g) in dir's
// "before", for expect_modes_as_found.
void start_shell(TmuxPane& pane, const ScratchDir& dir, const std::vector<std::string>& shell,
                 Milliseconds deadline);
// Whether the pane's terminal has a holder's quiet modes in force.
bool terminal_quiet(const TmuxPane& pane);
// Has the shell save its modes again in "after" and expects them to be those
// of "before", which must not be empty.
void expect_modes_as_found(TmuxPane& pane, const ScratchDir& dir, Milliseconds deadline);

}  // namespace kesp_e2e
