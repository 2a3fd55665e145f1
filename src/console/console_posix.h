// What the three files of the POSIX console share: the terminal and who
// holds it (console_posix.cpp), the waits and key input
// (console_input_posix.cpp) and the screen output (console_output_posix.cpp).
// Everything here is async-signal-safe unless it says otherwise.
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

// The terminal, /dev/tty opened once and non-blocking; -1 without one.
int terminal_fd();

// Looks at the foreground: takes the terminal when kesp is in it and its
// quiet modes are not in force (whoever had the front meanwhile may have set
// its own and handed it back without a signal), and notes the loss when it
// is not.
void look_at_terminal();

// In the terminal's foreground and holding its lock: kesp may read keys,
// clear the screen and move the cursor. A guest does none of these.
bool owns_terminal();

// From now on what is typed belongs to kesp, and what it did not use is
// discarded when it ends instead of going to the next program.
void note_input_taken();

// The terminal's size may have changed (SIGCONT): it is asked again before
// the next cursor move.
void note_size_stale();

// The terminal has changed its size (SIGWINCH): screen_resized reports it.
void note_resized();

// Waits up to timeout_ms (-1: no end) until fd is ready for event, POLLIN or
// POLLOUT. Gives 1 when it is, or when poll cannot say; 0 after the time, a
// signal or a failure. Where poll refuses devices (macOS answers POLLNVAL
// for /dev/tty at once instead of waiting), select waits from then on.
int wait_until_ready(int fd, short event, int timeout_ms);

// The characters that the terminal's driver turns into signals under the
// modes kesp keeps in force; none with ISIG off, a character disabled, or
// no modes of kesp's in force.
SignalCharacters terminal_signal_characters();

// Does what the driver does on one of those characters: the input not yet
// read is discarded (unless NOFLSH is set), and the signal goes to kesp's
// process group, which is the foreground one while kesp reads keys. Gives
// true when the bytes read with the key are to be dropped with the rest.
bool send_terminal_signal(TerminalSignal signal);
