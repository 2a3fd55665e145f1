// A parent that survives Ctrl+C, for the end-to-end tests under Wine:
//
//   ctrl_c_parent.exe [--vt-input] [--mode-after MS] [--read-input]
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
// left it on would; the mode before is read back afterwards. --mode-after
// also prints the mode that the program has set, MS milliseconds after its
// start ("mode during: 0x1f1."). --read-input makes the parent a second
// reader of the console while the program runs: it takes one input record at
// a time, as soon as it sees one, so that records the program has seen are
// sometimes gone when it reads them; once the program has ended it prints
// how many it took ("records taken: 12.").
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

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

// The command line after its first n words, each taken as the Windows
// runtime would (quotes group, nothing else matters here).
const wchar_t* after_words(const wchar_t* line, int n) {
  for (int word = 0; word < n; ++word) {
    while (*line == L' ' || *line == L'\t') ++line;
    bool quoted = false;
    while (*line != 0 && (quoted || (*line != L' ' && *line != L'\t'))) {
      if (*line == L'"') quoted = !quoted;
      ++line;
    }
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  bool vt_input = false;
  bool read_input = false;
  DWORD mode_after = INFINITE;
  while (first < argc && argv[first][0] == L'-') {
    if (wcscmp(argv[first], L"--vt-input") == 0) {
      vt_input = true;
      ++first;
    } else if (wcscmp(argv[first], L"--read-input") == 0) {
      read_input = true;
      ++first;
    } else if (wcscmp(argv[first], L"--mode-after") == 0 && first + 1 < argc) {
      mode_after = static_cast<DWORD>(_wtoi(argv[first + 1]));
      first += 2;
    } else {
      break;
    }
  }
  if (first >= argc) {
    fprintf(stderr,
            "usage: ctrl_c_parent [--vt-input] [--mode-after MS] [--read-input] program "
            "[arguments]\n");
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
  if (vt_input) {
    SetConsoleMode(input, mode | ENABLE_VIRTUAL_TERMINAL_INPUT);
    GetConsoleMode(input, &mode);
  }
  SetConsoleCtrlHandler(survive, TRUE);
  printf("mode before: 0x%lx.\n", mode);
  fflush(stdout);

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
    started = CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process) != 0;
  }
  if (!started) {
    fprintf(stderr, "ctrl_c_parent: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  if (mode_after != INFINITE && WaitForSingleObject(process.hProcess, mode_after) == WAIT_TIMEOUT) {
    DWORD during = 0;
    GetConsoleMode(input, &during);
    printf("mode during: 0x%lx.\n", during);
    fflush(stdout);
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
  fflush(stdout);
  return 0;
}
