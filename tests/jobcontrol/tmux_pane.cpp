#include "tmux_pane.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "hostile_support.h"

namespace kesp_e2e {

// The extern declaration in the header gives this const external linkage; a const at namespace
// scope would otherwise be private to its file.
const char kPrompt[] = "% ";

const std::vector<std::string>& interactive_bash() {
  static const std::vector<std::string> shell = {"/bin/bash", "--norc", "--noprofile", "-i"};
  return shell;
}

const std::vector<std::string>& interactive_dash() {
  static const std::vector<std::string> shell = {"/bin/dash", "-i"};
  return shell;
}

namespace {

// How often the screen and /proc are looked at while waiting.
const Milliseconds kPollEvery(20);

// Together with the pid in the socket name, this keeps panes of one process, and of test processes
// running side by side, on separate servers.
std::atomic<int> g_servers(0);

constexpr int kAnswerMs = 10000;

// Runs program with args, standard input from /dev/null, and gives what it
// wrote to standard output and standard error. true when it exited with 0.
bool run_program(const std::string& program, const std::vector<std::string>& args,
                 std::string* output) {
  int fds[2];
  // dup2 does not copy the close-on-exec flag, so the program keeps the pipe only as its standard
  // output and error.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_text, which must not change or go away before execv.
  for (std::string& arg : argv_text) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    // A test run from inside tmux must still reach its own server only.
    unsetenv("TMUX");
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test; 127 makes the
    // parent return false.
    _exit(127);
  }
  // While the parent held this end open, read could never report end of file.
  close(fds[1]);
  output->clear();
  // A tmux command answers in milliseconds; one that has said nothing for
  // kAnswerMs is killed, and the call fails saying so.
  const Clock::time_point end = Clock::now() + Milliseconds(kAnswerMs);
  bool answered = false;
  char buffer[4096];
  for (;;) {
    // The end is fixed once for the whole call and output does not extend it: after 4000 ms of
    // reading, poll gets at most 6000 ms more.
    const int left =
        static_cast<int>(std::chrono::duration_cast<Milliseconds>(end - Clock::now()).count());
    struct pollfd ready = {fds[0], POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, left) == 0) break;
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got > 0) {
      output->append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      answered = got == 0;
      break;
    }
  }
  close(fds[0]);
  if (!answered) {
    // Without the kill, the waitpid below could block on a program that never ends.
    kill(child, SIGKILL);
    output->append(program + " " + (args.empty() ? "" : args[0]) + ": no answer within " +
                   std::to_string(kAnswerMs) + " ms");
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return answered && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold blanks: [0] is the state, [2] the process group, [5] the terminal's
// foreground group.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::vector<std::string> fields;
  if (!std::getline(stat, line)) return fields;
  // The last parenthesis ends the name even if the name holds one: "41 (a) b) S 7 41 41 1025 41"
  // leaves S as [0] and 41 as both [2] and [5].
  const size_t end = line.rfind(')');
  if (end == std::string::npos) return fields;
  std::istringstream rest(line.substr(end + 1));
  std::string field;
  while (rest >> field) fields.push_back(field);
  return fields;
}

}  // namespace

std::vector<std::string> with_clean_environment(const std::vector<std::string>& shell,
                                                const std::string& home) {
  std::vector<std::string> command = {"/usr/bin/env",
                                      "-i",
                                      "PATH=/usr/local/bin:/usr/bin:/bin",
                                      "HOME=" + home,
                                      "TERM=screen",
                                      "LC_ALL=C.UTF-8",
                                      std::string("PS1=") + kPrompt,
                                      std::string("KESP=") + kesp_binary()};
  command.insert(command.end(), shell.begin(), shell.end());
  return command;
}

TmuxPane::TmuxPane()
    : socket_("kesp-jc-" + std::to_string(getpid()) + "-" + std::to_string(g_servers++)) {}

TmuxPane::~TmuxPane() {
  if (!running_) return;
  std::string ignored;
  tmux({"kill-server"}, &ignored);
}

bool TmuxPane::tmux(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> all = {"-L", socket_, "-f", "/dev/null"};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(KESP_TMUX, all, output);
}

bool TmuxPane::start(const std::vector<std::string>& command, const std::string& dir) {
  std::vector<std::string> args = {"new-session", "-d", "-x", "80", "-y", "25", "-c", dir};
  args.insert(args.end(), command.begin(), command.end());
  std::string output;
  if (!tmux(args, &output)) {
    error_ = "tmux new-session: " + output;
    return false;
  }
  // Set before the query below, so that the destructor ends the server even if the rest of start()
  // fails.
  running_ = true;
  if (!tmux({"display-message", "-p", "#{pane_tty} #{pane_pid}"}, &output)) {
    error_ = "tmux display-message: " + output;
    return false;
  }
  std::istringstream fields(output);
  long pid = -1;
  fields >> tty_ >> pid;
  // A pid that cannot be read leaves zero or less here, which the next check rejects.
  shell_pid_ = static_cast<pid_t>(pid);
  if (tty_.empty() || shell_pid_ <= 0) {
    error_ = "no pane terminal or process in: " + output;
    return false;
  }
  return true;
}

bool TmuxPane::type(const std::string& text) {
  std::string output;
  // With -l the word Enter is typed as five letters, and after -- a text such as "-3" is not taken
  // for an option.
  return tmux({"send-keys", "-l", "--", text}, &output);
}

bool TmuxPane::key(const std::string& name) {
  std::string output;
  return tmux({"send-keys", name}, &output);
}

bool TmuxPane::run(const std::string& line) {
  return type(line) && key("Enter");
}

bool TmuxPane::type_with_gaps(const std::vector<std::string>& texts, Milliseconds gap) {
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(gap);
    if (!type(texts[i])) return false;
  }
  return true;
}

std::string TmuxPane::screen() {
  std::string output;
  // A failed capture looks like an empty screen, so a caller waiting for text just polls again.
  if (!tmux({"capture-pane", "-p"}, &output)) return "";
  std::istringstream lines(output);
  std::string line;
  std::string shown;
  while (std::getline(lines, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    shown += line + "\n";
  }
  // Blank rows at the bottom go too, and the last row has no newline: a search for "\nnext\n"
  // matches only once something is shown below that row.
  return trimmed(shown);
}

bool TmuxPane::wait_until(const std::function<bool(const std::string& screen)>& condition,
                          Milliseconds deadline) {
  return wait_for([&] { return condition(screen()); }, deadline);
}

bool TmuxPane::wait_for_text(const std::string& text, Milliseconds deadline) {
  return wait_until([&](const std::string& shown) { return shown.find(text) != std::string::npos; },
                    deadline);
}

bool in_foreground(pid_t pid) {
  const std::vector<std::string> fields = stat_fields(pid);
  // A process that has gone gives no fields, and so counts as not in the foreground.
  return fields.size() > 5 && fields[2] == fields[5];
}

bool wait_for(const std::function<bool()>& condition, Milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  // The condition is tested before the clock, so it is tried at least once even with a deadline of
  // zero.
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(kPollEvery);
  }
  return true;
}

bool tty_modes(const std::string& device, struct termios* modes) {
  // O_NOCTTY keeps the pane's terminal from becoming the test's controlling terminal.
  const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read_ok = tcgetattr(fd, modes) == 0;
  close(fd);
  return read_ok;
}

Milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
}

void start_shell(TmuxPane& pane, const ScratchDir& dir, const std::vector<std::string>& shell,
                 Milliseconds deadline) {
  ASSERT_TRUE(pane.start(with_clean_environment(shell, dir.path()), dir.path())) << pane.error();
  // The screen shows rows without their trailing blanks.
  ASSERT_TRUE(pane.wait_for_text("%", deadline)) << pane.screen();
  ASSERT_TRUE(pane.run("stty -g > before"));
  ASSERT_TRUE(wait_for([&] { return file_exists(dir.file("before")); }, deadline));
}

bool terminal_quiet(const TmuxPane& pane) {
  struct termios modes;
  return tty_modes(pane.tty(), &modes) && quiet(modes);
}

void expect_modes_as_found(TmuxPane& pane, const ScratchDir& dir, Milliseconds deadline) {
  ASSERT_TRUE(pane.run("stty -g > after; echo next"));
  ASSERT_TRUE(pane.wait_until(
      [](const std::string& shown) { return shown.find("\nnext") != std::string::npos; }, deadline))
      << pane.screen();
  std::string before;
  std::string after;
  ASSERT_TRUE(read_file(dir.file("before"), &before));
  ASSERT_TRUE(read_file(dir.file("after"), &after));
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before);
}

}  // namespace kesp_e2e
