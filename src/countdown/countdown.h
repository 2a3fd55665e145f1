// The wait itself: counts down once a second, shows the remaining time and
// ends early on Escape.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum DisplayMode { FullScreen = 1, Small = 2 };

// Room for the longest time text, 4294967295 seconds as "1193046:28:15".
constexpr size_t kTimeTextSize = 16;

// Gives 0 when the count ran out (a duration of 0 included) and 1 when Escape
// ended it. Any mode other than FullScreen is shown as Small. The caption is
// written as data, whatever its length and content.
int run_countdown(uint32_t duration, const char* caption, DisplayMode mode);

// The remaining count as "%02u:%02u:%02u" of hours, minutes and seconds;
// hours take as many digits as they need.
void format_time_text(uint32_t remaining, char* text, size_t size);

// Paces the countdown on the running clock so that drawing and key tests
// do not add to the wait: each second is due exactly one second after the
// one before. The running clock stands still while kesp is stopped, so a
// stop that kesp caught (Ctrl+Z) moves the schedule on by its length,
// wherever it came: in the wait, while drawing or while looking for a key.
struct Pacer {
  int64_t due_ns;  // on running_now_ns()
};

// A wake-up later than this starts a fresh schedule, so that a process that
// was stalled, or stopped without notice (SIGSTOP), neither replays the
// missed seconds in a burst nor counts them as waited.
constexpr int64_t kPacerLateToleranceNs = 100000000;  // 0.1 s

void pacer_start(Pacer* pacer);
void pacer_wait_second(Pacer* pacer);
