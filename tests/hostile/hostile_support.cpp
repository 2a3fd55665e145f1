#include "hostile_support.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kesp_e2e {

namespace {

volatile sig_atomic_t g_fg_requested = 0;
// Set before the SIGUSR2 handler is installed, as on_flip_request relies on it.
volatile pid_t g_job = 0;

void on_fg_request(int) {
  g_fg_requested = 1;
}

// At once, in the handler, so that a test can flip the terminal as fast as it
// sends the signal.
void on_flip_request(int) {
  // The handler may run between waitpid and the loop's look at errno, so it must leave errno as it
  // was.
  const int saved_errno = errno;
  tcsetpgrp(STDIN_FILENO, tcgetpgrp(STDIN_FILENO) == g_job ? getpgrp() : g_job);
  errno = saved_errno;
}

[[noreturn]] void end_like(int status) {
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    // The shell ignores SIGTTOU and catches SIGUSR1 and SIGUSR2; without the default action,
    // raising one of these would not end it.
    signal(signal_number, SIG_DFL);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    raise(signal_number);
    // Reached only if the raised signal did not end the process.
    _exit(128 + signal_number);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// SIGUSR1 and SIGUSR2, the test's requests to the shell.
sigset_t requests() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

// Before the fork, with both requests blocked: kesp may have started and
// drawn, and the test sent a request, before the shell runs at all after the
// fork; blocked, the request waits for run_shell instead of ending the shell
// by its default action. The job's exec resets the handlers.
void install_request_handlers() {
  const sigset_t blocked = requests();
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  struct sigaction fg = {};
  fg.sa_handler = on_fg_request;
  sigemptyset(&fg.sa_mask);
  sigaction(SIGUSR1, &fg, nullptr);
  struct sigaction flip = {};
  flip.sa_handler = on_flip_request;
  sigemptyset(&flip.sa_mask);
  flip.sa_flags = SA_RESTART;
  sigaction(SIGUSR2, &flip, nullptr);
}

// Never returns. The descriptors from 3 up are closed first: among them is
// the session's report pipe, whose close on exec tells the session that kesp
// has started, and which the shell, never executing anything, must not keep.
[[noreturn]] void run_shell(pid_t job) {
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  signal(SIGTTOU, SIG_IGN);
  g_job = job;
  // Both sides set the job's group and hand it the terminal, so that it is
  // in front before kesp starts, whichever runs first.
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  // Only now: a request that came early is for a job already in front.
  const sigset_t blocked = requests();
  sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
  for (;;) {
    if (g_fg_requested) {
      g_fg_requested = 0;
      tcsetpgrp(STDIN_FILENO, job);
      kill(-job, SIGCONT);
    }
    int status = 0;
    const pid_t got = waitpid(job, &status, WUNTRACED | WNOHANG);
    if (got == job) {
      if (WIFSTOPPED(status)) {
        tcsetpgrp(STDIN_FILENO, getpgrp());
        continue;
      }
      end_like(status);
    }
    if (got < 0 && errno != EINTR) _exit(126);
    usleep(2000);
  }
}

pid_t tracer_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return static_cast<pid_t>(atol(line.c_str() + 10));
  }
  return 0;
}

}  // namespace

std::function<void()> job_control_shell(std::function<void()> job_setup) {
  return [job_setup] {
    install_request_handlers();
    const pid_t job = fork();
    if (job < 0) _exit(125);
    if (job > 0) run_shell(job);
    const sigset_t blocked = requests();
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
    setpgid(0, 0);
    sigset_t block;
    sigset_t previous;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &previous);
    tcsetpgrp(STDIN_FILENO, getpid());
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (job_setup) job_setup();
  };
}

void leave_foreground() {
  const pid_t front = fork();
  if (front < 0) _exit(125);
  if (front == 0) {
    // The session's report pipe among them: see run_shell.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    setpgid(0, 0);
    for (;;) pause();
  }
  setpgid(front, front);
  if (tcsetpgrp(STDIN_FILENO, front) != 0) _exit(124);
}

pid_t start_job(Session& kesp, const ScratchDir& dir, const std::vector<std::string>& args,
                const std::string& shown, const std::vector<std::string>& env) {
  SessionOptions options = kesp_options(dir, args);
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.child_setup = [] {
    no_core_dumps();
    job_control_shell()();
  };
  if (!kesp.start(options)) {
    ADD_FAILURE() << kesp.error();
    return 0;
  }
  if (!kesp.wait_for_text(shown, Milliseconds(3000))) {
    ADD_FAILURE() << "never shown: " << shown << "\n" << kesp.screen_text();
    return 0;
  }
  const pid_t job = foreground_group(kesp);
  EXPECT_NE(job, kesp.pid());
  return job;
}

pid_t foreground_group(const Session& session) {
  const pid_t group = tcgetpgrp(session.master_fd());
  return group > 0 ? group : 0;
}

char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return '?';
  // The command name in parentheses may itself hold blanks.
  const size_t end = line.rfind(')');
  if (end == std::string::npos || end + 2 >= line.size()) return '?';
  // Two past the last parenthesis: in "7 (a) b) S 1" that one is at index 7 and the state letter
  // at 9.
  return line[end + 2];
}

bool wait_for_state(Session& session, pid_t pid, char state, Milliseconds deadline) {
  return session.wait_until([&] { return process_state(pid) == state; }, deadline);
}

bool kesp_waiting(pid_t pid) {
  static const long kWaits[] = {SYS_poll,     SYS_ppoll,     SYS_select,
                                SYS_pselect6, SYS_nanosleep, SYS_clock_nanosleep};
  for (const long call : kWaits) {
    if (blocked_in_system_call(pid, call)) return true;
  }
  return false;
}

bool attach_strace(Session& tracer, const ScratchDir& dir, pid_t pid,
                   const std::vector<std::string>& injections, std::string* reason) {
  std::string command = "exec strace -qq -tt -o trace.txt -p " + std::to_string(pid);
  for (const std::string& injection : injections) command += " -e " + injection;
  SessionOptions options;
  options.binary = "/bin/sh";
  options.args = {"-c", command};
  options.working_dir = dir.path();
  options.with_terminal = false;
  if (!tracer.start(options)) {
    *reason = tracer.error();
    return false;
  }
  if (tracer.wait_until([&] { return tracer_of(pid) != 0 || !tracer.running(); },
                        Milliseconds(3000)) &&
      tracer_of(pid) != 0) {
    return true;
  }
  *reason = "strace cannot attach here: " + tracer.error_output();
  return false;
}

bool wait_for_trace(Session& session, const ScratchDir& dir, const std::string& text,
                    Milliseconds deadline, std::string* trace) {
  return session.wait_until(
      [&] {
        return read_file(dir.file("trace.txt"), trace) && trace->find(text) != std::string::npos;
      },
      deadline);
}

const std::vector<std::string> kTraceableEnv = {"ASAN_OPTIONS=exitcode=86:detect_leaks=0"};

std::vector<pid_t> children(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> found;
  long child;
  while (list >> child) found.push_back(static_cast<pid_t>(child));
  return found;
}

void no_core_dumps() {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

bool can_make_mount_namespace() {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void enter_private_mounts() {
  if (unshare(CLONE_NEWNS) != 0) _exit(110);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(111);
}

void make_node(const char* path, dev_t device) {
  if (mknod(path, S_IFCHR | 0666, device) != 0) _exit(114);
}

void private_dev_without_terminal_names(bool with_tty) {
  if (mount("none", "/dev", "tmpfs", 0, "mode=0755") != 0) _exit(116);
  make_node("/dev/null", makedev(1, 3));
  if (with_tty) make_node("/dev/tty", makedev(5, 0));
}

const char kNoLeakCheck[] = "ASAN_OPTIONS=exitcode=86:detect_leaks=0";

void hide_proc() {
  if (mount("none", "/proc", "tmpfs", 0, "mode=0555") != 0) _exit(120);
  // Every process's "self" is this one directory.
  if (mkdir("/proc/self", 0555) != 0 ||
      !write_file("/proc/self/environ", std::string(kNoLeakCheck, sizeof kNoLeakCheck))) {
    _exit(120);
  }
}

bool quiet(const struct termios& modes) {
  return (modes.c_lflag & (ECHO | ICANON)) == 0;
}

bool wait_for_quiet(Session& session, Milliseconds deadline) {
  return session.wait_until(
      [&] {
        struct termios modes;
        return session.terminal_modes(&modes) && quiet(modes);
      },
      deadline);
}

std::vector<std::string> time_texts(const std::string& bytes) {
  auto digit = [&](size_t at) { return bytes[at] >= '0' && bytes[at] <= '9'; };
  std::vector<std::string> found;
  for (size_t at = 0; at + 8 <= bytes.size(); ++at) {
    if (digit(at) && digit(at + 1) && bytes[at + 2] == ':' && digit(at + 3) && digit(at + 4) &&
        bytes[at + 5] == ':' && digit(at + 6) && digit(at + 7)) {
      found.push_back(bytes.substr(at, 8));
      // Together with the loop's own step this skips all 8 characters, so "00:00:03:04" gives one
      // time and not "00:03:04" as well.
      at += 7;
    }
  }
  return found;
}

// A duration of 3661 starts at "01:01:01"; zero or less gives an empty list.
std::vector<std::string> countdown_times(int duration) {
  std::vector<std::string> times;
  for (int remaining = duration; remaining > 0; --remaining) {
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d:%02d", remaining / 3600, remaining % 3600 / 60,
             remaining % 60);
    times.push_back(text);
  }
  return times;
}

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::FullScreen:
      return "FullScreen";
    case Mode::Small:
      return "Small";
    case Mode::Question:
      return "Question";
  }
  return "?";
}

void expect_restored_and_logged(Session& kesp, const struct termios& before,
                                const std::string& log_path) {
  EXPECT_TRUE(terminal_has_modes(kesp, before));
  std::string log;
  ASSERT_TRUE(read_file(log_path, &log));
  EXPECT_EQ(log, expected_stamp(kesp, log));
  EXPECT_EQ(sanitizer_report(kesp.raw_output()), "");
}

}  // namespace kesp_e2e
