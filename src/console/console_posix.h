// What the rooms of the POSIX console share. terminal_posix.cpp holds the
// terminal's state and modes, terminal_lock_posix.cpp the lock that lets one
// kesp at a time hold the terminal, signals_posix.cpp what each signal does
// and the running clock, input_posix.cpp the waits and keys,
// output_posix.cpp the screen. Everything here is async-signal-safe unless
// it says otherwise.
#pragma once

#include <stdint.h>

#include "console/console.h"
#include "console/key_input.h"

// How often kesp looks at a terminal it may not use: a guest, whether it has
// been given it (a shell's fg of a running job sends no signal, and a key
// typed just after fg waits at most this long); a control sequence held up
// by a full terminal, whether kesp still owns it. The owner needs no such
// look: it wakes once a second anyway to draw, and looks then.
constexpr int64_t kGuestLookNs = 100 * kNsPerMs;

// terminal_posix.cpp

enum TerminalEvent {
  kLook,       // at start, at every wait, and after a stop: in the foreground?
  kStopping,   // a stop signal, before the stop
  kContinued,  // SIGCONT
  kEnding,     // exit, or a signal whose default ends the process
  kSurvived    // that signal came and went, and kesp runs on
};

// The one change of the terminal's state; terminal_posix.cpp has the table.
void change_terminal(TerminalEvent event);

// The terminal, /dev/tty opened once and non-blocking; -1 without one.
int terminal_fd();

// In the terminal's foreground and holding its lock: kesp may read keys,
// clear the screen and move the cursor. A guest does none of these.
bool owns_terminal();

// From now on what is typed belongs to kesp, and what it did not use is
// discarded when it ends instead of going to the next program.
void note_input_taken();

// The characters that the terminal's driver turns into signals under the
// modes kesp keeps in force; none with ISIG off, a character disabled, or
// no modes of kesp's in force.
SignalCharacters terminal_signal_characters();

// Whether the driver discards the input not yet read on a signal character
// (NOFLSH clear in the modes kesp found).
bool terminal_flushes_on_signal();

// terminal_lock_posix.cpp: one lock per terminal device, so that a second
// kesp on the terminal never saves the first one's quiet modes as the ones
// to give back.

// Finds the device of kesp's controlling terminal and opens it to be
// locked; nothing is locked when it cannot be found. Once, at start.
void open_lock();

// Tries to become the holder of the terminal's lock. True when kesp holds
// it, or when there is nothing to lock.
bool take_lock();

// Gives the lock up. Idempotent.
void release_lock();

// signals_posix.cpp

// SIGPIPE and SIGXFSZ ignored: a reader that has gone, or a file-size limit
// reached, makes the write fail (EPIPE, EFBIG) and the wait goes on.
void ignore_write_signals();

// Installs the handlers of the stop, continue, resize and terminating
// signals, each of which gives the modes back or takes them again through
// change_terminal. Once, at start, on a terminal.
void catch_signals();

// Leaves length out of the running clock, as a stop is: the time a write
// was held up, so that every second shown is shown for a second.
void pause_running_clock(int64_t length);

// Does what the driver does on one of terminal_signal_characters: the input
// not yet read is discarded (unless NOFLSH is set), and the signal goes to
// kesp's process group, which is the foreground one while kesp reads keys.
// Gives true when the bytes read with the key are to be dropped with the
// rest.
bool send_terminal_signal(TerminalSignal signal);

// output_posix.cpp

// The terminal's size may have changed (SIGCONT): it is asked again before
// the next cursor move.
void note_size_stale();

// The terminal has changed its size (SIGWINCH): screen_resized reports it.
void note_resized();

// input_posix.cpp

// Waits up to timeout_ms (-1: no end) until fd is ready for event, POLLIN or
// POLLOUT. Gives 1 when it is, or when poll cannot say; 0 after the time, a
// signal or a failure. Where poll refuses devices (macOS answers POLLNVAL
// for /dev/tty at once instead of waiting), select waits from then on.
int wait_until_ready(int fd, short event, int timeout_ms);
