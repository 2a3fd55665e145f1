// The waits and the keys on Windows, and the reader thread that takes in the
// console's input records.
//
// The events are taken in the moment they arrive, also during every wait
// (the countdown's second, the question's poll), so that an Escape and the
// key typed just after it stay two keys, and the grace that tells a lone
// Escape from a sequence runs in real time. The console has no read that
// returns at once when nothing is there (what a count or a peek has shown,
// another process on the same console may take first), so the one read,
// ReadConsoleInputW, is made on a thread of its own, started at the first
// wait (change_console), which takes in what was typed ahead before the wait
// goes on; the main thread's waits wait for the reader's news, each up to
// its deadline and never longer. A read that fails is tried again a moment
// later; key input never closes for good. At the end the reader is woken
// with a record of kesp's own and ended, so that no read of kesp's outlives
// it and takes what comes next. The records become key codes in
// key_records_windows.cpp.

#include "console/console.h"
#include "console/console_windows.h"

namespace {

constexpr DWORD kRecordsPerRead = 16;
// The pause after a read of the console input that failed, before the next.
constexpr DWORD kReadRetryMs = 100;
// The reader thread's stack, reserved: it holds one read's records.
constexpr SIZE_T kReaderStackBytes = 64 * 1024;
// How long the first wait waits for the reader to take in what was typed
// ahead, at the most.
constexpr DWORD kTypeAheadMs = 500;
// At the end, how long to wait for the woken reader each time, and how many
// times to wake it: another reader of the console may take a wake record.
constexpr DWORD kReaderEndMs = 100;
constexpr int kReaderWakes = 20;

bool reader_running() {
  return InterlockedCompareExchange(&g_console.reader_running, 0, 0) != 0;
}

// Keys are read while the quiet mode is in force; once the mode is back, what
// is typed is the next program's.
bool input_usable() {
  return g_console.input != INVALID_HANDLE_VALUE && console_state() == kQuiet;
}

// The reader thread: waits in ReadConsoleInputW, which returns only once it
// has records, and feeds them in with the time they came. An Escape among
// them is told to the other kesps of the console the moment it arrives, so
// that it reaches those that wait then, and no kesp that starts later, also
// when this kesp's wait runs out before its next key test. It stops once
// told to, at the end; what is typed from then on is the next program's.
DWORD WINAPI read_console_input(void* /*unused*/) {
  while (InterlockedCompareExchange(&g_console.reader_stop, 0, 0) == 0) {
    INPUT_RECORD records[kRecordsPerRead];
    DWORD got = 0;
    if (ReadConsoleInputW(g_console.input, records, kRecordsPerRead, &got) == 0) {
      Sleep(kReadRetryMs);
      continue;
    }
    const int64_t now = monotonic_now_ns();
    EnterCriticalSection(&g_console.keys_lock);
    bool escape = false;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) {
        InterlockedExchange(&g_console.resized, 1);
      }
      const int before = key_queue_escapes(&g_console.keys.keys.queue);
      key_records_feed(&g_console.keys, records[i], now);
      escape = escape || key_queue_escapes(&g_console.keys.keys.queue) > before;
    }
    LeaveCriticalSection(&g_console.keys_lock);
    SetEvent(g_console.keys_arrived);
    if (escape) tell_others_escape(&g_console.lock);
  }
  return 0;
}

// Milliseconds from now_ns until wake_ns, rounded up so that a loop of
// waits never spins; INFINITE - 1 at the most.
DWORD timeout_until(int64_t wake_ns, int64_t now_ns) {
  if (wake_ns <= now_ns) return 0;
  const int64_t left = wake_ns - now_ns;
  const int64_t milliseconds = left / kNsPerMs >= INFINITE ? INFINITE : (left - 1) / kNsPerMs + 1;
  return milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
}

// Takes what is pending as it stands if its grace has run out, with
// keys_lock held. True when that made an Escape: a lone Escape character
// (virtual key 0) that nothing followed, which the reader took in as
// pending and so did not tell; the caller tells it once the lock is left.
bool settle_pending() {
  const int before = key_queue_escapes(&g_console.keys.keys.queue);
  key_input_quiet(&g_console.keys.keys, monotonic_now_ns());
  return key_queue_escapes(&g_console.keys.keys.queue) > before;
}

// Settles what is pending, and gives when the next wait is to end at the
// latest: the deadline, or sooner the end of a pending Escape's or
// sequence's grace.
int64_t settle_keys(int64_t deadline) {
  EnterCriticalSection(&g_console.keys_lock);
  const bool settled = settle_pending();
  const int64_t grace_ends = key_input_grace_ends_ns(&g_console.keys.keys);
  LeaveCriticalSection(&g_console.keys_lock);
  if (settled) tell_others_escape(&g_console.lock);
  return grace_ends != 0 && grace_ends < deadline ? grace_ends : deadline;
}

// Waits for the reader's news until wake_ns at the latest. Gives false, at
// once, when there is no reader to wait for or the wait failed.
bool wait_for_keys(int64_t wake_ns) {
  if (!input_usable() || !reader_running()) return false;
  const DWORD timeout = timeout_until(wake_ns, monotonic_now_ns());
  return WaitForSingleObject(g_console.keys_arrived, timeout) != WAIT_FAILED;
}

// Waits once, up to the deadline at the most, for keys, else in a plain
// sleep. A pending Escape or sequence cuts the wait short at the end of its
// grace. Returns early when keys arrive; the callers loop.
void wait_once(int64_t deadline) {
  const int64_t wake = settle_keys(deadline);
  if (!wait_for_keys(wake)) Sleep(timeout_until(wake, monotonic_now_ns()));
}

// A guest tries again to take the console, and a reader that could not be
// started is tried again, at every wait. What was typed ahead is taken in
// before the first wait goes on, so that the first key test sees it.
void note_waiting() {
  const LONG state = console_state();
  if (g_console.input == INVALID_HANDLE_VALUE || !(state == kGuest || state == kQuiet) ||
      reader_running()) {
    return;
  }
  change_console(kWaiting);
  if (reader_running() && WaitForSingleObject(g_console.input, 0) == WAIT_OBJECT_0) {
    WaitForSingleObject(g_console.keys_arrived, kTypeAheadMs);
  }
}

}  // namespace

// Taken by every key test and wait, with a console or without.
void start_input() {
  InitializeCriticalSection(&g_console.keys_lock);
  key_records_reset(&g_console.keys);
  g_console.input = open_console("CONIN$");
  if (g_console.input == INVALID_HANDLE_VALUE) return;
  g_console.keys_arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD mode;
  if (g_console.keys_arrived == nullptr || GetConsoleMode(g_console.input, &mode) == 0) {
    CloseHandle(g_console.input);
    g_console.input = INVALID_HANDLE_VALUE;
  }
}

bool start_reader() {
  g_console.reader = CreateThread(nullptr, kReaderStackBytes, read_console_input, nullptr,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (g_console.reader == nullptr) return false;
  InterlockedExchange(&g_console.reader_running, 1);
  return true;
}

// The reader is woken from its read with a focus event, which no key
// decodes, written as often as another reader of the console may take one
// first, and waited for. What it left is flushed by the caller.
void end_reader() {
  if (g_console.reader == nullptr) return;
  InterlockedExchange(&g_console.reader_running, 0);
  InterlockedExchange(&g_console.reader_stop, 1);
  INPUT_RECORD wake = {};
  wake.EventType = FOCUS_EVENT;
  wake.Event.FocusEvent.bSetFocus = TRUE;
  for (int attempt = 0; attempt < kReaderWakes; ++attempt) {
    DWORD written = 0;
    WriteConsoleInputW(g_console.input, &wake, 1, &written);
    if (WaitForSingleObject(g_console.reader, kReaderEndMs) != WAIT_TIMEOUT) break;
  }
  CloseHandle(g_console.reader);
  g_console.reader = nullptr;
}

int screen_resized() {
  return InterlockedExchange(&g_console.resized, 0);
}

// An Escape that the holder of the console took in is every waiting kesp's:
// each takes it at its next key test.
int key_waiting() {
  note_waiting();
  EnterCriticalSection(&g_console.keys_lock);
  if (take_told_escape(&g_console.lock)) {
    const int escape = kEscape;
    key_queue_push_codes(&g_console.keys.keys.queue, &escape, 1);
  }
  const bool settled = settle_pending();
  const int waiting = key_queue_waiting(&g_console.keys.keys.queue);
  LeaveCriticalSection(&g_console.keys_lock);
  if (settled) tell_others_escape(&g_console.lock);
  return waiting;
}

int read_key() {
  note_waiting();
  for (;;) {
    EnterCriticalSection(&g_console.keys_lock);
    key_input_quiet(&g_console.keys.keys, monotonic_now_ns());
    const int code = key_queue_take(&g_console.keys.keys.queue);
    LeaveCriticalSection(&g_console.keys_lock);
    if (code >= 0) return code;
    if (!wait_for_keys(settle_keys(INT64_MAX))) return kKeyReadFailed;
  }
}

void sleep_seconds(int seconds) {
  if (seconds <= 0) return;
  sleep_until_ns(monotonic_now_ns() + static_cast<int64_t>(seconds) * kNsPerSecond);
}

// The time still to go is worked out again from the clock after every
// wake-up.
void sleep_until_ns(int64_t deadline) {
  note_waiting();
  while (monotonic_now_ns() < deadline) wait_once(deadline);
}
