// The run log's file on Windows, through the C runtime's descriptors, in
// binary mode so that the stamp is written with no line end added. A file
// never makes these calls wait, and the runtime never interrupts them.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "runlog/log_file.h"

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
