// The console on POSIX terminals (Linux, macOS, the BSDs): the terminal,
// who holds it, and the signals. The waits and key input are in
// console_input_posix.cpp, the screen output in console_output_posix.cpp.
//
// The terminal is /dev/tty, opened once and non-blocking, as an open file
// description of kesp's own: its size, its modes, key input and the control
// sequences all go through it, so redirecting standard input or output
// changes none of them, and the descriptors kesp shares with its shell keep
// their blocking mode.
//
// Modes: ECHO and ICANON are cleared, so typed keys never show and come at
// once, and IXON, so that Ctrl+S is a key like any other instead of freezing
// kesp in its next write. ISIG stays, so Ctrl+C, Ctrl+\ and Ctrl+Z keep
// working.
//
// Who holds the terminal is one state, changed by change_terminal alone,
// with every signal blocked. The terminal is taken whenever kesp is in its
// foreground process group and about to wait while its quiet modes are not
// in force. A shell's fg of a job that is still running sends no signal at
// all, and neither does a job-control parent or a debugger that takes the
// foreground and hands it back, its own modes set meanwhile, within a
// single wait. So the owner, which wakes once a second to draw, looks at the
// modes in force each time it wakes and takes the terminal again when they
// are not its quiet ones; a guest, which no signal may tell that it has
// been given the terminal, looks at the foreground ten times a second.
//
//   from           event                        to         modes and lock
//   Untouched      start or a wait, in front    Quiet      lock taken; modes saved, quiet set
//   Untouched      the same, the lock held      Untouched  none: a guest
//                  by another kesp
//   Quiet          a wait out of the front      Away       left to whoever has the front
//   Quiet          a wait in front, the modes   Away       then at once as a wait
//                  in force not the quiet ones
//   Quiet          SIGCONT                      Away       then at once as a wait
//   Away           a wait in front              Quiet      quiet set again, saved ones kept
//   Quiet, Away    a stop (TSTP, TTIN, TTOU)    Lent       saved ones back, typed input dropped
//   Lent           a wait in front, or the      Quiet      saved anew, quiet set
//                  stop handler's return
//   any            a terminating signal, exit   GivenBack  saved ones back, typed input dropped
//   GivenBack      the signal did not end kesp  as before  then at once as a wait
//
// SIGCONT in any other state is a wait; every other pair leaves the state
// as it is, and nothing else leaves GivenBack. Modes go back only in the
// foreground: out of it the modes in force are another job's. Typed input
// is dropped only once kesp has begun to wait.
//
// A guest changes no mode, reads no key, and neither clears the screen nor
// moves the cursor. kesp is a guest while it is not in the terminal's
// foreground process group, and while another kesp holds the terminal: the
// first to take it locks the terminal's device until it ends, so that a
// second one (kesp -1 | kesp -2, or one started beside another in a script)
// never saves the first one's quiet modes as the ones to give back. The
// device is the one behind /dev/tty itself where the system tells which
// that is (Linux), whatever descriptors 0 to 2 are; elsewhere a standard
// descriptor on the terminal names it. The lock belongs to kesp's own open
// file description of the device where the system has such locks (Linux):
// closing another descriptor of the same device, as the log does when
// KESP.LOG leads to the terminal, would release a lock of the process. The
// lock is held from the first take until kesp ends.

#include "console/console_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include "console/console.h"

namespace {

enum TerminalState {
  kUntouched,  // nothing saved, no lock held (yet)
  kQuiet,      // the owner: lock held, modes saved, the quiet ones in force
  kAway,       // lock held, modes saved, the quiet ones perhaps undone
  kLent,       // lock held, the modes given back for a stop, nothing saved
  kGivenBack   // given back for good, unless the signal that gave it back
               // did not end kesp
};

enum TerminalEvent {
  kLook,       // at start, at every wait, and after a stop: in the foreground?
  kStopping,   // a stop signal, before the stop
  kContinued,  // SIGCONT
  kEnding,     // exit, or a signal whose default ends the process
  kSurvived    // that signal came and went, and kesp runs on
};

int g_tty = -1;
// The terminal's own device (not /dev/tty, which every terminal shares),
// opened to hold the lock that makes a second kesp a guest; -1 when it
// cannot be found, and then nothing is locked.
int g_device = -1;
// The modes to give back, while the state is kQuiet or kAway.
struct termios g_saved_modes;
// Changed by change_terminal alone.
volatile sig_atomic_t g_state = kUntouched;
// The state a terminating signal found, for kSurvived to go back to.
volatile sig_atomic_t g_state_before_ending = kUntouched;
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
// found nothing to lock, uses it. Every state but kUntouched and kGivenBack
// was reached with the lock held, and it is held until the end; otherwise
// the lock is asked for, which the description that already holds it is
// given again. A kernel without locks of open file descriptions (Linux
// before 3.15) refuses the request as unknown, and then the lock of the
// process serves.
bool holds_terminal_lock() {
  if (g_device < 0 || g_state == kQuiet || g_state == kAway || g_state == kLent) return true;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
  if (fcntl(g_device, F_OFD_SETLK, &lock) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  return fcntl(g_device, F_SETLK, &lock) == 0;
}

// Async-signal-safe. The callers have every signal blocked, SIGTTOU among
// them: should the foreground be lost between their look and this call, the
// change is then made instead of stopping kesp half-way.
void set_modes(const struct termios* modes) {
  while (tcsetattr(g_tty, TCSANOW, modes) != 0 && errno == EINTR) {
  }
}

// What kesp changes of the modes it found: typed keys neither echo nor wait
// for a line end, and Ctrl+S is a key.
const tcflag_t kQuietOffLocal = ECHO | ICANON;
const tcflag_t kQuietOffInput = IXON;

void set_quiet_modes() {
  struct termios quiet = g_saved_modes;
  quiet.c_lflag &= ~kQuietOffLocal;
  quiet.c_iflag &= ~kQuietOffInput;
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  set_modes(&quiet);
}

// Whether what set_quiet_modes changes is as it set it. Modes that cannot
// be read count as in force: there is nothing to set them from.
bool quiet_modes_in_force() {
  struct termios now;
  if (tcgetattr(g_tty, &now) != 0) return true;
  return (now.c_lflag & kQuietOffLocal) == 0 && (now.c_iflag & kQuietOffInput) == 0 &&
         now.c_cc[VMIN] == 1 && now.c_cc[VTIME] == 0;
}

// The modes saved go back, and what was typed once kesp had begun to wait
// is discarded, since it was typed to kesp: none of it is left for the shell
// to run. Out of the foreground the modes in force are another job's, set by
// whoever took the terminal from kesp; they stay. The flush is its own call
// rather than TCSAFLUSH, which would first wait for the output to drain, and
// a terminal whose reader has stopped would hold kesp there for ever.
void give_back_modes() {
  if (!in_foreground()) return;
  set_modes(&g_saved_modes);
  if (g_took_input) tcflush(g_tty, TCIFLUSH);
}

// In the foreground and holding the lock: the modes as they stand are saved
// unless some are saved already, and the quiet ones set. Out of it, the
// quiet modes are no longer in force: whoever has the terminal meanwhile sets
// its own. In it with the quiet modes undone, the foreground was taken and
// handed back since the last look, with no signal to tell.
TerminalState look_at_foreground(TerminalState from) {
  if (!in_foreground()) return from == kQuiet ? kAway : from;
  if (from == kQuiet) {
    if (quiet_modes_in_force()) return kQuiet;
    from = kAway;
  }
  if (!holds_terminal_lock()) return from;
  if (from != kAway && tcgetattr(g_tty, &g_saved_modes) != 0) return from;
  set_quiet_modes();
  return kQuiet;
}

// Async-signal-safe; every change of g_state goes through here. Every signal
// is blocked meanwhile, so that no handler's change can come between a save
// and the change of modes and leave the quiet modes saved as the ones to
// give back, nor between a give-back and the state that records it.
void change_terminal(TerminalEvent event) {
  if (g_tty < 0) return;
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  const TerminalState from = static_cast<TerminalState>(g_state);
  const bool holds_modes = from == kQuiet || from == kAway;
  TerminalState to = from;
  switch (event) {
    case kLook:
      if (from != kGivenBack) to = look_at_foreground(from);
      break;
    case kContinued:
      // Also after SIGSTOP, which cannot be caught: the shell may have put
      // its own modes back in between.
      if (from != kGivenBack) to = look_at_foreground(from == kQuiet ? kAway : from);
      break;
    case kStopping:
      if (holds_modes) {
        give_back_modes();
        to = kLent;
      }
      break;
    case kEnding:
      if (holds_modes) give_back_modes();
      g_state_before_ending = from;
      to = kGivenBack;
      break;
    case kSurvived: {
      // Back to the state before the signal, the modes saved then still
      // those to give back, and at once as a wait: the next one may be a
      // second away.
      const TerminalState before = static_cast<TerminalState>(g_state_before_ending);
      if (before != kGivenBack) to = look_at_foreground(before == kQuiet ? kAway : before);
      break;
    }
  }
  g_state = to;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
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

// Called by a handler, with every signal blocked: the signal's default
// action (to end or to stop the process) takes place inside, the moment the
// signal is unblocked, and the caught one is installed again after it.
void take_default_action(int signal_number, void (*handler)(int)) {
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  sigset_t pending;
  sigemptyset(&pending);
  sigaddset(&pending, signal_number);
  sigprocmask(SIG_UNBLOCK, &pending, nullptr);
  install(signal_number, handler);
}

// The modes go back before the signal ends the process, so that the exit
// status shows the signal. Should kesp still run after it (the default does
// nothing on this system, or a tracer kept the signal back), it goes on as
// before the signal and takes the terminal again at once.
void on_terminating_signal(int signal_number) {
  const int saved_errno = errno;
  change_terminal(kEnding);
  take_default_action(signal_number, on_terminating_signal);
  change_terminal(kSurvived);
  errno = saved_errno;
}

// Ctrl+Z, and SIGTTIN or SIGTTOU should kesp touch the terminal from the
// background: the modes go back for the length of the stop. The handler is
// installed again before the terminal is taken: until then a stop that comes
// takes its default action, which is harmless only while the modes are still
// given back.
void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  change_terminal(kStopping);
  const int64_t stopped_at = monotonic_now_ns();
  take_default_action(signal_number, on_stop_signal);
  g_stopped_ns = g_stopped_ns + (monotonic_now_ns() - stopped_at);
  // Running again: continued, or never stopped at all, since the kernel drops
  // a stop sent to an orphaned process group (kesp leading its own session,
  // as under "ssh -t host kesp"), and then no SIGCONT will come.
  change_terminal(kLook);
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  change_terminal(kContinued);
  note_size_stale();
  errno = saved_errno;
}

void on_resize(int) {
  note_resized();
}

// A signal that kesp inherited as ignored stays ignored: a background job
// must not die of a Ctrl+C meant for the foreground.
void catch_unless_ignored(int signal_number, void (*handler)(int)) {
  struct sigaction previous;
  if (sigaction(signal_number, nullptr, &previous) != 0) return;
  if (previous.sa_handler == SIG_IGN) return;
  install(signal_number, handler);
}

// Every signal whose default action ends the process on the system kesp
// runs on; each restores the modes first. SIGPIPE and SIGXFSZ are not among
// them: kesp ignores them, so that a reader that has gone or a file-size
// limit cannot end the countdown.
const int kTerminatingSignals[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGILL,
    SIGTRAP,
    SIGABRT,
    SIGBUS,
    SIGFPE,
    SIGUSR1,
    SIGSEGV,
    SIGUSR2,
    SIGALRM,
    SIGTERM,
    SIGXCPU,
    SIGVTALRM,
    SIGPROF,
    SIGSYS,
#ifdef __linux__
    // Linux's own, or (SIGIO) ignored by default on macOS and the BSDs.
    SIGSTKFLT,
    SIGIO,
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

// name opened, when it is kesp's controlling terminal; -1 otherwise. Only
// the controlling terminal gives kesp's own session here, so a device of
// the same number in another devpts instance is never taken for it.
int open_if_controlling_terminal(const char* name) {
  const int device = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (device < 0) return -1;
  if (isatty(device) && tcgetsid(device) == getsid(0)) return device;
  close(device);
  return -1;
}

#ifdef TIOCGDEV
// The controlling terminal by the device number that the kernel gives for
// /dev/tty: a pseudo-terminal under /dev/pts, or any other terminal (a
// console, a serial line) among the devices directly in /dev.
int open_device_behind_tty() {
  unsigned int number = 0;
  if (ioctl(g_tty, TIOCGDEV, &number) != 0) return -1;
  const dev_t wanted = static_cast<dev_t>(number);
  char name[300];
  struct stat info;
  // A pseudo-terminal has major 136 and its number under /dev/pts as minor.
  if (major(wanted) == 136) {
    snprintf(name, sizeof name, "/dev/pts/%u", minor(wanted));
    if (stat(name, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == wanted) {
      const int device = open_if_controlling_terminal(name);
      if (device >= 0) return device;
    }
  }
  DIR* devices = opendir("/dev");
  if (devices == nullptr) return -1;
  int device = -1;
  while (device < 0) {
    const struct dirent* entry = readdir(devices);
    if (entry == nullptr) break;
    // Links (/dev/stdin, /dev/fd) lead elsewhere or to the same device.
    if (fstatat(dirfd(devices), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISCHR(info.st_mode) || info.st_rdev != wanted) continue;
    if (snprintf(name, sizeof name, "/dev/%s", entry->d_name) >= static_cast<int>(sizeof name)) {
      continue;
    }
    device = open_if_controlling_terminal(name);
  }
  closedir(devices);
  return device;
}
#endif

// The device of the controlling terminal, found from /dev/tty where the
// system tells which device that is, else by the name of a standard
// descriptor that is that terminal; -1 when neither finds it.
int open_terminal_device() {
#ifdef TIOCGDEV
  const int device = open_device_behind_tty();
  if (device >= 0) return device;
#endif
  for (int fd = 0; fd <= 2; ++fd) {
    if (!isatty(fd)) continue;
    const char* name = ttyname(fd);
    if (name == nullptr) continue;
    const int found = open_if_controlling_terminal(name);
    if (found >= 0) return found;
  }
  return -1;
}

}  // namespace

void console_start() {
  keep_standard_descriptors_open();
  // A reader that has gone, or a file-size limit reached, must not kill the
  // countdown: the write fails (EPIPE, EFBIG) and the wait goes on.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  g_tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (g_tty < 0) return;
  struct termios modes;
  if (tcgetattr(g_tty, &modes) != 0) {
    close(g_tty);
    g_tty = -1;
    return;
  }
  g_device = open_terminal_device();

  atexit(console_restore);
  catch_every_signal();
  change_terminal(kLook);
}

void console_restore() {
  change_terminal(kEnding);
}

// Only the stop handler writes the sum; reading it alike before and after
// the clock shows that no stop came in between.
int64_t running_now_ns() {
  for (;;) {
    const int64_t stopped = g_stopped_ns;
    const int64_t now = monotonic_now_ns();
    if (g_stopped_ns == stopped) return now - stopped;
  }
}

// Set once poll has answered POLLNVAL for a descriptor that is open.
volatile sig_atomic_t g_poll_refuses_devices = 0;

int wait_until_ready(int fd, short event, int timeout_ms) {
  // A descriptor beyond select's reach stays with poll.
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

int terminal_fd() {
  return g_tty;
}

void look_at_terminal() {
  change_terminal(kLook);
}

bool owns_terminal() {
  return in_foreground() && holds_terminal_lock();
}

void note_input_taken() {
  g_took_input = 1;
}

SignalCharacters terminal_signal_characters() {
  SignalCharacters characters = {-1, -1, -1};
  if ((g_state != kQuiet && g_state != kAway) || (g_saved_modes.c_lflag & ISIG) == 0) {
    return characters;
  }
  const cc_t* control = g_saved_modes.c_cc;
  if (control[VINTR] != _POSIX_VDISABLE) characters.interrupt = control[VINTR];
  if (control[VQUIT] != _POSIX_VDISABLE) characters.quit = control[VQUIT];
  if (control[VSUSP] != _POSIX_VDISABLE) characters.suspend = control[VSUSP];
  return characters;
}

bool send_terminal_signal(TerminalSignal signal) {
  const bool flush = (g_saved_modes.c_lflag & NOFLSH) == 0;
  // Before the signal, not after as the driver does it: a stop returns only
  // once kesp runs again, and what is typed then is to stay.
  if (flush) tcflush(g_tty, TCIFLUSH);
  switch (signal) {
    case kInterruptSignal:
      kill(0, SIGINT);
      break;
    case kQuitSignal:
      kill(0, SIGQUIT);
      break;
    case kSuspendSignal:
      kill(0, SIGTSTP);
      break;
    case kNoTerminalSignal:
      return false;
  }
  return flush;
}
