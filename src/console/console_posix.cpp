// The console on POSIX terminals (Linux, macOS, the BSDs).
//
// Control sequences sent to the terminal:
//   ESC [ H ESC [ 2 J     cursor home, then erase the whole screen
//   ESC [ row ; col H     move the cursor
//   ESC [ K               erase from the cursor to the end of its line
//
// The terminal is /dev/tty, opened once and non-blocking, as an open file
// description of kesp's own: its size, its modes, key input and the control
// sequences all go through it, so redirecting standard input or output
// changes none of them, and the descriptors kesp shares with its shell keep
// their blocking mode. Text goes to standard output; a redirected standard
// output therefore gets plain text only. Neither holds anything back, and
// both wait for room when full, so a stalled terminal or pipe holds the
// countdown up rather than losing what it shows.
//
// Modes: ECHO and ICANON are cleared, so typed keys never show and come at
// once, and IXON, so that Ctrl+S is a key like any other instead of freezing
// kesp in its next write. ISIG stays, so Ctrl+C, Ctrl+\ and Ctrl+Z keep
// working. The terminal is taken whenever kesp is in its foreground process
// group and about to wait while its quiet modes may not be in force: at
// start, at every wait, after a stop and after SIGCONT. A shell's fg of a
// job that is still running sends no signal at all, and neither does a
// job-control parent or a debugger that takes the foreground and hands it
// back, its own modes set meanwhile, within a single wait; so a wait looks
// at the foreground at least every tenth of a second, and time seen out of
// it marks the modes for taking again. Taking saves the modes as they stand then, as the ones to
// give back. console_restore gives them back: at exit, before the default
// action of every signal whose default ends the process, and before a stop.
//
// Keys: every wait (the countdown's second, the question's poll) waits on
// the terminal and decodes the bytes the moment they arrive, so that an
// Escape and the key typed just after it stay two keys, and the grace that
// tells a lone Escape from a sequence runs in real time. The decoded keys
// wait in a small queue until key_waiting and read_key hand them out, at
// whatever pace the caller asks for them. Another reader of the terminal in
// kesp's process group may take a byte that poll announced; the read then
// finds nothing, and the wait goes on.
//
// A guest changes no mode, reads no key, and neither clears the screen nor
// moves the cursor. kesp is a guest while it is not in the terminal's
// foreground process group, and while another kesp holds the terminal: the
// first to take it locks the terminal's device until it ends, so that a
// second one (kesp -1 | kesp -2, or one started beside another in a script)
// never saves the first one's quiet modes as the ones to give back.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "console/console.h"
#include "console/key_input.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

// Reads taken in by one key test at most, so that a flood of input cannot
// hold it: the rest is read during the next wait.
constexpr int kMaxReadsPerKeyTest = 16;

// How often a wait looks at the foreground: a guest, whether it has been
// given the terminal (it reads nothing until then, so a key typed just after
// fg waits at most this long); the owner, whether it has lost it meanwhile.
constexpr int64_t kForegroundLookNs = 100 * kNsPerMs;

int g_tty = -1;
// The terminal's own device (not /dev/tty, which every terminal shares),
// opened to hold the lock that makes a second kesp a guest; -1 when it
// cannot be found, and then nothing is locked.
int g_device = -1;
volatile sig_atomic_t g_holds_lock = 0;
struct termios g_saved_modes;
// Set while the modes in g_saved_modes are the ones to give back.
volatile sig_atomic_t g_modes_changed = 0;
// Set when the quiet modes may have been undone behind kesp's back while it
// still holds modes to give back: an uncaught SIGSTOP lets the shell put its
// own modes back, and so does any time away from the foreground.
volatile sig_atomic_t g_retake = 0;
// Set at exit: a late SIGCONT must not take the terminal again.
volatile sig_atomic_t g_closing = 0;
volatile sig_atomic_t g_size_stale = 1;
// Set by SIGWINCH, taken by screen_resized.
volatile sig_atomic_t g_resized = 0;
int g_columns = 0;
int g_rows = 0;
// Set once the terminal has hung up or its input has ended; no key is
// waiting from then on, and nothing polls it again. Losing the foreground
// never sets it.
bool g_input_closed = false;

KeyInput g_keys;

// Set once kesp has begun to wait on the terminal: from then on what is typed
// belongs to kesp, and what it did not use is discarded when it ends instead
// of going to the next program.
volatile sig_atomic_t g_took_input = 0;

// The time spent stopped by Ctrl+Z and the like, summed over the run, kept by
// the stop handler.
volatile int64_t g_stopped_ns = 0;

bool in_foreground() {
  return g_tty >= 0 && tcgetpgrp(g_tty) == getpgrp();
}

// Async-signal-safe. Only a process that has the terminal locked, or that
// found nothing to lock, uses it.
bool holds_terminal_lock() {
  if (g_device < 0 || g_holds_lock) return true;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(g_device, F_SETLK, &lock) == 0) g_holds_lock = 1;
  return g_holds_lock != 0;
}

bool owns_terminal() {
  return in_foreground() && holds_terminal_lock();
}

// Async-signal-safe. SIGTTOU is blocked around the change: the foreground
// may be lost between the check and the call, and kesp must then neither
// stop nor be left holding the terminal half given back.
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

void set_quiet_modes() {
  struct termios quiet = g_saved_modes;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
  quiet.c_iflag &= static_cast<tcflag_t>(~IXON);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  set_modes(&quiet);
}

// Async-signal-safe. Every signal is blocked meanwhile, so that a handler's
// take or restore cannot come between the save and the change and leave the
// quiet modes saved as the ones to give back.
void take_terminal() {
  if (g_tty < 0 || g_closing) return;
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  if (!in_foreground()) {
    // Whoever has the terminal meanwhile sets its own modes.
    g_retake = 1;
  } else if ((!g_modes_changed || g_retake) && holds_terminal_lock()) {
    if (!g_modes_changed && tcgetattr(g_tty, &g_saved_modes) == 0) g_modes_changed = 1;
    if (g_modes_changed) set_quiet_modes();
    g_retake = 0;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Set once poll has answered POLLNVAL for a descriptor that is open:
// macOS's poll does not support devices, /dev/tty among them, and answers
// so at once instead of waiting. select waits on them, from then on.
volatile sig_atomic_t g_poll_refuses_devices = 0;

// Waits up to timeout_ms (-1: no end) until fd is ready for event, POLLIN or
// POLLOUT. Gives 1 when it is, or when poll cannot say; 0 after the time, a
// signal or a failure. A descriptor beyond select's reach stays with poll.
int wait_until_ready(int fd, short event, int timeout_ms) {
  if (!g_poll_refuses_devices || fd >= FD_SETSIZE) {
    struct pollfd ready = {fd, event, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) return 0;
    if ((ready.revents & POLLNVAL) == 0 || fd >= FD_SETSIZE || fcntl(fd, F_GETFD) == -1) return 1;
    g_poll_refuses_devices = 1;
  }
  fd_set wanted;
  FD_ZERO(&wanted);
  FD_SET(fd, &wanted);
  struct timeval limit = {static_cast<time_t>(timeout_ms / 1000),
                          static_cast<suseconds_t>(timeout_ms % 1000 * 1000)};
  const int count =
      select(fd + 1, event == POLLIN ? &wanted : nullptr, event == POLLOUT ? &wanted : nullptr,
             nullptr, timeout_ms < 0 ? nullptr : &limit);
  return count > 0 ? 1 : 0;
}

// Writes bytes to fd whole, in as many writes as it takes. A non-blocking
// description that is full (EAGAIN), kesp's own terminal or a standard
// output that another program left so, waits for room as a blocking one
// would: stdio would drop the buffer instead. may_wait, when given, is asked
// before each wait with the count written so far and may give up; without
// it the wait has no end, as on a blocking description. Any other failure
// drops the rest.
void write_waiting(int fd, const char* bytes, size_t length, bool (*may_wait)(size_t written)) {
  size_t written = 0;
  while (written < length) {
    const ssize_t put = write(fd, bytes + written, length - written);
    if (put > 0) {
      written += static_cast<size_t>(put);
      continue;
    }
    const bool full = put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (put < 0 && errno != EINTR && !full) break;
    if (may_wait != nullptr && !may_wait(written)) break;
    if (!full) continue;
    // A signal or, with may_wait, a look now and then ends the poll early,
    // so that may_wait is asked again.
    wait_until_ready(fd, POLLOUT,
                     may_wait != nullptr ? static_cast<int>(kForegroundLookNs / kNsPerMs) : -1);
  }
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
  write_waiting(g_tty, bytes, length, sequence_may_wait);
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
  // The default action ends the process as soon as the handler returns and
  // the signal is unblocked, so the exit status shows the signal.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The handlers run with every signal blocked, so that none of them comes
// between another one's restore and its end.
void install(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// Ctrl+Z, and SIGTTIN or SIGTTOU should kesp touch the terminal from the
// background: the modes go back for the length of the stop.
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
  take_terminal();
  install(signal_number, on_stop_signal);
  errno = saved_errno;
}

// Also after SIGSTOP, which cannot be caught: the shell may have put its own
// modes back in between, while kesp still holds the ones to give back.
void on_continue(int) {
  const int saved_errno = errno;
  g_retake = 1;
  take_terminal();
  g_size_stale = 1;
  errno = saved_errno;
}

void on_resize(int) {
  g_size_stale = 1;
  g_resized = 1;
}

// A signal that kesp inherited as ignored stays ignored: a background job
// must not die of a Ctrl+C meant for the foreground.
void catch_unless_ignored(int signal_number, void (*handler)(int)) {
  struct sigaction previous;
  if (sigaction(signal_number, nullptr, &previous) != 0) return;
  if (previous.sa_handler == SIG_IGN) return;
  install(signal_number, handler);
}

// Every signal whose default action ends the process; each restores the
// modes first. SIGPIPE and SIGXFSZ are not among them: kesp ignores them, so
// that a reader that has gone or a file-size limit cannot end the countdown.
const int kTerminatingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

void catch_every_signal() {
  for (const int signal_number : kTerminatingSignals) {
    catch_unless_ignored(signal_number, on_terminating_signal);
  }
#ifdef SIGRTMIN
  // The real-time signals all end the process by default.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_unless_ignored(signal_number, on_terminating_signal);
  }
#endif
  catch_unless_ignored(SIGTSTP, on_stop_signal);
  catch_unless_ignored(SIGTTIN, on_stop_signal);
  catch_unless_ignored(SIGTTOU, on_stop_signal);
  catch_unless_ignored(SIGCONT, on_continue);
  catch_unless_ignored(SIGWINCH, on_resize);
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

// The device of the controlling terminal, by the name of a standard
// descriptor that is that terminal; -1 when none is.
int open_terminal_device() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (!isatty(fd)) continue;
    const char* name = ttyname(fd);
    if (name == nullptr) continue;
    const int device = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0) continue;
    // Only the controlling terminal gives kesp's own session here.
    if (tcgetsid(device) == getsid(0)) return device;
    close(device);
  }
  return -1;
}

void restore_at_exit() {
  g_closing = 1;
  console_restore();
}

bool input_usable() {
  return g_tty >= 0 && !g_input_closed && owns_terminal();
}

// Only the stop handler writes the sum; reading it twice alike shows that no
// stop came in between.
int64_t stopped_ns() {
  for (;;) {
    const int64_t first = g_stopped_ns;
    if (g_stopped_ns == first) return first;
  }
}

enum ReadResult { ReadSome, ReadNothing, ReadNotNow };

// One read of what the terminal holds, after poll said it holds something.
// Nothing: another reader in kesp's process group took the bytes first
// (EAGAIN), and poll will wait again. Not now: kesp has just lost the
// foreground (EIO), which poll would report again at once, or the terminal
// hung up or its input ended, which closes the input for good.
ReadResult read_bytes() {
  unsigned char bytes[64];
  // Should the foreground be lost just before the read, SIGTTIN would stop
  // kesp; blocked, the read fails with EIO instead, and the wait goes on.
  sigset_t block;
  sigset_t previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTTIN);
  sigprocmask(SIG_BLOCK, &block, &previous);
  ssize_t got;
  do {
    got = read(g_tty, bytes, sizeof bytes);
  } while (got < 0 && errno == EINTR);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (got == 0) g_input_closed = true;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadNothing;
  if (got <= 0) return ReadNotNow;
  const int64_t now = monotonic_now_ns();
  for (ssize_t i = 0; i < got; ++i) key_input_byte(&g_keys, bytes[i], now);
  return ReadSome;
}

// Gives 1 when the terminal has input within timeout_ms (0: now), 0 when
// not or when a signal came first.
int input_ready(int timeout_ms) {
  return wait_until_ready(g_tty, POLLIN, timeout_ms);
}

void nap_ns(int64_t length) {
  struct timespec pause = {static_cast<time_t>(length / kNsPerSecond),
                           static_cast<long>(length % kNsPerSecond)};
  nanosleep(&pause, nullptr);
}

// Waits once, up to the deadline at the most: on the terminal when its input
// is kesp's to read, taking in what arrives, else a plain sleep. A pending
// Escape or sequence cuts the wait short at the end of its grace. Returns
// early after a byte or a signal, and after kForegroundLookNs, so that the
// next wait's take looks at the foreground again; the callers loop.
void wait_once(int64_t deadline) {
  take_terminal();
  const int64_t now = monotonic_now_ns();
  key_input_quiet(&g_keys, now);
  int64_t wake = deadline;
  const int64_t grace_ends = key_input_grace_ends_ns(&g_keys);
  if (grace_ends != 0 && grace_ends < wake) wake = grace_ends;
  if (wake <= now) return;
  const int64_t left = wake - now;
  const int64_t look = left > kForegroundLookNs ? kForegroundLookNs : left;
  if (!input_usable()) {
    // Without a terminal there is nothing to look for.
    nap_ns(g_tty >= 0 && !g_input_closed ? look : left);
    return;
  }
  g_took_input = 1;
  // Rounded up to the next millisecond, so that the wait never spins.
  const int timeout_ms = static_cast<int>((look - 1) / kNsPerMs + 1);
  if (input_ready(timeout_ms) && read_bytes() == ReadNotNow && !g_input_closed) {
    // A short rest keeps the wait from spinning until the cause has passed.
    nap_ns(look);
  }
}

}  // namespace

void console_start() {
  keep_standard_descriptors_open();
  // A reader that has gone, or a file-size limit reached, must not kill the
  // countdown: the write fails (EPIPE, EFBIG) and the wait goes on.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  key_input_reset(&g_keys);

  g_tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (g_tty < 0) return;
  struct termios modes;
  if (tcgetattr(g_tty, &modes) != 0) {
    close(g_tty);
    g_tty = -1;
    return;
  }
  g_device = open_terminal_device();

  atexit(restore_at_exit);
  catch_every_signal();
  take_terminal();
}

void console_restore() {
  if (!g_modes_changed) return;
  // Out of the foreground the modes in force are another job's, set by
  // whoever took the terminal from kesp; they stay. The flag goes last, so
  // that a signal before it finds the modes still to be given back.
  if (in_foreground()) {
    set_modes(&g_saved_modes);
    // What was typed once kesp had begun to wait was typed to kesp: none of
    // it is left for the shell to run. The flush is its own call rather
    // than TCSAFLUSH, which would first wait for the output to drain, and a
    // terminal whose reader has stopped would hold kesp there for ever.
    if (g_took_input) tcflush(g_tty, TCIFLUSH);
  }
  g_modes_changed = 0;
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

int key_waiting() {
  take_terminal();
  key_input_quiet(&g_keys, monotonic_now_ns());
  if (key_queue_waiting(&g_keys.queue)) return 1;
  if (!input_usable()) return 0;
  g_took_input = 1;
  for (int reads = 0; reads < kMaxReadsPerKeyTest && input_ready(0) && read_bytes() == ReadSome;
       ++reads) {
  }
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
    if (!input_usable()) return kKeyReadFailed;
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

int64_t stopped_total_ns() {
  return stopped_ns();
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
