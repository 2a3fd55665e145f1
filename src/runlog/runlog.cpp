#include "runlog/runlog.h"

#include <stdio.h>
#include <string.h>

#include "console/console.h"

namespace {

constexpr int kQuestionPolls = 5;

const char kQuestion[] =
    "Kesp has run today already.  Run again?\n"
    "    Press 'y' for yes, 'n' for no\n"
    " (Defaults to 'no' in five seconds)\n";

const char kWriteFailure[] = "error writing log file\n";

}  // namespace

void make_date_stamp(int day, int month, int year, char* stamp, size_t size) {
  snprintf(stamp, size, "%02d%02d%02d", day, month, year - 1900);
}

int check_run_log(const char* stamp) {
  FILE* log = fopen(kLogFileName, "r");
  if (log == nullptr) return 1;
  // Only the first line counts, and of it only the stamp's length. A
  // directory opens on some systems but gives no line, which counts as empty.
  char line[kDateStampSize] = "";
  if (fgets(line, sizeof line, log) == nullptr) line[0] = '\0';
  fclose(log);
  const size_t stamp_length = strlen(stamp);
  if (strlen(line) < stamp_length || memcmp(line, stamp, stamp_length) != 0) return 1;

  fputs(kQuestion, stdout);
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
  FILE* log = fopen(kLogFileName, "w");
  if (log == nullptr) {
    fputs(kWriteFailure, stdout);
    return;
  }
  const size_t length = strlen(stamp);
  bool written = fwrite(stamp, 1, length, log) == length;
  // The data reaches the file only at the close, so a full disk shows here.
  if (fclose(log) != 0) written = false;
  if (!written) fputs(kWriteFailure, stdout);
}
