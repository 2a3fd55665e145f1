#include "app/run_sequence.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "args/args.h"
#include "console/console.h"
#include "text/utf.h"
#include "countdown/countdown.h"
#include "runlog/runlog.h"

namespace {

const char kBannerLine[] = "KESP   Countdown Hold Utility   v1.0.0.0";

const char kUsageAfterBanner[] =
    "\n"
    "Usage: KESP [-]hours:minutes:seconds | seconds  [day] [\"string\"]\n"
    "\n"
    "    KESP 10:00:00 will hold for 10 hours\n"
    "    KESP 00:10:00 will hold for 10 minutes\n"
    "    KESP 00:00:10 will hold for 10 seconds\n"
    "    No colon: seconds assumed\n"
    "    Prepending a minus to time will run it in small mode\n"
    "    Optional string will be printed on countdown screen\n"
    "    Optional string must be in quotes\n"
    "\n"
    "KESP 00:10:10 SAT\n"
    "    Will hold for 10 minutes and 10 seconds on a Saturday only\n"
    "KESP 300 wed \"This Is A Test\"\n"
    "    Will hold for 5 minutes on a Wednesday only\n"
    "    and print This Is A Test above the countdown\n";

// Where to cut a text that goes on beyond limit bytes: before the character
// that would be split, when everything up to it and that character itself
// are valid UTF-8; at limit for any other bytes.
size_t caption_cut(const char* text, size_t limit) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t at = 0;
  while (at < limit) {
    const size_t length = utf8_character_length(bytes + at);
    if (length == 0) return limit;
    if (at + length > limit) return at;
    at += length;
  }
  return limit;
}

// A caption longer than the buffer keeps at most kCaptionSize - 1 bytes and
// is cut between characters where it is UTF-8, so that the terminal and a
// redirected file never get half of one.
void copy_caption(char* caption, const char* text) {
  const size_t limit = kCaptionSize - 1;
  size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  if (length == limit && text[limit] != '\0') length = caption_cut(text, limit);
  memcpy(caption, text, length);
  caption[length] = '\0';
}

uint32_t duration_from_text(const char* text) {
  const int32_t seconds =
      strchr(text, ':') != nullptr ? parse_duration(text) : parse_plain_number(text);
  // A negative plain number counts as 2^32 minus its magnitude.
  return static_cast<uint32_t>(seconds);
}

}  // namespace

void print_banner() {
  write_output_string("\n");
  write_output_string(kBannerLine);
  write_output_string("\n");
}

void print_usage() {
  print_banner();
  write_output_string(kUsageAfterBanner);
  // The ordinary exit path delivers what standard output still holds and
  // puts the terminal modes back.
  exit(1);
}

int run_sequence(int argc, const char* const* argv) {
  int exit_status = 1;
  int may_wait = 1;
  DisplayMode mode = FullScreen;

  if (argc < 2) print_usage();

  char caption[kCaptionSize] = "";

  // The date is read once: a run that passes midnight keeps the day it
  // started on. When the system cannot tell the date, no weekday is today's
  // and there is no stamp to log.
  LocalDate today;
  const bool date_known = read_local_date(&today) != 0;
  if (!date_known) today.weekday = -1;
  char stamp[kDateStampSize] = "";
  if (date_known) make_date_stamp(today.day, today.month, today.year, stamp, sizeof stamp);

  if (argc >= 3) {
    const int weekday = parse_weekday(argv[2]);
    if (weekday == -1) {
      copy_caption(caption, argv[2]);
    } else if (weekday == today.weekday) {
      may_wait = check_run_log(stamp);
    } else {
      write_output_string("Not today\n");
      may_wait = 0;
    }
  }

  if (may_wait) {
    if (argc == 4) copy_caption(caption, argv[3]);
    // Only the very first character selects the small mode; a second minus
    // belongs to the number.
    const char* duration_text = argv[1];
    if (duration_text[0] == '-') {
      mode = Small;
      ++duration_text;
    }
    const uint32_t duration = duration_from_text(duration_text);
    if (duration == 0) print_usage();
    exit_status = run_countdown(duration, caption, mode);
    if (date_known) write_run_log(stamp);
  }

  print_banner();
  return exit_status;
}
