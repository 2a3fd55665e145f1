#include "pty_session.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>

namespace kesp_e2e {

namespace {

// Output that arrives after the child has ended is still on its way through
// the terminal's buffers; it has all arrived once nothing comes for this long.
constexpr int kDrainQuietMs = 50;
// The longest single poll inside the waiting loops, so that the end of the
// child is noticed promptly even when it writes nothing.
constexpr int kPollSliceMs = 20;

// Sanitizer reports must not pass for kesp's own exit status 1.
const char* const kSanitizerDefaults[][2] = {
    {"ASAN_OPTIONS", "exitcode=86"},
    {"UBSAN_OPTIONS", "print_stacktrace=1:exitcode=87"},
    {"LSAN_OPTIONS", "exitcode=88"},
};

// Clamped at 0 because poll takes a negative timeout as "wait for ever". The cast cuts off
// fractions, so with 0.9 ms left the time already counts as up.
int remaining_ms(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<Milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Takes the emulator's own answers, such as the reply to a cursor position query, and drops them:
// they do not reach the child as input.
void discard_output(const char*, size_t, void*) {}

// Picks the length by the size of code and puts six bits into each byte after the first. For
// example 0xe9 gives 0xc3 0xa9, and 0x20ac gives 0xe2 0x82 0xac.
void append_utf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xc0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

// In the child: reports the failed step and errno through the pipe whose
// write end closes on exec, then ends.
[[noreturn]] void child_fail(int report_fd, int step) {
  // errno is copied before write can change it. The pair is far smaller than PIPE_BUF, so it
  // arrives in one piece, and start() takes a read of exactly this size as a failure.
  const int data[2] = {step, errno};
  ssize_t ignored = write(report_fd, data, sizeof data);
  (void)ignored;
  // _exit, not exit: the child is a copy of the test process and must not run its exit handlers or
  // flush its buffered output a second time.
  _exit(127);
}

// Indexed by ChildStep, so both lists must keep the same order.
const char* const kChildSteps[] = {
    "chdir into the working directory",
    "setsid",
    "TIOCSCTTY",
    "open standard input",
    "open standard output",
    "open standard error",
    "dup2",
    "exec",
};

// StepExec must stay last: start() uses it as the upper bound when it turns a reported number into
// a text.
enum ChildStep {
  StepChdir,
  StepSetsid,
  StepCtty,
  StepStdin,
  StepStdout,
  StepStderr,
  StepDup,
  StepExec
};

// Runs after chdir, so a relative path is looked up in the session's working directory. The mode
// 0644 matters only when flags contain O_CREAT.
int open_or_fail(const std::string& path, int flags, int report_fd, int step) {
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) child_fail(report_fd, step);
  return fd;
}

// dup2 leaves close-on-exec off on the new descriptor, so it outlives exec although the copy it
// was made from does not.
void move_fd(int from, int to, int report_fd) {
  if (dup2(from, to) < 0) child_fail(report_fd, StepDup);
}

// Gives 0 even when remove fails, because any other value would stop nftw and leave the rest of
// the tree behind.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// SIGKILL to every process of the session that leader began: a test that
// ends early leaves no shell's job, kesp or sleep of its own running. Once
// the leader has been reaped its number may be given to a new process, and
// a new session leader has the same session id as the old one had; but no
// number is given out again while a process still holds it as its session
// id. So a live process of the leader's number means that nothing of the
// old session is left, and nothing is killed.
void kill_session(pid_t leader, bool leader_reaped) {
  // Signal 0 sends nothing and only asks whether the number is in use. EPERM also means yes: the
  // process exists but belongs to somebody else.
  if (leader_reaped && (kill(leader, 0) == 0 || errno == EPERM)) return;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return;
  while (const struct dirent* entry = readdir(processes)) {
    const pid_t pid = static_cast<pid_t>(atol(entry->d_name));
    // Entries such as "self" turn into 0 and are skipped. A process that has gone since the
    // listing makes getsid give -1, which matches no leader.
    if (pid <= 0 || getsid(pid) != leader) continue;
    // The number was given out again while the list was read.
    if (leader_reaped && pid == leader) break;
    kill(pid, SIGKILL);
  }
  closedir(processes);
}

}  // namespace

// A variable that is set but empty counts as not set.
const char* kesp_binary() {
  const char* chosen = getenv("KESP_E2E_BINARY");
  return chosen != nullptr && *chosen != '\0' ? chosen : KESP_BINARY;
}

Session::Session() = default;

// The session is killed while an unreaped leader still holds its number, so that number cannot
// have passed to another process. Only then is the leader itself waited for.
Session::~Session() {
  if (pid_ > 0) kill_session(pid_, ended_);
  if (pid_ > 0 && !ended_) {
    // Covers a leader that kill_session did not reach, for example because /proc could not be
    // opened; the waitpid below would otherwise block until the child ended by itself.
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {master_, slave_, out_pipe_, err_pipe_}) {
    if (fd >= 0) close(fd);
  }
  // Frees the screen as well, since screen_ belongs to vt_.
  if (vt_ != nullptr) vterm_free(vt_);
}

bool Session::open_terminal(int columns, int rows) {
  struct winsize size = {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    error_ = std::string("openpty: ") + strerror(errno);
    return false;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // take() reads until EAGAIN and send() pumps output when the input queue is full; both need a
  // master that does not block.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (tcgetattr(slave_, &modes_at_start_) != 0) {
    error_ = std::string("tcgetattr: ") + strerror(errno);
    return false;
  }
  return true;
}

bool Session::start(const SessionOptions& options) {
  if (pid_ > 0) {
    error_ = "start called twice";
    return false;
  }
  if (options.working_dir.empty()) {
    error_ = "no working directory given";
    return false;
  }
  columns_ = options.columns;
  rows_ = options.rows;
  vt_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, discard_output, nullptr);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
  feed_screen(earlier_screen_);

  if (options.with_terminal && !open_terminal(columns_, rows_)) return false;

  const bool stdout_piped = options.stdout_to == Output::Pipe ||
                            (!options.with_terminal && options.stdout_to == Output::Terminal);
  const bool stderr_piped = !options.with_terminal && options.stderr_path.empty();
  int out_fds[2] = {-1, -1};
  int err_fds[2] = {-1, -1};
  int report_fds[2] = {-1, -1};
  if ((stdout_piped && pipe2(out_fds, O_CLOEXEC) != 0) ||
      (stderr_piped && pipe2(err_fds, O_CLOEXEC) != 0) || pipe2(report_fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe2: ") + strerror(errno);
    for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1], report_fds[0], report_fds[1]}) {
      if (fd >= 0) close(fd);
    }
    return false;
  }

  // Everything the child needs is built before the fork.
  std::vector<std::string> argv_text = {"kesp"};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  // A locale that always exists, whatever the build's: a shell started here
  // must not warn about a missing one across the screen. options.env comes
  // later and wins.
  std::vector<std::string> env_text = {"LC_ALL=C.UTF-8"};
  env_text.insert(env_text.end(), options.env.begin(), options.env.end());
  for (const auto& setting : kSanitizerDefaults) {
    const std::string prefix = std::string(setting[0]) + "=";
    const bool chosen = std::any_of(
        options.env.begin(), options.env.end(),
        [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
    if (getenv(setting[0]) == nullptr && !chosen) env_text.push_back(prefix + setting[1]);
  }

  stamp_at_start_ = today_stamp();
  started_ = Clock::now();
  pid_ = fork();
  if (pid_ < 0) {
    error_ = std::string("fork: ") + strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    const int report = report_fds[1];
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      signal(signal_number, SIG_DFL);
    }
    if (chdir(options.working_dir.c_str()) != 0) child_fail(report, StepChdir);
    if (setsid() < 0) child_fail(report, StepSetsid);

    int in_fd;
    int out_fd;
    int err_fd;
    if (options.with_terminal) {
      if (ioctl(slave_, TIOCSCTTY, 0) != 0) child_fail(report, StepCtty);
      in_fd = options.stdin_path.empty()
                  ? slave_
                  : open_or_fail(options.stdin_path, O_RDONLY, report, StepStdin);
    } else {
      in_fd = open_or_fail(options.stdin_path.empty() ? "/dev/null" : options.stdin_path, O_RDONLY,
                           report, StepStdin);
    }
    if (options.stdout_to == Output::File) {
      out_fd = open_or_fail(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, report, StepStdout);
    } else if (stdout_piped) {
      out_fd = out_fds[1];
    } else {
      out_fd = slave_;
    }
    if (!options.stderr_path.empty()) {
      err_fd = open_or_fail(options.stderr_path, O_WRONLY | O_CREAT | O_TRUNC, report, StepStderr);
    } else if (stderr_piped) {
      err_fd = err_fds[1];
    } else {
      err_fd = slave_;
    }
    // The new descriptors may have been given numbers 0 to 2 themselves, so
    // they are first moved out of the way.
    const int in_copy = fcntl(in_fd, F_DUPFD_CLOEXEC, 10);
    const int out_copy = fcntl(out_fd, F_DUPFD_CLOEXEC, 10);
    const int err_copy = fcntl(err_fd, F_DUPFD_CLOEXEC, 10);
    if (in_copy < 0 || out_copy < 0 || err_copy < 0) child_fail(report, StepDup);
    move_fd(in_copy, STDIN_FILENO, report);
    move_fd(out_copy, STDOUT_FILENO, report);
    move_fd(err_copy, STDERR_FILENO, report);
    // Nothing else of the test process leaks into kesp; the report pipe
    // closes on exec by itself.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != report) close(fd);
    }
    for (std::string& setting : env_text) putenv(&setting[0]);
    if (options.child_setup) options.child_setup();
    execv(options.binary.c_str(), argv.data());
    child_fail(report, StepExec);
  }

  close(report_fds[1]);
  if (out_fds[1] >= 0) close(out_fds[1]);
  if (err_fds[1] >= 0) close(err_fds[1]);
  out_pipe_ = out_fds[0];
  err_pipe_ = err_fds[0];
  for (int fd : {out_pipe_, err_pipe_}) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  int report[2];
  ssize_t got;
  do {
    got = read(report_fds[0], report, sizeof report);
  } while (got < 0 && errno == EINTR);
  close(report_fds[0]);
  if (got == static_cast<ssize_t>(sizeof report)) {
    const int step = report[0] >= 0 && report[0] <= StepExec ? report[0] : StepExec;
    error_ = std::string("child could not ") + kChildSteps[step] + ": " + strerror(report[1]);
    reap(true);
    return false;
  }
  return true;
}

// Empties fd into sink, which works only on a non-blocking descriptor: EAGAIN is the sign that
// nothing more is there for now.
void Session::take(int fd, std::string* sink, bool to_screen) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      sink->append(buffer, static_cast<size_t>(got));
      // A chunk may end in the middle of an escape sequence or a UTF-8 character; the emulator
      // keeps its state between calls and goes on with the next one.
      if (to_screen) vterm_input_write(vt_, buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    // End of a pipe, or a read error: nothing more will come from it.
    if (fd == out_pipe_) {
      // With -1 in its place pump_once() leaves the pipe out. Otherwise poll would report the
      // hang-up at once every time, and the waiting loops would spin.
      close(out_pipe_);
      out_pipe_ = -1;
    } else if (fd == err_pipe_) {
      close(err_pipe_);
      err_pipe_ = -1;
    }
    return;
  }
}

void Session::pump_once(int timeout_ms) {
  struct pollfd fds[3];
  int count = 0;
  for (int fd : {master_, out_pipe_, err_pipe_}) {
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  }
  if (count == 0) {
    // With nothing left to read it still sleeps, so that callers looping until a deadline do not
    // use up the processor.
    if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
    return;
  }
  const int ready = poll(fds, static_cast<nfds_t>(count), timeout_ms);
  // A timeout and an interrupted poll are treated alike: nothing is read, and the caller's loop
  // decides whether to go on.
  if (ready <= 0) return;
  for (int i = 0; i < count; ++i) {
    // Tests for any event, not just POLLIN, because a closed pipe may report only POLLHUP and
    // take() must see that end.
    if (fds[i].revents == 0) continue;
    const int fd = fds[i].fd;
    if (fd == master_) {
      take(fd, &raw_, true);
    } else if (fd == out_pipe_) {
      take(fd, &pipe_, false);
    } else {
      take(fd, &errors_, false);
    }
  }
}

// Lasts the full timeout even when output stops early. A timeout of 0 still does one round and
// takes in what is already there.
void Session::pump(Milliseconds timeout) {
  const Clock::time_point end = Clock::now() + timeout;
  do {
    pump_once(std::min(remaining_ms(end), kPollSliceMs));
  } while (remaining_ms(end) > 0);
}

bool Session::wait_until(const std::function<bool()>& condition, Milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    // Takes in waiting output before the first check, so a deadline of 0 still judges the current
    // screen.
    pump_once(0);
    if (condition()) return true;
    if (remaining_ms(end) == 0) break;
    pump_once(std::min(remaining_ms(end), kPollSliceMs));
  }
  return condition();
}

bool Session::wait_for_text(const std::string& text, Milliseconds deadline) {
  return wait_until(
      [&] {
        for (int row = 1; row <= rows_; ++row) {
          // row_text() has lost its trailing blanks, so a text that ends in spaces is not found at
          // the end of a row.
          if (row_text(row).find(text) != std::string::npos) return true;
        }
        return false;
      },
      deadline);
}

bool Session::wait_for_row(int row, const std::string& text, Milliseconds deadline) {
  return wait_until([&] { return row_text(row) == text; }, deadline);
}

// Pumping while the queue is full avoids a deadlock: a child stuck writing to a full terminal
// would not get round to reading its input.
bool Session::send(const std::string& bytes) {
  if (master_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(master_, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
      // The input queue is full: let the child's output move meanwhile.
      pump_once(1);
    } else {
      return false;
    }
  }
  return true;
}

bool Session::send_chunks(const std::vector<std::string>& chunks, Milliseconds gap) {
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) pump(gap);
    if (!send(chunks[i])) return false;
  }
  return true;
}

// Once the child has been reaped its number may belong to another process, hence the test of
// ended_. An ended child not yet reaped still accepts signals, so true does not prove that it is
// running.
bool Session::send_signal(int signal_number) {
  return pid_ > 0 && !ended_ && kill(pid_, signal_number) == 0;
}

bool Session::fill_output() {
  const std::string path = "/proc/self/fd/" + std::to_string(slave_);
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The terminal moves what it holds on to the master's side a moment after
  // it was filled, which makes room again: full means that no room comes
  // for a while.
  const std::string spaces(1024, ' ');
  struct pollfd room = {fd, POLLOUT, 0};
  do {
    while (write(fd, spaces.data(), spaces.size()) > 0) {
    }
  } while (poll(&room, 1, 100) > 0);
  close(fd);
  return true;
}

void Session::hang_up() {
  if (master_ < 0) return;
  close(master_);
  master_ = -1;
}

// The emulator changes first, so what the child redraws after SIGWINCH is rendered at the new
// size; so is older output not yet read. Without a terminal only the emulator changes. It exists
// from start() on, so call this afterwards.
void Session::resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  vterm_set_size(vt_, rows, columns);
  if (master_ < 0) return;
  struct winsize size = {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &size);
}

// Gives true once the end is recorded, and later calls repeat that without waiting again, since a
// child can be reaped only once.
bool Session::reap(bool block) {
  if (pid_ <= 0) return false;
  if (ended_) return true;
  int status = 0;
  pid_t got;
  do {
    // wait4 also fills in the resource usage. With WNOHANG it gives 0 while the child runs, which
    // the comparison below turns into false.
    got = wait4(pid_, &status, block ? 0 : WNOHANG, &usage_);
  } while (got < 0 && errno == EINTR);
  if (got != pid_) return false;
  ended_ = true;
  status_ = status;
  // The moment the end was noticed, which in wait_exit() can be about one poll slice after it
  // happened.
  ended_at_ = Clock::now();
  return true;
}

// Compares the total number of bytes before and after each round and stops at the first round that
// adds none.
void Session::drain() {
  for (;;) {
    const size_t seen = raw_.size() + pipe_.size() + errors_.size();
    pump_once(kDrainQuietMs);
    if (raw_.size() + pipe_.size() + errors_.size() == seen) return;
  }
}

// Pumping while waiting is essential: a child blocked on a full pipe or terminal would not end. An
// ended child gives true even with a deadline of 0, and a missed deadline skips the drain.
bool Session::wait_exit(Milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  while (!reap(false)) {
    if (remaining_ms(end) == 0) return false;
    pump_once(std::min(remaining_ms(end), kPollSliceMs));
  }
  drain();
  return true;
}

// Not const, because it reaps a child that has ended. Output may still be on its way then;
// wait_exit() can be called afterwards to collect it.
bool Session::running() {
  return pid_ > 0 && !reap(false);
}

bool Session::exited() const {
  // The test of ended_ matters: status_ starts at 0, which WIFEXITED would read as a normal exit
  // with code 0.
  return ended_ && WIFEXITED(status_);
}

int Session::exit_code() const {
  // -1 cannot be mistaken for a real exit code, which lies between 0 and 255.
  return exited() ? WEXITSTATUS(status_) : -1;
}

bool Session::signaled() const {
  return ended_ && WIFSIGNALED(status_);
}

int Session::term_signal() const {
  return signaled() ? WTERMSIG(status_) : 0;
}

std::string Session::describe_status() const {
  if (!ended_) return "still running";
  if (exited()) return "exited with " + std::to_string(exit_code());
  if (signaled()) return std::string("killed by ") + strsignal(term_signal());
  return "wait status " + std::to_string(status_);
}

Milliseconds Session::run_time() const {
  const Clock::time_point end = ended_ ? ended_at_ : Clock::now();
  return std::chrono::duration_cast<Milliseconds>(end - started_);
}

std::string Session::row_text(int row) const {
  std::string text;
  if (row < 1 || row > rows_) return text;
  for (int column = 0; column < columns_; ++column) {
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, column}, &cell)) break;
    // The right half of a wide character.
    if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;
    // A cell that was not written or has been erased; it becomes a space so that later text keeps
    // its column.
    if (cell.chars[0] == 0) {
      text.push_back(' ');
      continue;
    }
    // A cell holds a base character and any combining characters after it, ended by 0 unless the
    // array is full.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      append_utf8(cell.chars[i], &text);
    }
  }
  // For "ab  " the last non-blank is at 1, so everything from 2 on goes. In a blank row the search
  // gives npos, and npos + 1 wraps to 0, which clears the text.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Blank rows still count: an empty screen of 25 rows gives 24 line ends and nothing else.
std::string Session::screen_text() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) {
    if (row > 1) text.push_back('\n');
    text += row_text(row);
  }
  return text;
}

Cursor Session::cursor() const {
  VTermPos position;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
  // libvterm counts from 0, the harness from 1.
  return Cursor{position.col + 1, position.row + 1};
}

void Session::feed_screen(const std::string& bytes) {
  if (vt_ == nullptr) {
    earlier_screen_ += bytes;
    return;
  }
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

bool Session::terminal_modes(struct termios* modes) const {
  return slave_ >= 0 && tcgetattr(slave_, modes) == 0;
}

bool Session::start_showing(const SessionOptions& options, const std::string& shown,
                            Milliseconds deadline) {
  if (!start(options)) return false;
  if (shown.empty() || wait_for_text(shown, deadline)) return true;
  error_ = "never shown within " + std::to_string(deadline.count()) + " ms: " + shown + "\n" +
           screen_text();
  return false;
}

const char kScriptUntilHeld[] =
    "until stty -a </dev/tty | grep -q -- -icanon; do sleep 0.01; done; ";

SessionOptions kesp_options(const ScratchDir& dir, const std::vector<std::string>& args,
                            int columns, int rows) {
  SessionOptions options;
  options.working_dir = dir.path();
  options.args = args;
  options.columns = columns;
  options.rows = rows;
  return options;
}

SessionOptions command_options(const ScratchDir& dir, const std::vector<std::string>& command) {
  SessionOptions options;
  options.working_dir = dir.path();
  if (!command.empty()) {
    options.binary = command.front();
    options.args.assign(command.begin() + 1, command.end());
  }
  options.env = {std::string("KESP=") + kesp_binary(), std::string("K=") + kesp_binary()};
  return options;
}

ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kesp-e2e-XXXXXX";
  // mkdtemp writes the chosen name over the X's in pattern. On failure path_ stays empty, which is
  // what callers test for.
  if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty() || getenv("KESP_E2E_KEEP") != nullptr) return;
  // FTW_DEPTH visits the content before its directory, as remove deletes only empty directories.
  // FTW_PHYS does not follow symbolic links, so what they point at is left alone.
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ScratchDir::file(const std::string& name) const {
  // With an empty path_ this would name a file in the root directory, so check path() first.
  return path_ + "/" + name;
}

// Reads to the end instead of asking for the size, which also suits /proc files, whose size shows
// as 0. After a read error the result is false and content holds the part read so far.
bool read_file(const std::string& path, std::string* content) {
  content->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      content->append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      ok = got == 0;
      break;
    }
  }
  close(fd);
  return ok;
}

bool write_file(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t written = write(fd, content.data() + done, content.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  // close is checked too, because some file systems report a failed write only then.
  return close(fd) == 0 && done == content.size();
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a symbolic link with a missing target counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

bool same_modes(const struct termios& a, const struct termios& b) {
  // Built on the description, so the verdict and the failure message cannot disagree.
  return describe_mode_difference(a, b).empty();
}

std::string describe_mode_difference(const struct termios& a, const struct termios& b) {
  std::string text;
  // Adds one entry per differing field, in octal. Values 0105 and 0115 in c_lflag give "c_lflag
  // 0105 != 0115 (bits 010); ".
  auto flags = [&](const char* name, tcflag_t x, tcflag_t y) {
    if (x == y) return;
    char line[96];
    snprintf(line, sizeof line, "%s %#o != %#o (bits %#o); ", name, static_cast<unsigned>(x),
             static_cast<unsigned>(y), static_cast<unsigned>(x ^ y));
    text += line;
  };
  flags("c_iflag", a.c_iflag, b.c_iflag);
  flags("c_oflag", a.c_oflag, b.c_oflag);
  flags("c_cflag", a.c_cflag, b.c_cflag);
  flags("c_lflag", a.c_lflag, b.c_lflag);
  for (int i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) {
      text += "c_cc[" + std::to_string(i) + "] " + std::to_string(a.c_cc[i]) +
              " != " + std::to_string(b.c_cc[i]) + "; ";
    }
  }
  if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) {
    text += "speeds differ; ";
  }
  return text;
}

testing::AssertionResult terminal_has_modes(const Session& session,
                                            const struct termios& expected) {
  struct termios now;
  if (!session.terminal_modes(&now)) {
    return testing::AssertionFailure() << "the terminal's modes could not be read";
  }
  if (same_modes(expected, now)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << describe_mode_difference(expected, now);
}

// Column 34 gives 33 spaces before the text. column must be at least 1: 0 would turn into a huge
// length and make std::string throw.
std::string at_column(int column, const std::string& text) {
  return std::string(static_cast<size_t>(column - 1), ' ') + text;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Each "\n" gets its own "\r", even after an existing one: "\r\n" becomes "\r\r\n", just as a
    // terminal would send it.
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string escaped(const std::string& bytes) {
  std::string out;
  // unsigned char matters here: as a signed char, 0xe9 would be negative and print with more than
  // two hex digits.
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      // The real line break after the visible \n makes failure messages compare line by line.
      out += "\\n\n";
    } else if (c == '\\') {
      // Doubled so that a backslash followed by r in the output cannot be confused with a carriage
      // return.
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

namespace {

struct tm local_now() {
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

int today_weekday() {
  return local_now().tm_wday;
}

std::string weekday_name(int weekday) {
  static const char* const kNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  // Accepts any offset: 9 gives 2, "TUE", and -1 gives 6, "SAT". other_weekday_name() depends on
  // this, as it passes values up to 9.
  return kNames[((weekday % 7) + 7) % 7];
}

std::string today_stamp() {
  const struct tm local = local_now();
  char stamp[32];
  // tm_mon counts from 0 and tm_year from 1900. %02d is only a minimum width, so 5 March 2024
  // gives "0503124", with three digits for the year.
  snprintf(stamp, sizeof stamp, "%02d%02d%02d", local.tm_mday, local.tm_mon + 1, local.tm_year);
  return stamp;
}

std::string expected_stamp(const Session& session, const std::string& written) {
  return written == today_stamp() ? written : session.stamp_at_start();
}

std::string other_weekday_name() {
  // Three days on, so that a test running across midnight still names a day
  // that is not today.
  return weekday_name(today_weekday() + 3);
}

bool blocked_in_system_call(pid_t pid, long call) {
  std::string line;
  // A process that has gone, or one whose file may not be read, counts as not blocked.
  if (!read_file("/proc/" + std::to_string(pid) + "/syscall", &line)) return false;
  // The first field is the number of the call the task is blocked in;
  // "running" when it is not in one.
  char* end = nullptr;
  const long number = strtol(line.c_str(), &end, 10);
  // strtol gives 0 when it finds no digits, and 0 can be a real call number (read on x86-64), so
  // end must show that something was parsed.
  return end != line.c_str() && number == call;
}

std::string sanitizer_report(const std::string& text) {
  static const char* const kMarkers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                         "runtime error:", "UndefinedBehaviorSanitizer"};
  // The order of the markers decides, not their place in the text: the first marker found anywhere
  // wins.
  for (const char* marker : kMarkers) {
    const size_t at = text.find(marker);
    if (at == std::string::npos) continue;
    // Goes back to the start of the line, because a "runtime error:" line has the source position
    // in front of the marker.
    const size_t line_start = text.rfind('\n', at);
    const size_t begin = line_start == std::string::npos ? 0 : line_start + 1;
    const size_t end = text.find('\n', at);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
  return "";
}

}  // namespace kesp_e2e
