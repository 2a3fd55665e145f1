// The run log's file, one source per platform: opened, read, written, cut
// and closed without ever waiting, so that whatever the name leads to (a
// FIFO, a terminal, another device) never holds the run up.
#pragma once

#include <stddef.h>

// A descriptor of the log, or a negative value when it cannot be opened.
int open_log_for_reading(const char* name);

enum LogCreation { kLogCreated, kLogExists, kLogNotCreated };

// A missing log is created holding the length bytes, whole or not at all:
// they go to a new file in the same directory that takes the log's name
// only once it holds them, so that no failure leaves an empty log or any
// other file behind. kLogExists, with nothing done, where the name is
// taken already (by a file, a directory, or a symbolic link, also one to
// nothing); such a log is updated in place.
LogCreation create_log(const char* name, const char* bytes, size_t length);

// An existing log is opened as it is, not emptied, and a missing one is
// created: the caller writes over the start and cuts the file to length
// after, so that no moment leaves the log empty.
int open_log_for_writing(const char* name);

bool log_is_terminal(int log);

// At most size bytes; the count read, 0 at the end, negative when a read
// would wait or fails.
long read_log(int log, char* bytes, size_t size);

// All length bytes, or false: a write that would wait fails at once. Where
// a file-size limit leaves no room for all of them, none is written.
bool write_log(int log, const char* bytes, size_t length);

// Cuts what lies beyond length. A log with no length to cut, a FIFO or a
// device, takes the stamp as it is and counts as cut.
bool cut_log(int log, size_t length);

// False only when the log may not hold what was written to it.
bool close_log(int log);
