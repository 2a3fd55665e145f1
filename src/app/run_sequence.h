// The program's whole course of action: arguments, weekday gate, once-a-day
// check, countdown, log and banner.
#pragma once

#include <stddef.h>

// The caption keeps at most kCaptionSize - 1 bytes of its argument. A longer
// argument is cut there, or just before a UTF-8 character that would be
// split there when the argument is valid UTF-8 up to the end of it.
constexpr size_t kCaptionSize = 100;

// Takes the argument vector as the process received it (argv[0] unused) and
// gives the exit status: 0 when the countdown ran to its end, 1 otherwise.
int run_sequence(int argc, const char* const* argv);

// Prints the usage text and ends the process with status 1.
[[noreturn]] void print_usage();

// The banner as printed at the end of a run: a line end, the banner line and
// a line end.
void print_banner();
