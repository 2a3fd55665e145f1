#include "countdown/countdown.h"

#include <stdio.h>
#include <string.h>

#include "console/console.h"

namespace {

// Both texts are centred on column 40 whatever the terminal's width. A text
// of 80 bytes or more gives a column of 0 or less, which move_cursor ignores,
// so the text is then written wherever the cursor stands.
int centred_column(size_t length) {
  const size_t half = length / 2;
  if (half >= 40) return 0;
  return 40 - static_cast<int>(half);
}

// A time text shorter than the one before (99:59:59 after 100:00:00) would
// leave a character of the longer one standing: after it, or before it when
// its start moves right (999:59:59 after 1000:00:00). Only in that cycle is
// the row erased first, so every other second sends what it always did. On
// a terminal of fewer than 15 rows both moves are ignored and the erase acts
// where the time text is then written.
void draw_full_screen(const char* caption, size_t caption_length, const char* time_text,
                      bool shorter) {
  const size_t time_length = strlen(time_text);
  move_cursor(centred_column(caption_length), 14);
  write_output(caption, caption_length);
  write_output("\n", 1);
  if (shorter) {
    move_cursor(1, 15);
    erase_line_end();
  }
  move_cursor(centred_column(time_length), 15);
  write_output(time_text, time_length);
  write_output("\n", 1);
}

// One write per line where it fits, so that a terminal never shows half of
// it; a longer caption goes out in pieces. The carriage return of the line
// before left the cursor at its start, so a shorter line first erases what
// the longer one would leave after its end.
void draw_small(const char* caption, size_t caption_length, const char* time_text, bool shorter) {
  static const char kPrefix[] = "Holding for ";
  if (shorter) erase_line_end();
  char line[256];
  const size_t time_length = strlen(time_text);
  const size_t prefix_length = sizeof kPrefix - 1;
  const size_t length = prefix_length + time_length + 1 + caption_length + 1;
  if (length > sizeof line) {
    write_output(kPrefix, prefix_length);
    write_output(time_text, time_length);
    write_output(" ", 1);
    write_output(caption, caption_length);
    write_output("\r", 1);
    return;
  }
  char* end = line;
  memcpy(end, kPrefix, prefix_length);
  end += prefix_length;
  memcpy(end, time_text, time_length);
  end += time_length;
  *end++ = ' ';
  memcpy(end, caption, caption_length);
  end += caption_length;
  *end++ = '\r';
  write_output(line, static_cast<size_t>(end - line));
}

}  // namespace

void format_time_text(uint32_t remaining, char* text, size_t size) {
  const unsigned hours = remaining / 3600u;
  const unsigned minutes = remaining % 3600u / 60u;
  const unsigned seconds = remaining % 60u;
  snprintf(text, size, "%02u:%02u:%02u", hours, minutes, seconds);
}

void pacer_start(Pacer* pacer) {
  pacer->due_ns = running_now_ns();
}

void pacer_wait_second(Pacer* pacer) {
  pacer->due_ns += kNsPerSecond;
  sleep_until_ns(pacer->due_ns);
  const int64_t woke = running_now_ns();
  if (woke - pacer->due_ns > kPacerLateToleranceNs) pacer->due_ns = woke;
}

int run_countdown(uint32_t duration, const char* caption, DisplayMode mode) {
  const bool full_screen = mode == FullScreen;
  const size_t caption_length = strlen(caption);
  int result = 0;
  Pacer pacer;
  pacer_start(&pacer);
  if (full_screen) clear_screen();
  size_t drawn_length = 0;
  for (uint32_t remaining = duration; remaining != 0; --remaining) {
    char time_text[kTimeTextSize];
    format_time_text(remaining, time_text, sizeof time_text);
    const size_t time_length = strlen(time_text);
    const bool shorter = time_length < drawn_length;
    drawn_length = time_length;
    if (full_screen) {
      if (screen_resized()) clear_screen();
      draw_full_screen(caption, caption_length, time_text, shorter);
    } else {
      draw_small(caption, caption_length, time_text, shorter);
    }
    // A file or pipe gets each second as it is drawn, not all at the end.
    fflush(stdout);
    pacer_wait_second(&pacer);
    // One code per second at most: further keys wait for later seconds, and
    // the two codes of a cursor key are compared with Escape one at a time.
    if (key_waiting() && read_key() == kEscape) {
      result = 1;
      break;
    }
  }
  if (full_screen) clear_screen();
  return result;
}
