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

// terminal_lock_posix.cpp: the terminal found, and one lock per terminal
// device, held only in the foreground, so that a second kesp on the
// terminal never saves the first one's quiet modes as the ones to give
// back; and the Escape that the holder tells the others in front about.

// The controlling terminal opened non-blocking as a description of kesp's
// own: /dev/tty, or where that cannot be opened a standard descriptor that
// is the controlling terminal, opened anew. -1 without one. Not
// async-signal-safe; once, at start.
int open_terminal();

// The terminal is a standard descriptor itself, shared with the shell and
// blocking: it is never closed, and a read must never wait on it.
bool terminal_is_shared();

// Finds the device of kesp's controlling terminal and opens it to be
// locked, nothing being locked when it cannot be found; and listens from
// now on for an Escape told by the holder. Once, at start, on a terminal.
void open_lock();

// Tries to become the holder of the terminal's lock. True when kesp holds
// it, or when there is nothing to lock.
bool take_lock();

// Gives the lock up. Idempotent.
void release_lock();

// The holder has read an Escape: every other kesp of its process group,
// which is the terminal's foreground one, takes one at its next key test.
// Nothing is told out of the foreground. Not async-signal-safe.
void tell_others_escape();

// True, once, when another kesp of kesp's process group has told an Escape
// since the last call.
bool take_told_escape();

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
