#include "runlog/runlog.h"

#include <stdio.h>
#include <string.h>

#include "console/console.h"
#include "runlog/log_file.h"

namespace {

constexpr int kQuestionPolls = 5;

const char kQuestion[] =
    "Kesp has run today already.  Run again?\n"
    "    Press 'y' for yes, 'n' for no\n"
    " (Defaults to 'no' in five seconds)\n";

const char kWriteFailure[] = "error writing log file\n";

// The first line, at most size - 1 bytes with its line end, terminated. A
// read that would wait ends it like the end of the file. A terminal gives
// nothing: keys typed ahead belong to the countdown and the question.
void read_first_line(int log, char* line, size_t size) {
  size_t length = 0;
  if (!log_is_terminal(log)) {
    while (length + 1 < size) {
      const long got = read_log(log, line + length, size - 1 - length);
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
  const int log = open_log_for_reading(kLogFileName);
  if (log < 0) return 1;
  // Only the first line counts, and of it only the stamp's length. A
  // directory opens on some systems but gives no line, which counts as empty.
  char line[kDateStampSize];
  read_first_line(log, line, sizeof line);
  close_log(log);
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
  const size_t length = strlen(stamp);
  // A new log holds the stamp from the moment it has its name; an old one
  // is written over the start and cut to length after. Either way a kill,
  // a full disk or a reader coming in between finds the old stamp or the
  // new one, never an empty log that would let a second run go ahead.
  const LogCreation created = create_log(kLogFileName, stamp, length);
  if (created != kLogExists) {
    if (created == kLogNotCreated) report_write_failure();
    return;
  }
  const int log = open_log_for_writing(kLogFileName);
  if (log < 0) {
    report_write_failure();
    return;
  }
  // A terminal is no place for the stamp: it would appear on the screen, and
  // a background job would be stopped by the write under "stty tostop".
  if (log_is_terminal(log)) {
    close_log(log);
    report_write_failure();
    return;
  }
  bool written = write_log(log, stamp, length) && cut_log(log, length);
  if (!close_log(log)) written = false;
  if (!written) report_write_failure();
}
