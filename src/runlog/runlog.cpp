#include "runlog/runlog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "console/console.h"

namespace {

constexpr int kQuestionPolls = 5;

const char kQuestion[] =
    "Kesp has run today already.  Run again?\n"
    "    Press 'y' for yes, 'n' for no\n"
    " (Defaults to 'no' in five seconds)\n";

const char kWriteFailure[] = "error writing log file\n";

// The log is opened without waiting, whatever the name leads to: a FIFO, a
// terminal or another device must never hold the run up. A FIFO with no
// writer then reads as empty, and one with no reader cannot be opened for
// writing. A terminal opened this way never becomes the controlling one.
int open_log_for_reading() {
#ifdef _WIN32
  return _open(kLogFileName, _O_RDONLY | _O_BINARY);
#else
  return open(kLogFileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
}

// An existing log is opened as it is, not emptied: the stamp is written over
// its start and the file cut to length after, so that a kill, a full disk or
// a reader coming in between finds the old stamp or the new one, never an
// empty log that would let a second run go ahead. On Windows this also keeps
// a hidden or system file, which creating anew fails on, and its attributes.
int open_log_for_writing() {
#ifdef _WIN32
  return _open(kLogFileName, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return open(kLogFileName, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
#endif
}

// How many times a call on the log interrupted by a signal is made again. A
// file system that answers every call so must not hold the run for ever.
constexpr int kMaxInterruptedCalls = 8;

bool interrupted(long result, int* retries) {
  return result < 0 && errno == EINTR && ++*retries <= kMaxInterruptedCalls;
}

// The first line, at most size - 1 bytes with its line end, terminated. A
// read that would wait ends it like the end of the file. A terminal gives
// nothing: keys typed ahead belong to the countdown and the question.
void read_first_line(int log, char* line, size_t size) {
  size_t length = 0;
  int retries = 0;
  if (!isatty(log)) {
    while (length + 1 < size) {
      const long got = read(log, line + length, static_cast<unsigned>(size - 1 - length));
      if (interrupted(got, &retries)) continue;
      if (got <= 0) break;
      const char* end = static_cast<const char*>(memchr(line + length, '\n', got));
      length += static_cast<size_t>(got);
      if (end != nullptr) {
        length = static_cast<size_t>(end - line) + 1;
        break;
      }
    }
  }
  line[length] = '\0';
}

// A write that would wait (a pipe that nobody empties, a terminal stopped by
// flow control) fails at once instead.
bool write_whole(int log, const char* bytes, size_t length) {
  int retries = 0;
  while (length > 0) {
    const long put = write(log, bytes, static_cast<unsigned>(length));
    if (interrupted(put, &retries)) continue;
    if (put <= 0) return false;
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

// Cuts what an older, longer log held beyond the stamp. Only a regular file
// has a length to cut: a FIFO or a device (a link to /dev/null) takes the
// stamp as it is.
bool cut_to_length(int log, size_t length) {
#ifdef _WIN32
  return _chsize(log, static_cast<long>(length)) == 0;
#else
  struct stat info;
  if (fstat(log, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) return true;
  int retries = 0;
  for (;;) {
    const int result = ftruncate(log, static_cast<off_t>(length));
    if (!interrupted(result, &retries)) return result == 0;
  }
#endif
}

// Linux and the BSDs have released the descriptor when close is
// interrupted; closing it again could close another file.
bool close_log(int log) {
  return close(log) == 0 || errno == EINTR;
}

// After a Small countdown the cursor stands at the start of its last line;
// erasing that line first lets the message read alone. The erase acts on the
// terminal only, so a redirected standard output gets the message alone.
void report_write_failure() {
  erase_line_end();
  write_output_string(kWriteFailure);
}

}  // namespace

void make_date_stamp(int day, int month, int year, char* stamp, size_t size) {
  snprintf(stamp, size, "%02d%02d%02d", day, month, year - 1900);
}

int check_run_log(const char* stamp) {
  const int log = open_log_for_reading();
  if (log < 0) return 1;
  // Only the first line counts, and of it only the stamp's length. A
  // directory opens on some systems but gives no line, which counts as empty.
  char line[kDateStampSize];
  read_first_line(log, line, sizeof line);
  close(log);
  const size_t stamp_length = strlen(stamp);
  if (strlen(line) < stamp_length || memcmp(line, stamp, stamp_length) != 0) return 1;

  write_output_string(kQuestion);
  fflush(stdout);
  for (int poll = 0; poll < kQuestionPolls; ++poll) {
    if (key_waiting()) {
      const unsigned char code = static_cast<unsigned char>(read_key());
      if (code == 'y' || code == 'Y') return 1;
      if (code == 'n' || code == 'N') return 0;
    }
    sleep_seconds(1);
  }
  return 0;
}

void write_run_log(const char* stamp) {
  const int log = open_log_for_writing();
  if (log < 0) {
    report_write_failure();
    return;
  }
  // A terminal is no place for the stamp: it would appear on the screen, and
  // a background job would be stopped by the write under "stty tostop".
  if (isatty(log)) {
    close(log);
    report_write_failure();
    return;
  }
  const size_t length = strlen(stamp);
  bool written = write_whole(log, stamp, length) && cut_to_length(log, length);
  if (!close_log(log)) written = false;
  if (!written) report_write_failure();
}
