// The console on POSIX terminals (Linux, macOS, the BSDs).
//
// Control sequences sent to the terminal:
//   ESC [ H ESC [ 2 J     cursor home, then erase the whole screen
//   ESC [ row ; col H     move the cursor
//   ESC [ K               erase from the cursor to the end of its line
//
// The terminal is /dev/tty, opened once: its size, its modes, key input and
// the control sequences all go through that one descriptor, so redirecting
// standard input or output changes none of them. Text goes to standard
// output; a redirected standard output therefore gets plain text only.
//
// Modes: only ECHO and ICANON are cleared. ISIG stays, so Ctrl+C, Ctrl+\ and
// Ctrl+Z keep working. The modes found at start are saved once and put back
// by console_restore: at exit, before the default action of a terminating
// signal, and before a stop; they are set again when the process resumes.
//
// Keys: every wait (the countdown's second, the question's poll) waits on
// the terminal and decodes the bytes the moment they arrive, so that an
// Escape and the key typed just after it stay two keys, and the grace that
// tells a lone Escape from a sequence runs in real time. The decoded keys
// wait in a small queue until key_waiting and read_key hand them out, at
// whatever pace the caller asks for them.
//
// A background job is a guest: while kesp is not in the terminal's
// foreground process group it changes no mode, reads no key, and neither
// clears the screen nor moves the cursor.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "console/console.h"
#include "console/key_input.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

// Bytes taken in by one key test at most, so that a flood of input cannot
// hold it: the rest is read during the next wait.
constexpr int kMaxReadsPerKeyTest = 16;

int g_tty = -1;
struct termios g_saved_modes;
struct termios g_quiet_modes;
volatile sig_atomic_t g_modes_changed = 0;
// Set at exit: a late SIGCONT must not take the terminal again.
volatile sig_atomic_t g_closing = 0;
volatile sig_atomic_t g_size_stale = 1;
int g_columns = 0;
int g_rows = 0;
// Set once the terminal has hung up or cannot be read; no key is waiting
// from then on, and nothing polls it again.
bool g_input_closed = false;

KeyInput g_keys;

// Set once kesp has begun to wait on the terminal: from then on what is typed
// belongs to kesp, and what it did not use is discarded when it ends instead
// of going to the next program.
volatile sig_atomic_t g_took_input = 0;

// The time spent stopped by Ctrl+Z and the like, summed over the run, kept by
// the stop handler; a wait moves its deadline on by it.
volatile int64_t g_stopped_ns = 0;

bool in_foreground() {
  return g_tty >= 0 && tcgetpgrp(g_tty) == getpgrp();
}

// Async-signal-safe. SIGTTOU is blocked around the change so that a process
// that has been put in the background can still give the terminal back.
void set_modes(const struct termios* modes) {
  sigset_t block;
  sigset_t previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &previous);
  while (tcsetattr(g_tty, TCSANOW, modes) != 0 && errno == EINTR) {
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Async-signal-safe. A background job leaves the terminal to the job that
// owns it.
void apply_quiet_modes() {
  if (g_tty < 0 || g_closing || !in_foreground()) return;
  // The flag first: a signal that comes between the two must find the modes
  // to put back.
  g_modes_changed = 1;
  set_modes(&g_quiet_modes);
}

void write_tty(const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = write(g_tty, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

void refresh_size() {
  g_size_stale = 0;
  struct winsize size;
  if (ioctl(g_tty, TIOCGWINSZ, &size) == 0) {
    g_columns = size.ws_col;
    g_rows = size.ws_row;
  }
}

void on_terminating_signal(int signal_number) {
  console_restore();
  // The default action ends the process as soon as the handler returns, so
  // the exit status shows the signal.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  console_restore();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  const int64_t stopped_at = monotonic_now_ns();
  // The stop happens here, once the signal is unblocked.
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  g_stopped_ns = g_stopped_ns + (monotonic_now_ns() - stopped_at);
  // Running again: continued, or never stopped at all, since the kernel drops
  // a stop sent to an orphaned process group (kesp leading its own session,
  // as under "ssh -t host kesp"), and then no SIGCONT will come.
  apply_quiet_modes();
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
  errno = saved_errno;
}

// Also after SIGSTOP, which cannot be caught: the terminal may have been
// given back to the shell in between.
void on_continue(int) {
  const int saved_errno = errno;
  apply_quiet_modes();
  g_size_stale = 1;
  errno = saved_errno;
}

void on_resize(int) {
  g_size_stale = 1;
}

// A signal that kesp inherited as ignored stays ignored: a background job
// must not die of a Ctrl+C meant for the foreground.
void catch_unless_ignored(int signal_number, void (*handler)(int)) {
  struct sigaction previous;
  if (sigaction(signal_number, nullptr, &previous) != 0) return;
  if (previous.sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// A closed descriptor 0, 1 or 2 would be handed to the terminal or to the log
// file by the next open, and text meant for standard output would land there.
void keep_standard_descriptors_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

void restore_at_exit() {
  g_closing = 1;
  console_restore();
}

bool input_usable() {
  return g_tty >= 0 && !g_input_closed && in_foreground();
}

// Only the stop handler writes the sum; reading it twice alike shows that no
// stop came in between.
int64_t stopped_ns() {
  for (;;) {
    const int64_t first = g_stopped_ns;
    if (g_stopped_ns == first) return first;
  }
}

// One read of what the terminal holds, after poll said it holds something.
// A hang-up or read error closes the input for good.
void read_bytes() {
  unsigned char bytes[64];
  ssize_t got;
  do {
    got = read(g_tty, bytes, sizeof bytes);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == EAGAIN) return;
  if (got <= 0) {
    g_input_closed = true;
    return;
  }
  const int64_t now = monotonic_now_ns();
  for (ssize_t i = 0; i < got; ++i) key_input_byte(&g_keys, bytes[i], now);
}

// Gives 1 when the terminal has input within timeout_ms (0: now; -1: no
// limit), 0 when not or when a signal came first.
int input_ready(int timeout_ms) {
  struct pollfd ready = {g_tty, POLLIN, 0};
  return poll(&ready, 1, timeout_ms) > 0;
}

void nap_ns(int64_t length) {
  struct timespec pause = {static_cast<time_t>(length / kNsPerSecond),
                           static_cast<long>(length % kNsPerSecond)};
  nanosleep(&pause, nullptr);
}

// Waits once, up to the deadline at the most: on the terminal when its input
// is kesp's to read, taking in what arrives, else a plain sleep. A pending
// Escape or sequence cuts the wait short at the end of its grace. Returns
// early after a byte or a signal; the callers loop.
void wait_once(int64_t deadline) {
  const int64_t now = monotonic_now_ns();
  key_input_quiet(&g_keys, now);
  int64_t wake = deadline;
  const int64_t grace_ends = key_input_grace_ends_ns(&g_keys);
  if (grace_ends != 0 && grace_ends < wake) wake = grace_ends;
  if (wake <= now) return;
  if (!input_usable()) {
    nap_ns(wake - now);
    return;
  }
  g_took_input = 1;
  // Rounded up to the next millisecond, so that the wait never spins; a
  // wait with no deadline (read_key) is cut to what poll takes.
  const int64_t left = wake - now;
  const int timeout_ms =
      left / kNsPerMs >= INT_MAX ? INT_MAX : static_cast<int>((left - 1) / kNsPerMs + 1);
  if (input_ready(timeout_ms)) {
    read_bytes();
  }
}

}  // namespace

void console_start() {
  keep_standard_descriptors_open();
  if (isatty(STDOUT_FILENO)) setvbuf(stdout, nullptr, _IONBF, 0);
  // A reader that has gone must not kill the countdown: the write fails and
  // the wait goes on.
  signal(SIGPIPE, SIG_IGN);
  key_input_reset(&g_keys);

  g_tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (g_tty < 0) return;
  if (tcgetattr(g_tty, &g_saved_modes) != 0) {
    close(g_tty);
    g_tty = -1;
    return;
  }
  g_quiet_modes = g_saved_modes;
  g_quiet_modes.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
  g_quiet_modes.c_cc[VMIN] = 1;
  g_quiet_modes.c_cc[VTIME] = 0;

  atexit(restore_at_exit);
  catch_unless_ignored(SIGINT, on_terminating_signal);
  catch_unless_ignored(SIGQUIT, on_terminating_signal);
  catch_unless_ignored(SIGTERM, on_terminating_signal);
  catch_unless_ignored(SIGHUP, on_terminating_signal);
  catch_unless_ignored(SIGTSTP, on_stop_signal);
  catch_unless_ignored(SIGCONT, on_continue);
  catch_unless_ignored(SIGWINCH, on_resize);
  apply_quiet_modes();
}

void console_restore() {
  if (!g_modes_changed) return;
  g_modes_changed = 0;
  set_modes(&g_saved_modes);
  // What was typed once kesp had begun to wait was typed to kesp: none of it
  // is left for the shell to run. The flush is its own call rather than
  // TCSAFLUSH, which would first wait for the output to drain, and a
  // terminal whose reader has stopped would hold kesp there for ever. In the
  // background the input is the foreground job's, not kesp's.
  if (g_took_input && in_foreground()) tcflush(g_tty, TCIFLUSH);
}

void write_output(const char* bytes, size_t length) {
  fwrite(bytes, 1, length, stdout);
}

void clear_screen() {
  fflush(stdout);
  if (!in_foreground()) return;
  static const char kClear[] = "\x1b[H\x1b[2J";
  write_tty(kClear, sizeof kClear - 1);
}

void move_cursor(int column, int row) {
  fflush(stdout);
  if (!in_foreground()) return;
  if (g_size_stale) refresh_size();
  if (column < 1 || row < 1) return;
  // A terminal that does not report its size is taken as large enough.
  if (g_columns > 0 && column > g_columns) return;
  if (g_rows > 0 && row > g_rows) return;
  char sequence[32];
  const int length = snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row, column);
  write_tty(sequence, static_cast<size_t>(length));
}

void erase_line_end() {
  fflush(stdout);
  if (!in_foreground()) return;
  static const char kEraseLineEnd[] = "\x1b[K";
  write_tty(kEraseLineEnd, sizeof kEraseLineEnd - 1);
}

int key_waiting() {
  key_input_quiet(&g_keys, monotonic_now_ns());
  if (key_queue_waiting(&g_keys.queue)) return 1;
  if (!input_usable()) return 0;
  g_took_input = 1;
  for (int reads = 0; reads < kMaxReadsPerKeyTest && input_ready(0); ++reads) read_bytes();
  // An Escape that has just come is answered now, not a second later: its
  // short grace is waited out here. A sequence begun waits for the next wait.
  while (!key_queue_waiting(&g_keys.queue) && input_usable() &&
         key_decoder_grace_ms(&g_keys.decoder) == kEscapeGraceMs) {
    wait_once(key_input_grace_ends_ns(&g_keys));
  }
  return key_queue_waiting(&g_keys.queue);
}

int read_key() {
  for (;;) {
    key_input_quiet(&g_keys, monotonic_now_ns());
    if (key_queue_waiting(&g_keys.queue)) return key_queue_take(&g_keys.queue);
    if (!input_usable()) return -1;
    wait_once(INT64_MAX);
  }
}

void sleep_seconds(int seconds) {
  if (seconds <= 0) return;
  sleep_until_ns(monotonic_now_ns() + seconds * kNsPerSecond);
}

int read_local_date(LocalDate* date) {
  const time_t now = time(nullptr);
  struct tm local;
  if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr) return 0;
  date->day = local.tm_mday;
  date->month = local.tm_mon + 1;
  date->year = local.tm_year + 1900;
  date->weekday = local.tm_wday;
  return 1;
}

int64_t monotonic_now_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// Waits with the time still to go worked out again from the clock after
// every byte and every signal, so that no interruption shortens or
// stretches the wait; a stop moves the deadline on by its length.
int64_t sleep_until_ns(int64_t deadline) {
  const int64_t stopped_before = stopped_ns();
  for (;;) {
    const int64_t due = deadline + (stopped_ns() - stopped_before);
    if (monotonic_now_ns() >= due) return due;
    wait_once(due);
  }
}
