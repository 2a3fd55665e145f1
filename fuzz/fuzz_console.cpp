/*
 * Stands in for the console and clock with one shared state record and a simulated time that moves
 * only when a sleep is requested. Sleeps are counted, and that count decides when the key
 * functions stop following the scripted keys and give Escape. Written text stays in stdout's
 * buffer until a later operation flushes it and notifies the observer.
 */
#include "fuzz_console.h"

#include <stdio.h>

namespace {

FuzzConsole g_console;
FuzzConsoleObserver g_observer = nullptr;
int64_t g_now_ns = 0;

void observe(FuzzOperation operation, int column = 0, int row = 0) {
  fflush(stdout);
  if (g_observer != nullptr) g_observer(operation, column, row);
}

bool escape_forced() {
  return g_console.sleeps >= kFuzzMaxSleeps;
}

}  // namespace

FuzzConsole& fuzz_console() {
  return g_console;
}

// The key array is borrowed, so it must outlive the run; the observer stays registered across
// resets.
void fuzz_console_reset(const LocalDate& date, int date_known, unsigned key_pattern,
                        const int* keys, size_t key_count) {
  g_console = FuzzConsole();
  g_console.date = date;
  g_console.date_known = date_known;
  g_console.key_pattern = key_pattern;
  g_console.keys = keys;
  g_console.key_count = key_count;
  g_now_ns = 0;
}

void fuzz_console_observe(FuzzConsoleObserver observer) {
  g_observer = observer;
}

void console_start() {}
void console_restore() {}

void clear_screen() {
  observe(FuzzClear);
}

void write_output(const char* bytes, size_t length) {
  fwrite(bytes, 1, length, stdout);
}

void move_cursor(int column, int row) {
  observe(FuzzMove, column, row);
}

void erase_line_end() {
  observe(FuzzEraseLineEnd);
}

int screen_resized() {
  return 0;
}

int key_waiting() {
  observe(FuzzKeyWaiting);
  if (escape_forced()) return 1;
  // The poll counts even when no keys are left, but not once Escape is forced.
  const int poll = g_console.key_polls++;
  if (g_console.keys_read >= g_console.key_count) return 0;
  // With pattern 5, polls 0, 2, 8 and 10 find a key, while poll 1 does not.
  return (g_console.key_pattern >> (poll % 8)) & 1u;
}

// Called only after key_waiting said yes, as every caller does; a call
// without a key waiting gives -1, as a terminal that cannot be read would.
int read_key() {
  observe(FuzzReadKey);
  int code = -1;
  if (escape_forced()) {
    code = 27;
  } else if (g_console.keys_read < g_console.key_count) {
    code = g_console.keys[g_console.keys_read++];
  }
  // Tests the code, not the branch, so a scripted 27 counts too.
  if (code == 27) ++g_console.escapes_given;
  return code;
}

void sleep_seconds(int seconds) {
  ++g_console.sleeps;
  if (seconds > 0) g_now_ns += static_cast<int64_t>(seconds) * 1000000000;
  observe(FuzzSleepSeconds);
}

int read_local_date(LocalDate* date) {
  if (!g_console.date_known) return 0;
  *date = g_console.date;
  return 1;
}

int64_t monotonic_now_ns() {
  observe(FuzzNow);
  return g_now_ns;
}

int64_t running_now_ns() {
  return monotonic_now_ns();
}

void sleep_until_ns(int64_t deadline) {
  ++g_console.sleeps;
  // A deadline already past leaves the time alone, so it never runs backwards.
  if (deadline > g_now_ns) g_now_ns = deadline;
  observe(FuzzSleepUntil);
}
