// The run log's file on Windows, through the C runtime's descriptors, in
// binary mode so that the stamp is written with no line end added. A file
// never makes these calls wait, and the runtime never interrupts them.

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <sys/stat.h>

#include "runlog/log_file.h"

LogCreation create_log(const char* name, const char* bytes, size_t length) {
  if (_access(name, 0) == 0 || errno != ENOENT) return kLogExists;
  char temporary[64];
  const int size = snprintf(temporary, sizeof temporary, "%s.%d.new", name, _getpid());
  if (size < 0 || static_cast<size_t>(size) >= sizeof temporary) return kLogNotCreated;
  const int log =
      _open(temporary, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (log < 0) return kLogNotCreated;
  LogCreation result = kLogNotCreated;
  const bool whole = write_log(log, bytes, length);
  if (close_log(log) && whole) {
    // A rename never takes the place of a file here: a log that another run
    // created in the meantime stays, and is updated in place.
    if (rename(temporary, name) == 0) return kLogCreated;
    if (errno == EEXIST || errno == EACCES) result = kLogExists;
  }
  _unlink(temporary);
  return result;
}

int open_log_for_reading(const char* name) {
  return _open(name, _O_RDONLY | _O_BINARY);
}

// Opening without _O_TRUNC also keeps a hidden or system file, which
// creating anew fails on, and its attributes.
int open_log_for_writing(const char* name) {
  return _open(name, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool log_is_terminal(int log) {
  return _isatty(log) != 0;
}

long read_log(int log, char* bytes, size_t size) {
  return _read(log, bytes, static_cast<unsigned>(size));
}

bool write_log(int log, const char* bytes, size_t length) {
  while (length > 0) {
    const long put = _write(log, bytes, static_cast<unsigned>(length));
    if (put <= 0) return false;
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

bool cut_log(int log, size_t length) {
  return _chsize(log, static_cast<long>(length)) == 0;
}

bool close_log(int log) {
  return _close(log) == 0;
}
