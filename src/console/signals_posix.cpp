// What each signal does to the POSIX console, and the clocks and the date.
// A stop gives the terminal's modes back for its length and is left out of
// the running clock; a terminating signal gives them back before it ends
// kesp, so that the exit status still shows the signal; the signal keys
// read from the terminal are sent as the driver would send them. Every
// handler runs with every signal blocked.

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "console/console.h"
#include "console/console_posix.h"

namespace {

// The time the count stood still, summed over the run: stopped by Ctrl+Z
// and the like (added by the stop handler), or held in a write. Shared with
// the handler, so read and added to only through the compiler's atomic
// operations, which need no header of the C++ library (the static builds
// have none) and are lock-free for 64 bits on every target kesp builds for.
int64_t g_stopped_ns = 0;
static_assert(__atomic_always_lock_free(sizeof g_stopped_ns, nullptr),
              "shared with the stop handler");

int64_t stopped_ns() {
  return __atomic_load_n(&g_stopped_ns, __ATOMIC_SEQ_CST);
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
// signal is unblocked, and the caught one is installed again after it. It
// is blocked again first: a second one that came now would run the handler
// inside this one, a stop counted twice or the saved state overwritten; it
// waits instead until this handler has returned.
void take_default_action(int signal_number, void (*handler)(int)) {
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  sigprocmask(SIG_BLOCK, &only, nullptr);
  install(signal_number, handler);
}

// Should kesp still run after the signal (the default does nothing on this
// system, or a tracer kept the signal back), it goes on as before and takes
// the terminal again at once.
void on_terminating_signal(int signal_number) {
  const int saved_errno = errno;
  change_terminal(kEnding);
  take_default_action(signal_number, on_terminating_signal);
  change_terminal(kSurvived);
  errno = saved_errno;
}

// Ctrl+Z, and SIGTTIN or SIGTTOU should kesp touch the terminal from the
// background. The handler is installed again before the terminal is taken:
// until then a stop that comes takes its default action, which is harmless
// only while the modes are still given back.
void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  change_terminal(kStopping);
  const int64_t stopped_at = monotonic_now_ns();
  take_default_action(signal_number, on_stop_signal);
  pause_running_clock(monotonic_now_ns() - stopped_at);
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
// runs on. SIGPIPE and SIGXFSZ are not among them: kesp ignores them.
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

}  // namespace

void ignore_write_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void catch_signals() {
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

bool send_terminal_signal(TerminalSignal signal) {
  const bool flush = terminal_flushes_on_signal();
  // Before the signal, not after as the driver does it: a stop returns only
  // once kesp runs again, and what is typed then is to stay.
  if (flush) tcflush(terminal_fd(), TCIFLUSH);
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

int64_t monotonic_now_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

void pause_running_clock(int64_t length) {
  __atomic_fetch_add(&g_stopped_ns, length, __ATOMIC_SEQ_CST);
}

// Reading the sum alike before and after the clock shows that no stop came
// in between.
int64_t running_now_ns() {
  for (;;) {
    const int64_t stopped = stopped_ns();
    const int64_t now = monotonic_now_ns();
    if (stopped_ns() == stopped) return now - stopped;
  }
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
