// The console on Windows, through the console API.
//
// The console is CONIN$ and CONOUT$, opened once: they name the console the
// process is attached to even when standard input or output is redirected,
// so the screen and the keys stay with the person at the console while text
// goes wherever standard output points. Without a console (a detached
// process, a service) the screen operations do nothing and no key is ever
// waiting.
//
// Calls made on the console:
//   clear        FillConsoleOutputCharacterA and FillConsoleOutputAttribute
//                over the rows of the visible window, with the attributes in
//                force at start; then SetConsoleCursorPosition to its
//                top-left cell
//   cursor move  SetConsoleCursorPosition, relative to the visible window
//   erase        FillConsoleOutputCharacterA and FillConsoleOutputAttribute
//                from the cursor to the end of its row
//   keys         ReadConsoleInputW, on a reader thread of kesp's own;
//                WriteConsoleInputW of a focus event to wake it at the end
//   text         WriteConsoleW, when standard output is the console
//
// Input mode: ENABLE_ECHO_INPUT and ENABLE_LINE_INPUT are cleared, so typed
// keys never show, and so is ENABLE_VIRTUAL_TERMINAL_INPUT, which a parent
// may have left on, so that keys come as key events; ENABLE_PROCESSED_INPUT
// is set, also when a parent cleared it, so Ctrl+C and Ctrl+Break are no
// keys but end the process; ENABLE_WINDOW_INPUT is set, so that a change of
// the buffer's size is told. The mode found is put back at exit and, through
// a console control handler, when Ctrl+C, Ctrl+Break or closing the console
// ends the process. For Ctrl+C and Ctrl+Break the handler then ends the
// process itself with STATUS_CONTROL_C_EXIT, as Windows' default handling
// does; closing the console it leaves to the default handling. The system
// runs that handler on a thread of its own, so the mode is saved, the quiet
// one set and the found one put back only under one lock, and the state
// they share only moves forward: once the mode has been put back, by the
// handler or at exit, the quiet mode is never set again.
// Once kesp has begun to wait, what is typed is its own: the reader is woken
// with a record of kesp's own and ended, so that no read of kesp's outlives
// it and takes what comes next, and what kesp did not use is discarded with
// FlushConsoleInputBuffer once the mode is back.
//
// One console, one owner: kesp takes the console only while no other kesp
// holds it (start /b kesp beside another, kesp | kesp). The holder writes its
// process id and start time into a named record of the console's window
// from the take until it has given the mode back; another kesp that finds
// there a kesp that still runs is a guest, which changes no mode, reads no
// key, and neither clears the screen, moves the cursor nor erases, and looks
// again at each wait. So the second never saves the first's quiet mode as
// the one to give back. A record that names a process that has ended, or a
// name that another program holds as some other object, keeps no kesp a
// guest. A console without a window cannot be told apart from another, and
// is then not locked.
//
//   state      on                          to         done
//   untouched  start with a console input  guest      nothing
//   guest      a wait, the console free    quiet      lock, save, set quiet
//   guest      exit or Ctrl+C              given back nothing
//   quiet      exit or Ctrl+C              given back put back, end the
//                                                     reader, flush, unlock
//
// Keys: the events are taken in the moment they arrive, also during every
// wait (the countdown's second, the question's poll), so that an Escape and
// the key typed just after it stay two keys, and the grace
// that tells a lone Escape from a sequence runs in real time. The console
// has no read that returns at once when nothing is there (what a count or a
// peek has shown, another process on the same console may take first), so
// the one read is made on a thread of its own, started at the first wait,
// which takes in what was typed ahead before the wait goes on: the reader
// waits in ReadConsoleInputW and decodes what it gets, and the main
// thread's waits wait for the reader's news, each up to its deadline and
// never longer. A buffer-size event the reader sees is told by
// screen_resized. A read that fails is tried again a moment later; key
// input never closes for good. The decoding and the queue are in
// console_input_windows.cpp.
//
// Text: kesp's texts are UTF-8. The console is given them as UTF-16 through
// WriteConsoleW, so that every character shows whatever the console's code
// pages are; those are never changed. A character cut in two between two
// writes is put together again; one left incomplete becomes U+FFFD before
// the cursor moves. A file or pipe gets the UTF-8 bytes as they are.
//
// Key codes are those of key_codes.h, the same as on POSIX terminals. Any
// key without a character and without a code there, and Alt with any other
// character than a letter, gives kTwoCodeKey and kUnknownKeyCode.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "console/console.h"
#include "console/console_input_windows.h"
#include "text/utf.h"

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

HANDLE g_input = INVALID_HANDLE_VALUE;
HANDLE g_output = INVALID_HANDLE_VALUE;
WORD g_start_attributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
DWORD g_saved_input_mode = 0;

// Where the console input mode stands; it only ever moves forward (the table
// above). Changed by the main thread and by the console control handler's
// thread, each time with g_mode_lock held, so that a Ctrl+C during the take
// waits for the take to end and then undoes it, and a take that comes after
// the restore sets nothing.
enum InputModeState : LONG {
  kModeUntouched,  // no console input, or console_start has not run yet
  kModeGuest,      // nothing saved or changed: the console is another's
  kModeQuiet,      // the found mode saved, the quiet mode set
  kModeGivenBack   // the found mode put back for good
};
volatile LONG g_mode_state = kModeUntouched;
CRITICAL_SECTION g_mode_lock;
// The console's lock: a word in shared memory under a name of the console's
// window, naming the kesp that holds it (lock_record_of). Any program may
// hold such a name as some other kind of object, so there are a few names,
// and a kesp is a guest while a kesp that still runs holds any of them.
// The records of every name that could be opened, and the index of the one
// this kesp holds (-1 for none), are touched only with g_mode_lock held.
constexpr int kLockNames = 4;
constexpr DWORD kLockRecordBytes = 4096;
HANDLE g_lock_mappings[kLockNames] = {};
volatile LONG64* g_lock_records[kLockNames] = {};
int g_held_lock = -1;
LONG64 g_own_lock_record = 0;

// Set once kesp has begun to wait on the console: from then on what is typed
// belongs to kesp, and what it did not use is discarded when it ends instead
// of going to the next program.
volatile LONG g_took_input = 0;

// The keys, fed by the reader thread and handed out by the main thread, each
// with g_keys_lock held. g_keys_arrived is set each time the reader has fed
// records in.
ConsoleInput g_keys;
CRITICAL_SECTION g_keys_lock;
HANDLE g_keys_arrived = nullptr;
// The reader thread, once started; it stops once g_reader_stop is set. It is
// started and ended only with g_mode_lock held, so that a restore on the
// console control handler's thread either comes first, and no reader starts
// after it, or finds the reader to end. g_reader_running tells the waits,
// without the lock, whether there is a reader to wait for.
HANDLE g_reader = nullptr;
volatile LONG g_reader_running = 0;
volatile LONG g_reader_stop = 0;
// Set by the reader when the console's buffer changed size, taken by
// screen_resized.
volatile LONG g_resized = 0;

// Standard output's console when standard output is one, else
// INVALID_HANDLE_VALUE.
HANDLE g_text_console = INVALID_HANDLE_VALUE;
Utf8Decoder g_text_decoder;
WCHAR g_text_units[256];
DWORD g_text_used = 0;

LONG mode_state() {
  return InterlockedCompareExchange(&g_mode_state, kModeUntouched, kModeUntouched);
}

// Keys are read while the quiet mode is in force; once the mode is back, what
// is typed is the next program's.
bool input_usable() {
  return g_input != INVALID_HANDLE_VALUE && mode_state() == kModeQuiet;
}

// The screen is left alone while another kesp holds the console.
bool window_of(CONSOLE_SCREEN_BUFFER_INFO* info) {
  return g_output != INVALID_HANDLE_VALUE && mode_state() != kModeGuest &&
         GetConsoleScreenBufferInfo(g_output, info) != 0;
}

HANDLE open_console(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

bool is_console(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

// --- Text to the console.

// Failed writes are ignored, as for any other standard output.
void write_text_units() {
  DWORD done = 0;
  for (DWORD at = 0; at < g_text_used; at += done) {
    if (WriteConsoleW(g_text_console, g_text_units + at, g_text_used - at, &done, nullptr) == 0 ||
        done == 0) {
      break;
    }
  }
  g_text_used = 0;
}

// A line end goes out as the C runtime's text mode writes it to a file.
void add_text_character(char32_t character) {
  // Room for a carriage return and a surrogate pair.
  if (g_text_used + 3 > sizeof g_text_units / sizeof g_text_units[0]) write_text_units();
  if (character == '\n') g_text_units[g_text_used++] = L'\r';
  char16_t units[2];
  const size_t count = utf16_encode(character, units);
  for (size_t i = 0; i < count; ++i) g_text_units[g_text_used++] = units[i];
}

// One piece of text, shown at once; the bytes of a character that the piece
// ends in the middle of wait for the next piece.
void write_console_text(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char32_t characters[2];
    const int count =
        utf8_decoder_feed(&g_text_decoder, static_cast<unsigned char>(bytes[i]), characters);
    for (int k = 0; k < count; ++k) add_text_character(characters[k]);
  }
  write_text_units();
}

// The text ends here, before the cursor moves or the process ends: a
// character still incomplete is shown as U+FFFD where it stands.
void finish_console_text() {
  if (g_text_console == INVALID_HANDLE_VALUE) return;
  char32_t replacement;
  if (utf8_decoder_finish(&g_text_decoder, &replacement) == 0) return;
  add_text_character(replacement);
  write_text_units();
}

// --- Keys.

// The reader thread: waits in ReadConsoleInputW, which returns only once it
// has records, and feeds them in with the time they came. It stops once told
// to, at the end; what is typed from then on is the next program's.
DWORD WINAPI read_console_input(void* /*unused*/) {
  while (InterlockedCompareExchange(&g_reader_stop, 0, 0) == 0) {
    INPUT_RECORD records[kRecordsPerRead];
    DWORD got = 0;
    if (ReadConsoleInputW(g_input, records, kRecordsPerRead, &got) == 0) {
      Sleep(kReadRetryMs);
      continue;
    }
    const int64_t now = monotonic_now_ns();
    EnterCriticalSection(&g_keys_lock);
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) InterlockedExchange(&g_resized, 1);
      console_input_record(&g_keys, records[i], now);
    }
    LeaveCriticalSection(&g_keys_lock);
    SetEvent(g_keys_arrived);
  }
  return 0;
}

// Ends the reader: it is woken from its read with a focus event, which no
// key decodes, written as often as another reader of the console may take
// one first, and waited for. What it left is flushed by the caller.
void end_reader() {
  if (g_reader == nullptr) return;
  InterlockedExchange(&g_reader_running, 0);
  InterlockedExchange(&g_reader_stop, 1);
  INPUT_RECORD wake = {};
  wake.EventType = FOCUS_EVENT;
  wake.Event.FocusEvent.bSetFocus = TRUE;
  for (int attempt = 0; attempt < kReaderWakes; ++attempt) {
    DWORD written = 0;
    WriteConsoleInputW(g_input, &wake, 1, &written);
    if (WaitForSingleObject(g_reader, kReaderEndMs) != WAIT_TIMEOUT) break;
  }
  CloseHandle(g_reader);
  g_reader = nullptr;
}

// Milliseconds from now_ns until wake_ns, rounded up so that a loop of
// waits never spins; INFINITE - 1 at the most.
DWORD timeout_until(int64_t wake_ns, int64_t now_ns) {
  if (wake_ns <= now_ns) return 0;
  const int64_t left = wake_ns - now_ns;
  const int64_t milliseconds = left / kNsPerMs >= INFINITE ? INFINITE : (left - 1) / kNsPerMs + 1;
  return milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
}

// Takes what is pending as it stands if its grace has run out, and gives
// when the next wait is to end at the latest: the deadline, or sooner the
// end of a pending Escape's or sequence's grace.
int64_t settle_keys(int64_t deadline) {
  EnterCriticalSection(&g_keys_lock);
  key_input_quiet(&g_keys.keys, monotonic_now_ns());
  const int64_t grace_ends = key_input_grace_ends_ns(&g_keys.keys);
  LeaveCriticalSection(&g_keys_lock);
  return grace_ends != 0 && grace_ends < deadline ? grace_ends : deadline;
}

// Waits for the reader's news until wake_ns at the latest. Gives false, at
// once, when there is no reader to wait for or the wait failed.
bool wait_for_keys(int64_t wake_ns) {
  if (!input_usable() || InterlockedCompareExchange(&g_reader_running, 0, 0) == 0) return false;
  const DWORD timeout = timeout_until(wake_ns, monotonic_now_ns());
  return WaitForSingleObject(g_keys_arrived, timeout) != WAIT_FAILED;
}

// Waits once, up to the deadline at the most, for keys, else in a plain
// sleep. A pending Escape or sequence cuts the wait short at the end of its
// grace. Returns early when keys arrive; the callers loop.
void wait_once(int64_t deadline) {
  const int64_t wake = settle_keys(deadline);
  if (!wait_for_keys(wake)) Sleep(timeout_until(wake, monotonic_now_ns()));
}

// Whether the record of that lock name is open; it is not while the name is
// another kind of object's, or when it could not be made.
bool lock_record_usable(int index) {
  return g_lock_records[index] != nullptr;
}

// Opens, or makes, the record of each lock name that has none yet. A name
// that another kind of object holds (an event, a mutex), or that cannot be
// opened for writing, is no kesp's lock and is passed over; it is tried
// again at the next look, for its holder may have gone.
void open_lock_records(HWND window) {
  for (int index = 0; index < kLockNames; ++index) {
    if (lock_record_usable(index)) continue;
    WCHAR name[64];
    if (index == 0) {
      _snwprintf(name, sizeof name / sizeof name[0], L"Local\\kesp-console-%p", window);
    } else {
      _snwprintf(name, sizeof name / sizeof name[0], L"Local\\kesp-console-%p-%d", window, index);
    }
    name[sizeof name / sizeof name[0] - 1] = 0;
    const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              kLockRecordBytes, name);
    if (mapping == nullptr) continue;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG64));
    if (view == nullptr) {
      CloseHandle(mapping);
      continue;
    }
    g_lock_mappings[index] = mapping;
    g_lock_records[index] = static_cast<volatile LONG64*>(view);
  }
}

LONG64 read_lock_record(int index) {
  return InterlockedCompareExchange64(g_lock_records[index], 0, 0);
}

// A process's id and start time, folded into one word that a single
// compare-and-swap can claim; a process id that comes round again belongs to
// a process with another start time. 0 is the System Idle Process's id,
// never a kesp's, and marks a lock that nobody holds.
LONG64 lock_record_of(DWORD process_id, const FILETIME& started) {
  const DWORD folded = started.dwLowDateTime ^ started.dwHighDateTime;
  return static_cast<LONG64>((static_cast<ULONG64>(process_id) << 32) | folded);
}

LONG64 own_lock_record() {
  FILETIME started, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &started, &ended, &kernel, &user);
  return lock_record_of(GetCurrentProcessId(), started);
}

// Whether the record names a process that still runs: one that has ended,
// or whose id now belongs to another, holds nothing. A process that cannot
// be looked at is taken to run, so that a kesp that another user started on
// this console is not robbed of it.
bool lock_holder_runs(LONG64 record) {
  const DWORD process_id = static_cast<DWORD>(static_cast<ULONG64>(record) >> 32);
  if (process_id == 0) return false;
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  FILETIME started, ended, kernel, user;
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                    GetProcessTimes(process, &started, &ended, &kernel, &user) != 0 &&
                    lock_record_of(process_id, started) == record;
  CloseHandle(process);
  return runs;
}

// Whether a kesp that still runs holds a lock name other than the one this
// kesp holds.
bool another_holder_runs() {
  for (int index = 0; index < kLockNames; ++index) {
    if (index == g_held_lock || !lock_record_usable(index)) continue;
    const LONG64 record = read_lock_record(index);
    if (record != 0 && lock_holder_runs(record)) return true;
  }
  return false;
}

void unlock_console() {
  if (g_held_lock >= 0) {
    InterlockedCompareExchange64(g_lock_records[g_held_lock], 0, g_own_lock_record);
    g_held_lock = -1;
  }
  for (int index = 0; index < kLockNames; ++index) {
    if (!lock_record_usable(index)) continue;
    UnmapViewOfFile(const_cast<LONG64*>(g_lock_records[index]));
    CloseHandle(g_lock_mappings[index]);
    g_lock_records[index] = nullptr;
    g_lock_mappings[index] = nullptr;
  }
}

// Marks the console as held by this kesp; false while another kesp that
// still runs holds it. The claim comes first and the look at the other names
// after it, so that of two kesps that claim two names at once at least one
// sees the other and backs off; both may, and then try again at their next
// wait. A console without a window is not told apart from others, and one
// whose every lock name is held by something that is no kesp cannot be
// locked; either is taken unlocked.
bool lock_console() {
  const HWND window = GetConsoleWindow();
  if (window == nullptr) return true;
  open_lock_records(window);
  if (another_holder_runs()) return false;
  int first = 0;
  while (first < kLockNames && !lock_record_usable(first)) ++first;
  if (first == kLockNames) return true;
  // What stands there names nobody, or a kesp that has ended without
  // giving the lock back (ended by TerminateProcess).
  const LONG64 found = read_lock_record(first);
  if (InterlockedCompareExchange64(g_lock_records[first], g_own_lock_record, found) != found) {
    return false;
  }
  g_held_lock = first;
  open_lock_records(window);
  if (another_holder_runs()) {
    unlock_console();
    return false;
  }
  return true;
}

// A guest takes the console once no other kesp holds it: it saves the mode
// found then, the holder's own having been put back, and sets the quiet one;
// never after the found mode has been put back.
void take_console_input() {
  if (g_input == INVALID_HANDLE_VALUE || mode_state() != kModeGuest) return;
  EnterCriticalSection(&g_mode_lock);
  if (mode_state() == kModeGuest && lock_console()) {
    const DWORD cleared = ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;
    if (GetConsoleMode(g_input, &g_saved_input_mode) != 0 &&
        SetConsoleMode(g_input, (g_saved_input_mode & ~cleared) | ENABLE_PROCESSED_INPUT |
                                    ENABLE_WINDOW_INPUT) != 0) {
      InterlockedExchange(&g_mode_state, kModeQuiet);
    } else {
      unlock_console();
    }
  }
  LeaveCriticalSection(&g_mode_lock);
}

// The reader starts at the first wait, not before: until kesp waits, what
// is typed is left for the next program. What was typed ahead is taken in
// before the wait goes on, so that the first key test sees it. A reader
// that could not be started is tried again at the next wait, and a guest
// tries again to take the console.
void note_waiting() {
  take_console_input();
  if (!input_usable() || InterlockedCompareExchange(&g_reader_running, 0, 0) != 0) return;
  EnterCriticalSection(&g_mode_lock);
  bool started = false;
  if (mode_state() == kModeQuiet && g_reader == nullptr) {
    InterlockedExchange(&g_took_input, 1);
    g_reader = CreateThread(nullptr, kReaderStackBytes, read_console_input, nullptr,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    started = g_reader != nullptr;
    if (started) InterlockedExchange(&g_reader_running, 1);
  }
  LeaveCriticalSection(&g_mode_lock);
  if (started && WaitForSingleObject(g_input, 0) == WAIT_OBJECT_0) {
    WaitForSingleObject(g_keys_arrived, kTypeAheadMs);
  }
}

BOOL WINAPI on_console_control(DWORD event) {
  console_restore();
  // The status that Windows' own handling gives, on every host: a Wine
  // console's ends the process with 0, which a script takes for a full
  // wait.
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(STATUS_CONTROL_C_EXIT);
  // Closing the console, logging off, shutting down: the system's default
  // handling ends the process.
  return FALSE;
}

}  // namespace

void write_output(const char* bytes, size_t length) {
  if (g_text_console != INVALID_HANDLE_VALUE) {
    write_console_text(bytes, length);
  } else {
    fwrite(bytes, 1, length, stdout);
  }
}

void console_start() {
  // Taken by every key test and wait, with a console or without.
  InitializeCriticalSection(&g_keys_lock);
  const HANDLE standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (is_console(standard_output)) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    utf8_decoder_reset(&g_text_decoder);
    g_text_console = standard_output;
    atexit(finish_console_text);
  }

  g_output = open_console("CONOUT$");
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (window_of(&info)) {
    g_start_attributes = info.wAttributes;
  } else if (g_output != INVALID_HANDLE_VALUE) {
    CloseHandle(g_output);
    g_output = INVALID_HANDLE_VALUE;
  }

  console_input_reset(&g_keys);
  g_input = open_console("CONIN$");
  if (g_input == INVALID_HANDLE_VALUE) return;
  g_keys_arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD mode;
  if (g_keys_arrived == nullptr || GetConsoleMode(g_input, &mode) == 0) {
    CloseHandle(g_input);
    g_input = INVALID_HANDLE_VALUE;
    return;
  }
  InitializeCriticalSection(&g_mode_lock);
  g_own_lock_record = own_lock_record();
  InterlockedExchange(&g_mode_state, kModeGuest);
  atexit(console_restore);
  // Registered outside g_mode_lock: the system may run the handler with its
  // own lock on the handler list held, which this call takes too.
  SetConsoleCtrlHandler(on_console_control, TRUE);
  take_console_input();
  // A console host that reads its terminal only on demand starts reading
  // now, so that keys typed from the start are taken in without echo.
  WaitForSingleObject(g_input, 0);
}

// Runs at exit on the main thread, or on the console control handler's
// thread when Ctrl+C ends the process; whichever comes first does the work.
// The mode goes back first and the state moves on last, so that the work is
// never skipped; doing it twice would be harmless. The console is unlocked
// only once it is as found, for a guest to find it so. Once it is done the
// lock is never taken again: the process may be ending, and the thread that
// last held the lock may be gone.
void console_restore() {
  const LONG state = mode_state();
  if (state == kModeUntouched || state == kModeGivenBack) return;
  EnterCriticalSection(&g_mode_lock);
  if (mode_state() == kModeQuiet) {
    SetConsoleMode(g_input, g_saved_input_mode);
    end_reader();
    if (g_took_input != 0) FlushConsoleInputBuffer(g_input);
    unlock_console();
  }
  InterlockedExchange(&g_mode_state, kModeGivenBack);
  LeaveCriticalSection(&g_mode_lock);
}

void clear_screen() {
  fflush(stdout);
  finish_console_text();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!window_of(&info)) return;
  const SHORT top = info.srWindow.Top;
  const DWORD rows = static_cast<DWORD>(info.srWindow.Bottom - top + 1);
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * rows;
  const COORD origin = {0, top};
  DWORD done;
  FillConsoleOutputCharacterA(g_output, ' ', cells, origin, &done);
  FillConsoleOutputAttribute(g_output, g_start_attributes, cells, origin, &done);
  const COORD home = {info.srWindow.Left, top};
  SetConsoleCursorPosition(g_output, home);
}

void move_cursor(int column, int row) {
  fflush(stdout);
  finish_console_text();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!window_of(&info)) return;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  const int height = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (column < 1 || row < 1 || column > width || row > height) return;
  const COORD position = {static_cast<SHORT>(info.srWindow.Left + column - 1),
                          static_cast<SHORT>(info.srWindow.Top + row - 1)};
  SetConsoleCursorPosition(g_output, position);
}

void erase_line_end() {
  fflush(stdout);
  finish_console_text();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!window_of(&info)) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
  DWORD done;
  FillConsoleOutputCharacterA(g_output, ' ', cells, info.dwCursorPosition, &done);
  FillConsoleOutputAttribute(g_output, g_start_attributes, cells, info.dwCursorPosition, &done);
}

int screen_resized() {
  return InterlockedExchange(&g_resized, 0);
}

int key_waiting() {
  note_waiting();
  EnterCriticalSection(&g_keys_lock);
  key_input_quiet(&g_keys.keys, monotonic_now_ns());
  const int waiting = key_queue_waiting(&g_keys.keys.queue);
  LeaveCriticalSection(&g_keys_lock);
  return waiting;
}

int read_key() {
  note_waiting();
  for (;;) {
    EnterCriticalSection(&g_keys_lock);
    key_input_quiet(&g_keys.keys, monotonic_now_ns());
    const int code = key_queue_take(&g_keys.keys.queue);
    LeaveCriticalSection(&g_keys_lock);
    if (code >= 0) return code;
    if (!wait_for_keys(settle_keys(INT64_MAX))) return kKeyReadFailed;
  }
}

void sleep_seconds(int seconds) {
  if (seconds <= 0) return;
  sleep_until_ns(monotonic_now_ns() + static_cast<int64_t>(seconds) * kNsPerSecond);
}

int read_local_date(LocalDate* date) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  date->day = now.wDay;
  date->month = now.wMonth;
  date->year = now.wYear;
  date->weekday = now.wDayOfWeek;
  return 1;
}

int64_t monotonic_now_ns() {
  static LARGE_INTEGER frequency = {};
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  // Whole seconds and the rest apart, so that the product never overflows.
  const int64_t ticks = count.QuadPart;
  const int64_t per_second = frequency.QuadPart;
  return ticks / per_second * kNsPerSecond + ticks % per_second * kNsPerSecond / per_second;
}

// Nothing stops a Windows process the way Ctrl+Z stops a POSIX one, so the
// running clock is the monotonic one.
int64_t running_now_ns() {
  return monotonic_now_ns();
}

// The time still to go is worked out again from the clock after every
// wake-up.
void sleep_until_ns(int64_t deadline) {
  note_waiting();
  while (monotonic_now_ns() < deadline) wait_once(deadline);
}
