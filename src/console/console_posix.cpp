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

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "console/console.h"
#include "console/key_decoder.h"

namespace {

// How long the rest of an escape sequence may lag behind its Escape, as it
// can over ssh, before the Escape counts as a key of its own.
constexpr int kEscapeGraceMs = 50;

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

KeyDecoder g_decoder;
int g_codes[8];
int g_code_count = 0;
int g_code_next = 0;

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
  set_modes(&g_quiet_modes);
  g_modes_changed = 1;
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
  // The stop happens here, once the signal is unblocked.
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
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

void push_codes(const int* codes, int count) {
  for (int i = 0; i < count; ++i) g_codes[g_code_count++] = codes[i];
}

// Reads one byte when one is there within timeout_ms. Gives 1 for a byte, 0
// for none; a hang-up or read error closes the input for good.
int read_byte(unsigned char* byte, int timeout_ms) {
  struct pollfd ready = {g_tty, POLLIN, 0};
  int polled;
  do {
    polled = poll(&ready, 1, timeout_ms);
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) return 0;
  ssize_t got;
  do {
    got = read(g_tty, byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) return 1;
  if (got < 0 && errno == EAGAIN) return 0;
  g_input_closed = true;
  return 0;
}

// Decodes bytes until at least one code is ready or the input is quiet. Only
// the bytes of one key are taken, so keys typed ahead stay in the terminal's
// own buffer.
void fill_codes(int first_timeout_ms) {
  g_code_count = 0;
  g_code_next = 0;
  int timeout_ms = first_timeout_ms;
  while (g_code_count == 0 && !g_input_closed) {
    unsigned char byte;
    int codes[kMaxCodesPerByte];
    if (!read_byte(&byte, timeout_ms)) {
      if (key_decoder_pending(&g_decoder) && timeout_ms == kEscapeGraceMs) {
        const int count = key_decoder_idle(&g_decoder, codes);
        push_codes(codes, count);
      }
      if (!key_decoder_pending(&g_decoder) || timeout_ms == kEscapeGraceMs) return;
      timeout_ms = kEscapeGraceMs;
      continue;
    }
    const int count = key_decoder_feed(&g_decoder, byte, codes);
    push_codes(codes, count);
    timeout_ms = key_decoder_pending(&g_decoder) ? kEscapeGraceMs : 0;
  }
}

bool codes_waiting() {
  return g_code_next < g_code_count;
}

bool input_usable() {
  return g_tty >= 0 && !g_input_closed && in_foreground();
}

}  // namespace

void console_start() {
  keep_standard_descriptors_open();
  if (isatty(STDOUT_FILENO)) setvbuf(stdout, nullptr, _IONBF, 0);
  // A reader that has gone must not kill the countdown: the write fails and
  // the wait goes on.
  signal(SIGPIPE, SIG_IGN);
  key_decoder_reset(&g_decoder);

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
}

void clear_screen() {
  fflush(stdout);
  if (g_tty < 0) return;
  static const char kClear[] = "\x1b[H\x1b[2J";
  write_tty(kClear, sizeof kClear - 1);
}

void move_cursor(int column, int row) {
  fflush(stdout);
  if (g_tty < 0) return;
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
  if (g_tty < 0) return;
  static const char kEraseLineEnd[] = "\x1b[K";
  write_tty(kEraseLineEnd, sizeof kEraseLineEnd - 1);
}

int key_waiting() {
  if (codes_waiting()) return 1;
  if (!input_usable()) return 0;
  fill_codes(0);
  return codes_waiting();
}

int read_key() {
  while (!codes_waiting()) {
    if (!input_usable()) return -1;
    fill_codes(-1);
  }
  return g_codes[g_code_next++];
}

void sleep_seconds(int seconds) {
  if (seconds <= 0) return;
  sleep_until_ns(monotonic_now_ns() + static_cast<int64_t>(seconds) * 1000000000);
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
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// nanosleep with the time still to go, worked out again from the clock after
// every signal, so that no interruption shortens or stretches the wait.
int64_t sleep_until_ns(int64_t deadline) {
  for (;;) {
    const int64_t left = deadline - monotonic_now_ns();
    if (left <= 0) return deadline;
    struct timespec pause = {static_cast<time_t>(left / 1000000000),
                             static_cast<long>(left % 1000000000)};
    nanosleep(&pause, nullptr);
  }
}
