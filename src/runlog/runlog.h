// The run log "KESP.LOG" in the working directory: the date stamp of the
// last day a countdown ran, and the once-a-day question built on it.
#pragma once

#include <stddef.h>

constexpr const char kLogFileName[] = "KESP.LOG";

// Room for any date stamp, terminator included.
constexpr size_t kDateStampSize = 20;

// Day and month with two digits each, then the years since 1900 with at least
// two: 7 March 2024 gives "0703124". Always terminated within size bytes.
void make_date_stamp(int day, int month, int year, char* stamp, size_t size);

// 1 to go ahead with the countdown, 0 not to. Asks the once-a-day question
// only when the log's first line begins with today's stamp; no answer within
// five polls means no. A log that is no regular file never makes it wait: a
// FIFO with nothing written, a terminal or a device reads as empty.
int check_run_log(const char* stamp);

// Writes the stamp with no line end over the start of the log and cuts the
// log to that length, or makes a new log that holds it from the start, so
// that it is never seen empty. A log that cannot be
// opened, written, cut or closed is reported with one line on standard
// output, the rest of the cursor's line on the terminal erased first. Never
// waits: a FIFO with no reader, a write that would block, or a call that is
// interrupted again and again counts as a failure.
void write_run_log(const char* stamp);
