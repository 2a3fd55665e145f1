// A process that is no kesp holding the name of kesp's console lock, for the
// end-to-end tests under Wine:
//
//   name_holder.exe event|mutex program [arguments]
//
// Creates a named event, or a named mutex that it owns, under the name that
// kesp gives the lock of this console's window, runs the program on the same
// console with the name held, and ends with the program's exit status. It
// survives Ctrl+C and Ctrl+Break, so that the status is the program's.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "command_line.h"

namespace {

BOOL WINAPI survive(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool as_event = argc >= 3 && wcscmp(argv[1], L"event") == 0;
  const bool as_mutex = argc >= 3 && wcscmp(argv[1], L"mutex") == 0;
  if (!as_event && !as_mutex) {
    fprintf(stderr, "usage: name_holder event|mutex program [arguments]\n");
    return 2;
  }
  const HWND window = GetConsoleWindow();
  if (window == nullptr) {
    fprintf(stderr, "name_holder: the console has no window\n");
    return 2;
  }
  // The same text as kesp's: the same format through the same runtime.
  wchar_t name[64];
  _snwprintf(name, sizeof name / sizeof name[0], L"Local\\kesp-console-%p", window);
  name[sizeof name / sizeof name[0] - 1] = 0;
  const HANDLE held =
      as_event ? CreateEventW(nullptr, TRUE, FALSE, name) : CreateMutexW(nullptr, TRUE, name);
  if (held == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    fprintf(stderr, "name_holder: cannot hold the name (error %lu)\n", GetLastError());
    return 2;
  }
  SetConsoleCtrlHandler(survive, TRUE);

  wchar_t* command = _wcsdup(after_words(GetCommandLineW(), 2));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process) == 0) {
    fprintf(stderr, "name_holder: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(held);
  return static_cast<int>(status);
}
