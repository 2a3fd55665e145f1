// The console and the clock: everything kesp asks of the platform beyond
// standard output and the log file. Each platform implements the whole of
// this header in files of its own (the *_posix.cpp files, which share
// console_posix.h, and console_windows.cpp);
// the unit tests link a scripted stand-in instead. Screen positions are
// 1-based.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "console/key_codes.h"

// The units of the clocks below, which count in nanoseconds.
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

// Opens the terminal and registers console_restore to run at exit. When
// kesp may have the terminal (in its foreground, and no other kesp holding
// it), saves its modes and switches off the echo of typed keys; a guest
// changes nothing, and takes the terminal later if it comes to it. Without
// a terminal kesp runs all the same: the screen operations then do nothing
// and no key is ever waiting. Call once, before anything is written.
void console_start();

// Puts the terminal modes back as console_start found them. Idempotent and
// async-signal-safe; runs at exit on its own.
void console_restore();

// Writes text to standard output, byte for byte; every message and every
// countdown line goes through here. When standard output is a terminal the
// text shows at once. Texts are UTF-8 where they are text at all; a console
// that needs another encoding to show them gets them converted, a file or a
// pipe gets the bytes as they are.
void write_output(const char* bytes, size_t length);

inline void write_output_string(const char* text) {
  write_output(text, strlen(text));
}

// Every cell blank in the start-up colours, cursor to column 1, row 1.
void clear_screen();

// The next text written starts at (column, row). A position outside the
// screen is ignored and the cursor stays where it is.
void move_cursor(int column, int row);

// Blanks the cells from the cursor to the end of its line, in the start-up
// colours; the cursor stays where it is. Acts on the terminal only: a
// redirected standard output gets nothing.
void erase_line_end();

// Non-zero once for each change of the terminal's size since the last call
// (several changes in between count as one). A terminal moves what it showed
// wherever its new shape puts it, so a full-screen caller starts its next
// draw from a cleared screen.
int screen_resized();

// Non-zero when read_key would return at once. Never waits long and never
// takes a key.
int key_waiting();

// One key code, without echo: the byte of a key with a character (Escape is
// kEscape), or kTwoCodeKey followed on the next call by the second code of a
// cursor or function key (key_codes.h). kKeyReadFailed when the terminal
// cannot be read.
int read_key();

// Suspends the program for seconds * 1000 ms of the running clock, going on
// after a signal.
void sleep_seconds(int seconds);

struct LocalDate {
  int day;      // 1 to 31
  int month;    // 1 to 12
  int year;     // the full year, for example 2024
  int weekday;  // 0 (Sunday) to 6
};

// The local calendar date as the operating system reports it. Gives 0 when it
// cannot be had, 1 otherwise.
int read_local_date(LocalDate* date);

// A clock that never jumps with the wall clock, in nanoseconds from an
// arbitrary origin.
int64_t monotonic_now_ns();

// Stops are counted here alone: the POSIX console measures every stop it
// catches (Ctrl+Z and the like) and every write held up by a full output,
// and leaves them out of the running clock, and every wait runs on that
// clock, so that a caller, the countdown's pacer among them, never sees
// either at all. Windows has no stops, and its running clock is the
// monotonic one.

// monotonic_now_ns() less the time the process has spent stopped or held in
// a write since it started, as far as kesp could see: it stands still
// meanwhile, and a stop that kesp could not catch (SIGSTOP) passes on it as
// a stall.
int64_t running_now_ns();

// Sleeps until running_now_ns() has reached deadline, going on after a
// signal; a stop during the sleep makes it that much longer. Returns at
// once when the deadline has passed.
void sleep_until_ns(int64_t deadline);
