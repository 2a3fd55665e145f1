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
//   keys         PeekConsoleInputA and ReadConsoleInputA, key-down events only
//
// Input mode: ENABLE_ECHO_INPUT and ENABLE_LINE_INPUT are cleared, so typed
// keys never show; ENABLE_PROCESSED_INPUT is kept, so Ctrl+C and Ctrl+Break
// end the process by the system's default handling. The mode found at start
// is put back at exit.
//
// Second codes of two-code keys are the PC keyboard's scan codes, the same as
// on POSIX terminals: Up 72, Down 80, Left 75, Right 77, Home 71, End 79,
// PgUp 73, PgDn 81, Ins 82, Del 83, F1..F10 59..68, F11 133, F12 134, keypad
// centre 76, Shift+Tab 15, Alt+letter the letter's scan code (Alt+Q 16 ..
// Alt+M 50). Any other key without a character, and Alt with any other
// character, gives 0 and kUnknownKeyCode. No second code is ever 27.

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "console/console.h"
#include "console/key_decoder.h"

namespace {

HANDLE g_input = INVALID_HANDLE_VALUE;
HANDLE g_output = INVALID_HANDLE_VALUE;
WORD g_start_attributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
DWORD g_saved_input_mode = 0;
bool g_input_mode_changed = false;
// Set once the console input cannot be read; no key is waiting from then on.
bool g_input_closed = false;
// The second code of a two-code key, handed out by the next read_key.
int g_second_code = -1;

// The second code of a key that has a virtual key but no character; -1 for
// the keys that are no key press of their own.
int virtual_key_code(WORD virtual_key) {
  switch (virtual_key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return -1;
    case VK_UP:
      return 72;
    case VK_DOWN:
      return 80;
    case VK_LEFT:
      return 75;
    case VK_RIGHT:
      return 77;
    case VK_HOME:
      return 71;
    case VK_END:
      return 79;
    case VK_PRIOR:
      return 73;
    case VK_NEXT:
      return 81;
    case VK_INSERT:
      return 82;
    case VK_DELETE:
      return 83;
    case VK_CLEAR:
      return 76;
    case VK_F11:
      return 133;
    case VK_F12:
      return 134;
    default:
      break;
  }
  if (virtual_key >= VK_F1 && virtual_key <= VK_F10) return 59 + (virtual_key - VK_F1);
  return kUnknownKeyCode;
}

// The codes of one input event: 0 for an event that is no key press, 1 for a
// key with a character, 2 for a two-code key.
int key_codes(const INPUT_RECORD& record, int codes[2]) {
  if (record.EventType != KEY_EVENT) return 0;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  if (!key.bKeyDown) return 0;
  const WORD virtual_key = key.wVirtualKeyCode;
  const DWORD state = key.dwControlKeyState;
  const unsigned char character = static_cast<unsigned char>(key.uChar.AsciiChar);
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  // AltGr arrives as right Alt with left Ctrl and types a character of its
  // own.
  const bool alt_gr = (state & RIGHT_ALT_PRESSED) != 0 && (state & LEFT_CTRL_PRESSED) != 0;
  if (virtual_key == VK_ESCAPE) {
    codes[0] = kEscapeKey;
    return 1;
  }
  if (virtual_key == VK_TAB && (state & SHIFT_PRESSED) != 0) {
    codes[0] = 0;
    codes[1] = 15;
    return 2;
  }
  if (character != 0) {
    if (alt && !alt_gr) {
      codes[0] = 0;
      codes[1] = letter_scan_code(character);
      return 2;
    }
    codes[0] = character;
    return 1;
  }
  const int second = virtual_key_code(virtual_key);
  if (second < 0) return 0;
  codes[0] = 0;
  codes[1] = second;
  return 2;
}

bool input_usable() {
  return g_input != INVALID_HANDLE_VALUE && !g_input_closed;
}

bool window_of(CONSOLE_SCREEN_BUFFER_INFO* info) {
  return g_output != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(g_output, info) != 0;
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

}  // namespace

void console_start() {
  if (is_console(GetStdHandle(STD_OUTPUT_HANDLE))) setvbuf(stdout, nullptr, _IONBF, 0);

  g_output = open_console("CONOUT$");
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (window_of(&info)) {
    g_start_attributes = info.wAttributes;
  } else if (g_output != INVALID_HANDLE_VALUE) {
    CloseHandle(g_output);
    g_output = INVALID_HANDLE_VALUE;
  }

  g_input = open_console("CONIN$");
  if (g_input == INVALID_HANDLE_VALUE) return;
  if (GetConsoleMode(g_input, &g_saved_input_mode) == 0) {
    CloseHandle(g_input);
    g_input = INVALID_HANDLE_VALUE;
    return;
  }
  const DWORD quiet =
      (g_saved_input_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)) |
      ENABLE_PROCESSED_INPUT;
  atexit(console_restore);
  if (SetConsoleMode(g_input, quiet) != 0) g_input_mode_changed = true;
  // A console host that reads its terminal only on demand starts reading
  // now, so that keys typed from the start are taken in without echo.
  WaitForSingleObject(g_input, 0);
}

void console_restore() {
  if (!g_input_mode_changed) return;
  g_input_mode_changed = false;
  SetConsoleMode(g_input, g_saved_input_mode);
}

void clear_screen() {
  fflush(stdout);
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
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!window_of(&info)) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
  DWORD done;
  FillConsoleOutputCharacterA(g_output, ' ', cells, info.dwCursorPosition, &done);
  FillConsoleOutputAttribute(g_output, g_start_attributes, cells, info.dwCursorPosition, &done);
}

// Looks at the events queued on the console without taking a key press:
// events that are no key press (key releases, lone modifiers, mouse, focus,
// resizing) are taken out of the way, a key press is left for read_key.
int key_waiting() {
  if (g_second_code >= 0) return 1;
  if (!input_usable()) return 0;
  // Waiting on the input handle, even for no time, is what makes a console
  // host that reads its terminal only on demand (Wine's, in a Unix terminal)
  // take in the keys typed so far. Its answer may predate those keys, so the
  // queue is counted all the same.
  WaitForSingleObject(g_input, 0);
  for (;;) {
    DWORD queued = 0;
    if (GetNumberOfConsoleInputEvents(g_input, &queued) == 0) {
      g_input_closed = true;
      return 0;
    }
    if (queued == 0) return 0;
    INPUT_RECORD record;
    DWORD got = 0;
    if (PeekConsoleInputA(g_input, &record, 1, &got) == 0) {
      g_input_closed = true;
      return 0;
    }
    if (got == 0) return 0;
    int codes[2];
    if (key_codes(record, codes) > 0) return 1;
    if (ReadConsoleInputA(g_input, &record, 1, &got) == 0) {
      g_input_closed = true;
      return 0;
    }
  }
}

// One event is one key press: a held key's repeat count does not make it
// several.
int read_key() {
  if (g_second_code >= 0) {
    const int code = g_second_code;
    g_second_code = -1;
    return code;
  }
  while (input_usable()) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (ReadConsoleInputA(g_input, &record, 1, &got) == 0) {
      g_input_closed = true;
      break;
    }
    if (got == 0) continue;
    int codes[2];
    const int count = key_codes(record, codes);
    if (count == 0) continue;
    if (count == 2) g_second_code = codes[1];
    return codes[0];
  }
  return -1;
}

void sleep_seconds(int seconds) {
  if (seconds <= 0) return;
  sleep_until_ns(monotonic_now_ns() + static_cast<int64_t>(seconds) * 1000000000);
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
  return ticks / per_second * 1000000000 + ticks % per_second * 1000000000 / per_second;
}

// Sleep may end a little early or late; the time still to go is worked out
// again from the clock each round, and rounded up to a whole millisecond so
// that the loop never spins.
int64_t sleep_until_ns(int64_t deadline) {
  for (;;) {
    const int64_t left = deadline - monotonic_now_ns();
    if (left <= 0) return deadline;
    const int64_t milliseconds = (left + 999999) / 1000000;
    Sleep(milliseconds > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(milliseconds));
  }
}
