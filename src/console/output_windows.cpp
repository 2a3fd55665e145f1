// Text and the screen on Windows: the countdown's text, clear, cursor moves
// and erase.
//
// Text: kesp's texts are UTF-8. When standard output is the console, it is
// given them as UTF-16 through WriteConsoleW, so that every character shows
// whatever the console's code pages are; those are never changed. A
// character cut in two between two writes is put together again; one left
// incomplete becomes U+FFFD before the cursor moves. A file or pipe gets the
// UTF-8 bytes as they are.
//
// The screen is CONOUT$, whatever standard output is: clear fills the rows
// of the visible window (FillConsoleOutputCharacterA and
// FillConsoleOutputAttribute, with the attributes in force at start) and
// puts the cursor at its top-left cell; moves are relative to the visible
// window; erase fills from the cursor to the end of its row. A guest leaves
// the screen alone.

#include <stdio.h>
#include <stdlib.h>

#include "console/console.h"
#include "console/console_windows.h"

namespace {

constexpr DWORD kTextUnits = sizeof g_console.text_units / sizeof g_console.text_units[0];

// The screen is left alone while another kesp holds the console.
bool window_of(CONSOLE_SCREEN_BUFFER_INFO* info) {
  return g_console.output != INVALID_HANDLE_VALUE && console_state() != kGuest &&
         GetConsoleScreenBufferInfo(g_console.output, info) != 0;
}

// Failed writes are ignored, as for any other standard output.
void write_text_units() {
  DWORD done = 0;
  for (DWORD at = 0; at < g_console.text_used; at += done) {
    if (WriteConsoleW(g_console.text_console, g_console.text_units + at, g_console.text_used - at,
                      &done, nullptr) == 0 ||
        done == 0) {
      break;
    }
  }
  g_console.text_used = 0;
}

// A line end goes out as the C runtime's text mode writes it to a file.
void add_text_character(char32_t character) {
  // Room for a carriage return and a surrogate pair.
  if (g_console.text_used + 3 > kTextUnits) write_text_units();
  if (character == '\n') g_console.text_units[g_console.text_used++] = L'\r';
  char16_t units[2];
  const size_t count = utf16_encode(character, units);
  for (size_t i = 0; i < count; ++i) g_console.text_units[g_console.text_used++] = units[i];
}

// One piece of text, shown at once; the bytes of a character that the piece
// ends in the middle of wait for the next piece.
void write_console_text(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char32_t characters[2];
    const int count = utf8_decoder_feed(&g_console.text_decoder,
                                        static_cast<unsigned char>(bytes[i]), characters);
    for (int k = 0; k < count; ++k) add_text_character(characters[k]);
  }
  write_text_units();
}

// The text ends here, before the cursor moves or the process ends: a
// character still incomplete is shown as U+FFFD where it stands.
void finish_console_text() {
  if (g_console.text_console == INVALID_HANDLE_VALUE) return;
  char32_t replacement;
  if (utf8_decoder_finish(&g_console.text_decoder, &replacement) == 0) return;
  add_text_character(replacement);
  write_text_units();
}

}  // namespace

void start_output() {
  const HANDLE standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (is_console(standard_output)) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    utf8_decoder_reset(&g_console.text_decoder);
    g_console.text_console = standard_output;
    atexit(finish_console_text);
  }
  g_console.output = open_console("CONOUT$");
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (window_of(&info)) {
    g_console.start_attributes = info.wAttributes;
  } else if (g_console.output != INVALID_HANDLE_VALUE) {
    CloseHandle(g_console.output);
    g_console.output = INVALID_HANDLE_VALUE;
  }
}

void write_output(const char* bytes, size_t length) {
  if (g_console.text_console != INVALID_HANDLE_VALUE) {
    write_console_text(bytes, length);
  } else {
    fwrite(bytes, 1, length, stdout);
  }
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
  FillConsoleOutputCharacterA(g_console.output, ' ', cells, origin, &done);
  FillConsoleOutputAttribute(g_console.output, g_console.start_attributes, cells, origin, &done);
  const COORD home = {info.srWindow.Left, top};
  SetConsoleCursorPosition(g_console.output, home);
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
  SetConsoleCursorPosition(g_console.output, position);
}

void erase_line_end() {
  fflush(stdout);
  finish_console_text();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!window_of(&info)) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
  DWORD done;
  FillConsoleOutputCharacterA(g_console.output, ' ', cells, info.dwCursorPosition, &done);
  FillConsoleOutputAttribute(g_console.output, g_console.start_attributes, cells,
                             info.dwCursorPosition, &done);
}
