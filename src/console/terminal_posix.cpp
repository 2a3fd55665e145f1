// The POSIX terminal: its state, the one function that changes it, and the
// modes kesp sets. The terminal (open_terminal) is opened once and
// non-blocking as an open file description of kesp's own, so redirecting
// standard input or output changes neither keys nor control sequences, and
// the descriptors kesp shares with its shell keep their blocking mode; only
// where no such description can be had is it a standard descriptor itself.
//
// Quiet modes: ECHO and ICANON off (typed keys never show and come at once),
// IXON off (Ctrl+S is a key, not a freeze of kesp's next write); ISIG stays.
//
// Neither a shell's fg of a running job nor a parent that takes the
// foreground and hands it back with its own modes set sends a signal, so
// every wait looks: the owner (once a second) at the modes in force, a guest
// (ten times a second) at the foreground.
//
// The lock is held in Quiet alone: kesp holds the terminal only while it is
// in its foreground, so that a stopped or background kesp never makes the
// next one a guest.
//
//   from              event                        to         modes and lock
//   Untouched, Guest  start or a wait, in front    Quiet      lock taken; modes saved, quiet set
//   Untouched, Guest, the same, the lock held      Guest      none; saved modes dropped: the
//   Away, Lent        by another kesp                         holder's are in force
//   Quiet             a wait out of the front      Away       lock given up; modes left to
//                                                             whoever has the front
//   Quiet             a wait in front, the modes   Away       then at once as a wait
//                     in force not the quiet ones
//   Quiet             SIGCONT                      Away       then at once as a wait
//   Away              a wait in front              Quiet      lock taken; quiet set again,
//                                                             saved ones kept
//   Quiet, Away       a stop (TSTP, TTIN, TTOU)    Lent       saved ones back, typed input
//                                                             dropped, lock given up
//   Lent              a wait in front, or the      Quiet      lock taken; saved anew, quiet set
//                     stop handler's return
//   any               a terminating signal, exit   GivenBack  saved ones back, typed input
//                                                             dropped, lock given up
//   GivenBack         the signal did not end kesp  as before  then at once as a wait
//
// SIGCONT in any other state is a wait; every other pair leaves the state as
// it is, and nothing else leaves GivenBack. Modes go back only in the
// foreground: out of it the modes in force are another job's. Typed input is
// dropped only once kesp has begun to wait. kesp is a guest (reads no key,
// sets no mode, draws nothing) whenever it is out of the foreground or
// another kesp holds the lock.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "console/console.h"
#include "console/console_posix.h"

namespace {

enum TerminalState {
  kUntouched,  // nothing saved, no lock held, not yet found in front
  kGuest,      // found in front with the lock held by another kesp
  kQuiet,      // the owner: lock held, modes saved, the quiet ones in force
  kAway,       // out of the front, no lock; modes saved, for the return
  kLent,       // stopped, no lock; the modes given back, nothing saved
  kGivenBack   // given back for good, unless the signal that gave it back
               // did not end kesp
};

// All of the terminal's state. Handlers change it too, through
// change_terminal alone.
struct PosixTerminal {
  int tty = -1;
  // The modes to give back, while the state is kQuiet or kAway.
  struct termios saved_modes;
  volatile sig_atomic_t state = kUntouched;
  // The state a terminating signal found, for kSurvived to go back to.
  volatile sig_atomic_t state_before_ending = kUntouched;
  // Set once kesp has begun to wait on the terminal.
  volatile sig_atomic_t took_input = 0;
};

PosixTerminal g_terminal;

bool in_foreground() {
  return g_terminal.tty >= 0 && tcgetpgrp(g_terminal.tty) == getpgrp();
}

// Quiet was reached with the lock held, and keeps it.
bool holds_terminal_lock() {
  return g_terminal.state == kQuiet || take_lock();
}

// The callers have every signal blocked, SIGTTOU among them: should the
// foreground be lost between their look and this call, the change is then
// made instead of stopping kesp half-way.
void set_modes(const struct termios* modes) {
  while (tcsetattr(g_terminal.tty, TCSANOW, modes) != 0 && errno == EINTR) {
  }
}

const tcflag_t kQuietOffLocal = ECHO | ICANON;
const tcflag_t kQuietOffInput = IXON;

// A read of a shared, blocking descriptor gives nothing at once (VMIN 0)
// where another reader took the bytes that poll announced, instead of
// waiting for the next key.
cc_t quiet_minimum() {
  return terminal_is_shared() ? 0 : 1;
}

void set_quiet_modes() {
  struct termios quiet = g_terminal.saved_modes;
  quiet.c_lflag &= ~kQuietOffLocal;
  quiet.c_iflag &= ~kQuietOffInput;
  quiet.c_cc[VMIN] = quiet_minimum();
  quiet.c_cc[VTIME] = 0;
  set_modes(&quiet);
}

// Whether what set_quiet_modes changes is as it set it. Modes that cannot
// be read count as in force: there is nothing to set them from.
bool quiet_modes_in_force() {
  struct termios now;
  if (tcgetattr(g_terminal.tty, &now) != 0) return true;
  return (now.c_lflag & kQuietOffLocal) == 0 && (now.c_iflag & kQuietOffInput) == 0 &&
         now.c_cc[VMIN] == quiet_minimum() && now.c_cc[VTIME] == 0;
}

// What was typed once kesp had begun to wait was typed to kesp: none of it
// is left for the shell to run. The flush is its own call rather than
// TCSAFLUSH, which would first wait for the output to drain, and a terminal
// whose reader has stopped would hold kesp there for ever.
void give_back_modes() {
  if (!in_foreground()) return;
  set_modes(&g_terminal.saved_modes);
  if (g_terminal.took_input) tcflush(g_terminal.tty, TCIFLUSH);
}

// In the foreground and holding the lock: the modes as they stand are saved
// unless some are saved already, and the quiet ones set. In it with the
// quiet modes undone, the foreground was taken and handed back since the
// last look, with no signal to tell.
// Out of it the lock goes, whatever the state (a SIGCONT may have turned
// Quiet into Away before this look). Back in it with the lock held by
// another kesp, the modes saved are dropped: the holder's quiet ones are in
// force, and the holder gives back the ones it found.
TerminalState look_at_foreground(TerminalState from) {
  if (!in_foreground()) {
    release_lock();
    return from == kQuiet ? kAway : from;
  }
  if (from == kQuiet) {
    if (quiet_modes_in_force()) return kQuiet;
    from = kAway;
  }
  if (!holds_terminal_lock()) return kGuest;
  if (from != kAway && tcgetattr(g_terminal.tty, &g_terminal.saved_modes) != 0) {
    release_lock();
    return from;
  }
  set_quiet_modes();
  return kQuiet;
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

}  // namespace

// Every signal is blocked meanwhile, so that no handler's change can come
// between a save and the change of modes and leave the quiet modes saved as
// the ones to give back, nor between a give-back and the state that records
// it.
void change_terminal(TerminalEvent event) {
  if (g_terminal.tty < 0) return;
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  const TerminalState from = static_cast<TerminalState>(g_terminal.state);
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
      release_lock();
      break;
    case kEnding:
      if (holds_modes) give_back_modes();
      release_lock();
      g_terminal.state_before_ending = from;
      to = kGivenBack;
      break;
    case kSurvived: {
      // Back to the state before the signal, the modes saved then still
      // those to give back, and at once as a wait: the next one may be a
      // second away.
      const TerminalState before = static_cast<TerminalState>(g_terminal.state_before_ending);
      if (before != kGivenBack) to = look_at_foreground(before == kQuiet ? kAway : before);
      break;
    }
  }
  g_terminal.state = to;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void console_start() {
  keep_standard_descriptors_open();
  ignore_write_signals();

  g_terminal.tty = open_terminal();
  if (g_terminal.tty < 0) return;
  struct termios modes;
  if (tcgetattr(g_terminal.tty, &modes) != 0) {
    if (!terminal_is_shared()) close(g_terminal.tty);
    g_terminal.tty = -1;
    return;
  }
  open_lock();

  atexit(console_restore);
  catch_signals();
  change_terminal(kLook);
}

void console_restore() {
  change_terminal(kEnding);
}

int terminal_fd() {
  return g_terminal.tty;
}

bool owns_terminal() {
  return in_foreground() && g_terminal.state == kQuiet;
}

void note_input_taken() {
  g_terminal.took_input = 1;
}

SignalCharacters terminal_signal_characters() {
  SignalCharacters characters = {-1, -1, -1};
  const int state = g_terminal.state;
  if ((state != kQuiet && state != kAway) || (g_terminal.saved_modes.c_lflag & ISIG) == 0) {
    return characters;
  }
  const cc_t* control = g_terminal.saved_modes.c_cc;
  if (control[VINTR] != _POSIX_VDISABLE) characters.interrupt = control[VINTR];
  if (control[VQUIT] != _POSIX_VDISABLE) characters.quit = control[VQUIT];
  if (control[VSUSP] != _POSIX_VDISABLE) characters.suspend = control[VSUSP];
  return characters;
}

bool terminal_flushes_on_signal() {
  return (g_terminal.saved_modes.c_lflag & NOFLSH) == 0;
}
