// The POSIX console's screen output: text to standard output, and three
// control sequences (ESC [ H ESC [ 2 J, ESC [ row ; col H, ESC [ K) to the
// terminal, which only its owner sends, so a redirected standard output gets
// plain text only. Nothing is held back, and a full terminal or pipe holds
// the countdown up, its count standing still, rather than losing what it
// shows.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/console.h"
#include "console/console_posix.h"

namespace {

// Set while the size last asked for may be out of date: at start, and after
// SIGCONT or SIGWINCH.
volatile sig_atomic_t g_size_stale = 1;
// Set by SIGWINCH, taken by screen_resized.
volatile sig_atomic_t g_resized = 0;
int g_columns = 0;
int g_rows = 0;

// A write that took longer than this has waited for room.
constexpr int64_t kHeldWriteNs = kNsPerMs;

// Writes bytes to fd whole, in as many writes as it takes. A non-blocking
// description that is full (EAGAIN), kesp's own terminal or a standard
// output that another program left so, waits for room as a blocking one
// would: stdio would drop the buffer instead. may_wait, when given, is asked
// before each wait with the count written so far and may give up; without
// it the wait has no end, as on a blocking description. Any other failure
// drops the rest. The count stands still while the write is held up, as in
// a stop (which the stop handler leaves out itself).
void write_waiting(int fd, const char* bytes, size_t length, bool (*may_wait)(size_t written)) {
  const int64_t began = running_now_ns();
  size_t written = 0;
  while (written < length) {
    const ssize_t put = write(fd, bytes + written, length - written);
    if (put > 0) {
      written += static_cast<size_t>(put);
      continue;
    }
    // A write that takes nothing and gives no error (a device, a file
    // system of a program's own) would be made again for ever.
    if (put == 0) break;
    const bool full = errno == EAGAIN || errno == EWOULDBLOCK;
    if (errno != EINTR && !full) break;
    if (may_wait != nullptr && !may_wait(written)) break;
    if (!full) continue;
    // A signal or, with may_wait, a look now and then ends the poll early,
    // so that may_wait is asked again.
    wait_until_ready(fd, POLLOUT,
                     may_wait != nullptr ? static_cast<int>(kGuestLookNs / kNsPerMs) : -1);
  }
  // A write with room takes microseconds, and the pacer makes up for it;
  // only one that waited stands the count still, so that a long wait does
  // not grow by the draws.
  const int64_t took = running_now_ns() - began;
  if (took > kHeldWriteNs) pause_running_clock(took);
}

// A control sequence that has not begun to go out is dropped should kesp
// lose the terminal while it waits for room: a guest draws nothing. One
// that has begun is finished, since half of one would garble what follows.
bool sequence_may_wait(size_t written) {
  return written > 0 || owns_terminal();
}

// A control sequence goes out whole or not at all, waiting for room on a
// terminal whose output queue is full as text waits for it.
void write_tty(const char* bytes, size_t length) {
  write_waiting(terminal_fd(), bytes, length, sequence_may_wait);
}

void refresh_size() {
  g_size_stale = 0;
  struct winsize size;
  if (ioctl(terminal_fd(), TIOCGWINSZ, &size) == 0) {
    g_columns = size.ws_col;
    g_rows = size.ws_row;
  }
}

}  // namespace

void note_size_stale() {
  g_size_stale = 1;
}

void note_resized() {
  g_size_stale = 1;
  g_resized = 1;
}

// Nothing is held back: each text goes out in write(2) calls of its own, so
// that a terminal shows it at once and it keeps its place among the control
// sequences written to the terminal. A failing output never stops the wait.
void write_output(const char* bytes, size_t length) {
  write_waiting(STDOUT_FILENO, bytes, length, nullptr);
}

void clear_screen() {
  if (!owns_terminal()) return;
  static const char kClear[] = "\x1b[H\x1b[2J";
  write_tty(kClear, sizeof kClear - 1);
}

void move_cursor(int column, int row) {
  if (!owns_terminal()) return;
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
  if (!owns_terminal()) return;
  static const char kEraseLineEnd[] = "\x1b[K";
  write_tty(kEraseLineEnd, sizeof kEraseLineEnd - 1);
}

int screen_resized() {
  if (!g_resized) return 0;
  g_resized = 0;
  return 1;
}
