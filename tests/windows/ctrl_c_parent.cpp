// A parent that survives Ctrl+C, for the end-to-end tests under Wine:
//
//   ctrl_c_parent.exe [--vt-input] [--no-processed-input] [--type-ahead TEXT]
//                     [--mode-within MS] [--resize-after MS] [--read-input]
//                     [--write-after] [--ctrl-break] [--ctrl-c-group]
//                     program [arguments]
//
// Runs the program on the same console and prints, one line each, the
// console input mode before and after it ran, the program's exit status and
// the input events still queued on the console once it had ended, each value
// ended by a full stop, since the program may have left text on that row:
//   mode before: 0x1f7.
//   status: 0xc000013a.
//   events left: 0.
//   mode after: 0x1f7.
// --vt-input first turns ENABLE_VIRTUAL_TERMINAL_INPUT on, as a parent that
// left it on would; the mode before is read back afterwards. --mode-within
// also prints the mode that the program has set ("mode during: 0x1f1."):
// the first mode other than the one before, looked at every 10 ms for up to
// MS milliseconds after the program's start, else the mode then. --read-input makes the parent a
// second reader of the console while the program runs: it takes one input record at a time, as soon
// as it sees one, so that records the program has seen are sometimes gone when it reads them; once
// the program has ended it prints how many it took ("records taken: 12.").
// --resize-after, MS milliseconds after the program's start, writes "moved
// text" on the third row of the window and then makes the screen buffer five
// rows taller, as a console that moved its text about when its size changed
// would leave it. --no-processed-input first clears ENABLE_PROCESSED_INPUT, as a parent that
// reads Ctrl+C as a key would. --type-ahead puts a key press of each
// character of TEXT in the console's input before the program starts, as
// keys typed ahead. --write-after, once the program has ended, writes one key
// press with WriteConsoleInputW and prints how many of its records were
// still there for the parent a moment later ("written back: 2 of 2."), which
// a read the program left pending takes away. --ctrl-break, with
// --mode-within, starts the program in a process group of its own and sends
// Ctrl+Break to that group once the mode during has been printed: the
// program has set its mode, so it has its console control handler too. Where
// the console cannot send Ctrl+Break (Wine's sends only Ctrl+C), it prints
// "ctrl break not sent." and ends the program. --ctrl-c-group does the same
// with Ctrl+C ("ctrl c not sent."): a process group of its own starts with
// Ctrl+C ignored, as under start /b and many launchers.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "command_line.h"

namespace {

BOOL WINAPI survive(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

volatile LONG g_records_taken = 0;

// Reads the console's input records, one at a time, whenever a peek shows
// one. The peek and the read race with the program's own reads, so the
// read may wait for the next record: it runs on a thread of its own, which
// ends with the process.
DWORD WINAPI compete_for_input(void* input) {
  for (;;) {
    if (WaitForSingleObject(input, 1) != WAIT_OBJECT_0) continue;
    INPUT_RECORD record;
    DWORD seen = 0;
    if (PeekConsoleInputW(input, &record, 1, &seen) == 0 || seen == 0) continue;
    DWORD got = 0;
    if (ReadConsoleInputW(input, &record, 1, &got) != 0 && got == 1) {
      InterlockedIncrement(&g_records_taken);
    }
  }
}

// Appends a key press of character to records: its down and its up.
DWORD add_key_press(INPUT_RECORD* records, DWORD count, wchar_t character) {
  for (int down = 1; down >= 0; --down) {
    INPUT_RECORD& record = records[count++];
    record = {};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = static_cast<WORD>(towupper(character));
    record.Event.KeyEvent.uChar.UnicodeChar = character;
  }
  return count;
}

// Writes a key press of its own and counts how many of its records are
// still in the input 500 ms later.
DWORD write_and_count_back(HANDLE input) {
  INPUT_RECORD records[2];
  const DWORD count = add_key_press(records, 0, L'k');
  DWORD written = 0;
  WriteConsoleInputW(input, records, count, &written);
  Sleep(500);
  INPUT_RECORD seen[16];
  DWORD got = 0;
  PeekConsoleInputW(input, seen, 16, &got);
  DWORD back = 0;
  for (DWORD i = 0; i < got; ++i) {
    if (seen[i].EventType == KEY_EVENT && seen[i].Event.KeyEvent.uChar.UnicodeChar == L'k') ++back;
  }
  FlushConsoleInputBuffer(input);
  return back;
}

void move_text_and_resize() {
  const HANDLE output =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (output == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(output, &info) == 0) return;
  static const char kMoved[] = "moved text";
  const COORD third_row = {info.srWindow.Left, static_cast<SHORT>(info.srWindow.Top + 2)};
  DWORD written = 0;
  WriteConsoleOutputCharacterA(output, kMoved, sizeof kMoved - 1, third_row, &written);
  const COORD taller = {info.dwSize.X, static_cast<SHORT>(info.dwSize.Y + 5)};
  SetConsoleScreenBufferSize(output, taller);
  CloseHandle(output);
}

// Prints the first mode other than mode_before that the program sets, or,
// should it set none within ms milliseconds, the mode then; nothing if the
// program ends first.
void print_mode_set(HANDLE input, DWORD mode_before, HANDLE program, DWORD ms) {
  DWORD during = mode_before;
  for (DWORD waited = 0; waited < ms && during == mode_before; waited += 10) {
    if (WaitForSingleObject(program, 10) != WAIT_TIMEOUT) return;
    GetConsoleMode(input, &during);
  }
  printf("mode during: 0x%lx.\n", during);
  fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  bool vt_input = false;
  bool read_input = false;
  bool no_processed_input = false;
  bool write_after = false;
  // The control event sent to the program's own process group, if any.
  DWORD group_event = INFINITE;
  const wchar_t* type_ahead = L"";
  DWORD mode_within = INFINITE;
  DWORD resize_after = INFINITE;
  while (first < argc && argv[first][0] == L'-') {
    if (wcscmp(argv[first], L"--vt-input") == 0) {
      vt_input = true;
      ++first;
    } else if (wcscmp(argv[first], L"--read-input") == 0) {
      read_input = true;
      ++first;
    } else if (wcscmp(argv[first], L"--no-processed-input") == 0) {
      no_processed_input = true;
      ++first;
    } else if (wcscmp(argv[first], L"--write-after") == 0) {
      write_after = true;
      ++first;
    } else if (wcscmp(argv[first], L"--ctrl-break") == 0) {
      group_event = CTRL_BREAK_EVENT;
      ++first;
    } else if (wcscmp(argv[first], L"--ctrl-c-group") == 0) {
      group_event = CTRL_C_EVENT;
      ++first;
    } else if (wcscmp(argv[first], L"--type-ahead") == 0 && first + 1 < argc) {
      type_ahead = argv[first + 1];
      first += 2;
    } else if (wcscmp(argv[first], L"--resize-after") == 0 && first + 1 < argc) {
      resize_after = static_cast<DWORD>(_wtoi(argv[first + 1]));
      first += 2;
    } else if (wcscmp(argv[first], L"--mode-within") == 0 && first + 1 < argc) {
      mode_within = static_cast<DWORD>(_wtoi(argv[first + 1]));
      first += 2;
    } else {
      break;
    }
  }
  if (first >= argc) {
    fprintf(stderr,
            "usage: ctrl_c_parent [--vt-input] [--no-processed-input] [--type-ahead TEXT] "
            "[--mode-within MS] [--resize-after MS] [--read-input] [--write-after] [--ctrl-break] "
            "[--ctrl-c-group] program [arguments]\n");
    return 2;
  }
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == 0) {
    fprintf(stderr, "ctrl_c_parent: no console input\n");
    return 2;
  }
  if (vt_input) mode |= ENABLE_VIRTUAL_TERMINAL_INPUT;
  if (no_processed_input) mode &= ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT);
  if (vt_input || no_processed_input) {
    SetConsoleMode(input, mode);
    GetConsoleMode(input, &mode);
  }
  SetConsoleCtrlHandler(survive, TRUE);
  printf("mode before: 0x%lx.\n", mode);
  fflush(stdout);

  INPUT_RECORD typed[64];
  DWORD typed_count = 0;
  for (const wchar_t* c = type_ahead; *c != 0 && typed_count + 2 <= 64; ++c) {
    typed_count = add_key_press(typed, typed_count, *c);
  }
  DWORD written = 0;
  if (typed_count > 0) WriteConsoleInputW(input, typed, typed_count, &written);

  wchar_t* command = _wcsdup(after_words(GetCommandLineW(), first));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // Wine fails a start that a Ctrl+C lands in (error 1359). That Ctrl+C was
  // the parent's alone, before the program existed: the start is tried
  // again.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(100);
    started = CreateProcessW(nullptr, command, nullptr, nullptr, FALSE,
                             group_event != INFINITE ? CREATE_NEW_PROCESS_GROUP : 0, nullptr,
                             nullptr, &startup, &process) != 0;
  }
  if (!started) {
    fprintf(stderr, "ctrl_c_parent: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  if (mode_within != INFINITE) print_mode_set(input, mode, process.hProcess, mode_within);
  if (group_event != INFINITE && mode_within != INFINITE) {
    if (GenerateConsoleCtrlEvent(group_event, process.dwProcessId) == 0) {
      printf("ctrl %s not sent.\n", group_event == CTRL_C_EVENT ? "c" : "break");
      fflush(stdout);
      TerminateProcess(process.hProcess, 2);
    }
  }
  if (resize_after != INFINITE &&
      WaitForSingleObject(process.hProcess, resize_after) == WAIT_TIMEOUT) {
    move_text_and_resize();
  }
  if (read_input) CloseHandle(CreateThread(nullptr, 0, compete_for_input, input, 0, nullptr));
  WaitForSingleObject(process.hProcess, INFINITE);
  if (read_input) {
    printf("records taken: %ld.\n", InterlockedCompareExchange(&g_records_taken, 0, 0));
    fflush(stdout);
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  // Events queued on the console: a console host that reads its terminal
  // only on demand is asked to take in what was typed first.
  WaitForSingleObject(input, 100);
  DWORD left = 0;
  GetNumberOfConsoleInputEvents(input, &left);
  DWORD after = 0;
  GetConsoleMode(input, &after);
  printf("status: 0x%lx.\nevents left: %lu.\nmode after: 0x%lx.\n", status, left, after);
  if (write_after) printf("written back: %lu of 2.\n", write_and_count_back(input));
  fflush(stdout);
  return 0;
}
