// The run log's file on POSIX systems. Every open of an existing name is
// non-blocking (a new log is a regular file of kesp's own making): a FIFO
// with no writer then reads as empty, one with no reader cannot be opened for
// writing, and a write that would wait (a pipe that nobody empties, a
// terminal stopped by flow control) fails at once. A terminal opened so never
// becomes the controlling one.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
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

enum Room { kRoom, kNoRoom, kRoomUnknown };

// Whether a file-size limit (ulimit -f) leaves room for length more bytes
// where the log stands. Past the limit a write takes what fits and fails
// after it, and part of a new stamp over the start of the old one reads as
// a third date. Only a regular file has a size to limit; a limit that
// cannot be read is none known, not room enough.
Room room_for(int log, size_t length) {
  struct stat info;
  if (fstat(log, &info) != 0 || !S_ISREG(info.st_mode)) return kRoom;
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return kRoomUnknown;
  if (limit.rlim_cur == RLIM_INFINITY) return kRoom;
  const off_t at = lseek(log, 0, SEEK_CUR);
  if (at < 0) return kRoomUnknown;
  const bool room = static_cast<rlim_t>(at) <= limit.rlim_cur && length <= limit.rlim_cur - at;
  return room ? kRoom : kNoRoom;
}

// With no limit known, one byte is written first just beyond the length
// bytes: a limit that leaves no room for it fails that write whole (SIGXFSZ
// is ignored), before anything of the stamp is written. The byte lies past
// the stamp, where the reader never looks, and the cut that follows the
// stamp removes it.
bool room_tried(int log, size_t length) {
  const off_t at = lseek(log, 0, SEEK_CUR);
  if (at < 0) return false;
  int retries = 0;
  for (;;) {
    const long put = pwrite(log, "\n", 1, at + static_cast<off_t>(length));
    if (!interrupted(put, &retries)) return put == 1;
  }
}

// All length bytes, or false. A new log needs no look at the limit: one
// that fails to take them all is dropped.
bool write_all(int log, const char* bytes, size_t length) {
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

// A link, unlike a rename, never takes the place of a log that another run
// created in the meantime.
LogCreation link_in(const char* from, const char* name, int flags) {
  if (linkat(AT_FDCWD, from, AT_FDCWD, name, flags) == 0) return kLogCreated;
  return errno == EEXIST ? kLogExists : kLogNotCreated;
}

#ifdef O_TMPFILE
// Linux: a file with no name until it is linked in, which nothing can leave
// behind, not even a kill. kLogNotCreated with errno ENOTSUP where the file
// system or a missing /proc allows none.
LogCreation create_unnamed(const char* name, const char* bytes, size_t length) {
  const int log = open(".", O_TMPFILE | O_WRONLY | O_NOCTTY | O_CLOEXEC, 0666);
  if (log < 0) {
    errno = ENOTSUP;
    return kLogNotCreated;
  }
  LogCreation result = kLogNotCreated;
  int error = 0;
  if (write_all(log, bytes, length)) {
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", log);
    result = link_in(path, name, AT_SYMLINK_FOLLOW);
    error = result == kLogNotCreated && errno == ENOENT ? ENOTSUP : errno;
  }
  if (!close_log(log)) result = kLogNotCreated;
  errno = error;
  return result;
}
#endif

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

LogCreation create_log(const char* name, const char* bytes, size_t length) {
  struct stat info;
  if (lstat(name, &info) == 0 || errno != ENOENT) return kLogExists;
#ifdef O_TMPFILE
  const LogCreation unnamed = create_unnamed(name, bytes, length);
  if (unnamed != kLogNotCreated || errno != ENOTSUP) return unnamed;
#endif
  char temporary[64];
  const int size =
      snprintf(temporary, sizeof temporary, "%s.%ld.new", name, static_cast<long>(getpid()));
  if (size < 0 || static_cast<size_t>(size) >= sizeof temporary) return kLogNotCreated;
  const int log = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (log < 0) return kLogNotCreated;
  LogCreation result = kLogNotCreated;
  const bool whole = write_all(log, bytes, length);
  if (close_log(log) && whole) {
    result = link_in(temporary, name, 0);
    // A file system with no hard links (FAT) takes a rename instead.
    if (result == kLogNotCreated && (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) &&
        lstat(name, &info) != 0 && errno == ENOENT && rename(temporary, name) == 0) {
      return kLogCreated;
    }
  }
  unlink(temporary);
  return result;
}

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
  const Room room = room_for(log, length);
  if (room == kNoRoom) errno = EFBIG;
  if (room == kNoRoom || (room == kRoomUnknown && !room_tried(log, length))) return false;
  return write_all(log, bytes, length);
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
