// The run log's file on POSIX systems. Every open is non-blocking: a FIFO
// with no writer then reads as empty, one with no reader cannot be opened for
// writing, and a write that would wait (a pipe that nobody empties, a
// terminal stopped by flow control) fails at once. A terminal opened so never
// becomes the controlling one.

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runlog/log_file.h"

namespace {

// How many times a call on the log interrupted by a signal is made again. A
// file system that answers every call so must not hold the run for ever.
constexpr int kMaxInterruptedCalls = 8;

bool interrupted(long result, int* retries) {
  return result < 0 && errno == EINTR && ++*retries <= kMaxInterruptedCalls;
}

// Whether a file-size limit (ulimit -f) leaves room for length more bytes
// where the log stands. Past the limit a write takes what fits and fails
// after it, and part of a new stamp over the start of the old one reads as
// a third date. Only a regular file has a size to limit.
bool room_for(int log, size_t length) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  struct stat info;
  if (fstat(log, &info) != 0 || !S_ISREG(info.st_mode)) return true;
  const off_t at = lseek(log, 0, SEEK_CUR);
  if (at < 0) return true;
  return static_cast<rlim_t>(at) <= limit.rlim_cur && length <= limit.rlim_cur - at;
}

// Whether name leads to a terminal that kesp has open already (a link to
// the terminal, /dev/stderr). Closing any descriptor of a device drops the
// locks of the process on it, and where the system has no others (Linux
// before 3.15, macOS) the console's lock of the terminal is one: such a log
// is never opened, which is what a log on the terminal comes to anyway.
bool leads_to_open_terminal(const char* name) {
  struct stat target;
  if (stat(name, &target) != 0 || !S_ISCHR(target.st_mode)) return false;
  const long open_max = sysconf(_SC_OPEN_MAX);
  const int last = open_max < 0 || open_max > 1024 ? 1024 : static_cast<int>(open_max);
  for (int fd = 0; fd < last; ++fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == target.st_rdev &&
        isatty(fd)) {
      return true;
    }
  }
  return false;
}

}  // namespace

int open_log_for_reading(const char* name) {
  if (leads_to_open_terminal(name)) return -1;
  return open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int open_log_for_writing(const char* name) {
  if (leads_to_open_terminal(name)) return -1;
  return open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
}

bool log_is_terminal(int log) {
  return isatty(log) != 0;
}

long read_log(int log, char* bytes, size_t size) {
  int retries = 0;
  for (;;) {
    const long got = read(log, bytes, size);
    if (!interrupted(got, &retries)) return got;
  }
}

bool write_log(int log, const char* bytes, size_t length) {
  if (!room_for(log, length)) {
    errno = EFBIG;
    return false;
  }
  int retries = 0;
  while (length > 0) {
    const long put = write(log, bytes, length);
    if (interrupted(put, &retries)) continue;
    if (put <= 0) return false;
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

bool cut_log(int log, size_t length) {
  struct stat info;
  if (fstat(log, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) return true;
  int retries = 0;
  for (;;) {
    const int result = ftruncate(log, static_cast<off_t>(length));
    if (!interrupted(result, &retries)) return result == 0;
  }
}

// Linux and the BSDs have released the descriptor when close is
// interrupted; closing it again could close another file.
bool close_log(int log) {
  return close(log) == 0 || errno == EINTR;
}
