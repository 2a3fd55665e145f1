// Programs beside kesp on one console, for the end-to-end tests of the
// console's lock under Wine (lock_e2e.sh):
//
//   console_peers.exe REPORT run PROGRAM [ARGUMENTS]
//   console_peers.exe REPORT together COUNT PROGRAM [ARGUMENTS]
//   console_peers.exe REPORT hold KIND PROGRAM [ARGUMENTS]
//   console_peers.exe REPORT no-window PROGRAM [ARGUMENTS]
//
// run starts the program once on this console; together starts COUNT copies
// of it suspended and lets them all go at the same moment; hold first holds
// the names that kesp 1.0.0.2 and its successor gave the lock of this
// console's window (Local\kesp-console-<window> and its -1 to -3), as KIND:
//   event, mutex  every name, as an event or a mutex of this program's
//   reserve       every name, as a mapping made with SEC_RESERVE, whose
//                 pages are never committed
//   reused        the first name, as a mapping whose record names this
//                 program with a start time that is not its own, as a dead
//                 holder's process id given to another process would
//   running       the first name, as a mapping whose record names this
//                 program, a process that runs and is no kesp
// no-window runs the program in a console of its own that has no window
// (CREATE_NO_WINDOW), hidden from the terminal; it is meant to run this
// program again inside it.
//
// Each appends its lines to the file REPORT, each value ended by a full
// stop: the console window, the input mode before and after, and the exit
// status of every copy, in the order started:
//   window: 0x10038.
//   mode before: 0x1f7.
//   statuses: 0x1 0x1.
//   mode after: 0x1f7.
// It survives Ctrl+C and Ctrl+Break, so that the statuses are the
// program's.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "command_line.h"

namespace {

constexpr int kNames = 4;
constexpr int kMostCopies = 32;

FILE* g_report = nullptr;

BOOL WINAPI survive(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

void report(const char* format, unsigned long long value) {
  fprintf(g_report, format, value);
  fflush(g_report);
}

void lock_name(HWND window, int index, wchar_t* name, size_t size) {
  if (index == 0) {
    _snwprintf(name, size, L"Local\\kesp-console-%p", window);
  } else {
    _snwprintf(name, size, L"Local\\kesp-console-%p-%d", window, index);
  }
  name[size - 1] = 0;
}

// The record as the successor of 1.0.0.2 writes it: the process id in the
// high half, the two halves of its start time exclusive-ored in the low.
LONG64 record_of(DWORD process_id, const FILETIME& started) {
  const DWORD folded = started.dwLowDateTime ^ started.dwHighDateTime;
  return static_cast<LONG64>((static_cast<ULONG64>(process_id) << 32) | folded);
}

bool hold_names(const wchar_t* kind) {
  const HWND window = GetConsoleWindow();
  if (window == nullptr) {
    fprintf(stderr, "console_peers: the console has no window\n");
    return false;
  }
  const bool every =
      wcscmp(kind, L"event") == 0 || wcscmp(kind, L"mutex") == 0 || wcscmp(kind, L"reserve") == 0;
  for (int index = 0; index < (every ? kNames : 1); ++index) {
    wchar_t name[64];
    lock_name(window, index, name, sizeof name / sizeof name[0]);
    HANDLE held = nullptr;
    if (wcscmp(kind, L"event") == 0) {
      held = CreateEventW(nullptr, TRUE, FALSE, name);
    } else if (wcscmp(kind, L"mutex") == 0) {
      held = CreateMutexW(nullptr, TRUE, name);
    } else if (wcscmp(kind, L"reserve") == 0) {
      held = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0,
                                4096, name);
    } else if (wcscmp(kind, L"reused") == 0 || wcscmp(kind, L"running") == 0) {
      held = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
      void* view =
          held == nullptr ? nullptr : MapViewOfFile(held, FILE_MAP_WRITE, 0, 0, sizeof(LONG64));
      if (view == nullptr) return false;
      FILETIME started, ended, kernel, user;
      GetProcessTimes(GetCurrentProcess(), &started, &ended, &kernel, &user);
      if (wcscmp(kind, L"reused") == 0) started.dwLowDateTime ^= 0x5a5a5a5a;
      *static_cast<volatile LONG64*>(view) = record_of(GetCurrentProcessId(), started);
    } else {
      fprintf(stderr, "console_peers: no such kind of holder\n");
      return false;
    }
    if (held == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
      fprintf(stderr, "console_peers: cannot hold the name (error %lu)\n", GetLastError());
      return false;
    }
  }
  return true;
}

DWORD console_mode() {
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (input != INVALID_HANDLE_VALUE) {
    GetConsoleMode(input, &mode);
    CloseHandle(input);
  }
  return mode;
}

// Starts count copies of the command, suspended, then lets them all go, and
// reports their statuses once every one has ended.
bool run_copies(const wchar_t* command, int count, DWORD flags) {
  PROCESS_INFORMATION copies[kMostCopies] = {};
  for (int i = 0; i < count; ++i) {
    wchar_t* line = _wcsdup(command);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // Under load Wine has been seen to fail a start now and then (error
    // 1359): that is Wine's, not the program's, and earns a few more tries.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
      if (attempt > 0) Sleep(100);
      started = CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, flags | CREATE_SUSPENDED,
                               nullptr, nullptr, &startup, &copies[i]) != 0;
    }
    if (!started) {
      fprintf(stderr, "console_peers: cannot start the program (error %lu)\n", GetLastError());
      return false;
    }
  }
  for (int i = 0; i < count; ++i) ResumeThread(copies[i].hThread);
  fprintf(g_report, "statuses:");
  for (int i = 0; i < count; ++i) {
    WaitForSingleObject(copies[i].hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(copies[i].hProcess, &status);
    fprintf(g_report, " 0x%lx", status);
  }
  fprintf(g_report, ".\n");
  fflush(g_report);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: console_peers REPORT run|together COUNT|hold KIND|no-window "
            "program [arguments]\n");
    return 2;
  }
  g_report = _wfopen(argv[1], L"a");
  if (g_report == nullptr) return 2;
  SetConsoleCtrlHandler(survive, TRUE);
  const wchar_t* how = argv[2];
  int count = 1;
  int words = 3;
  DWORD flags = 0;
  if (wcscmp(how, L"together") == 0 || wcscmp(how, L"hold") == 0) {
    if (argc < 5) return 2;
    words = 4;
    if (wcscmp(how, L"together") == 0) {
      count = _wtoi(argv[3]);
      if (count < 1 || count > kMostCopies) return 2;
    } else if (!hold_names(argv[3])) {
      return 2;
    }
  } else if (wcscmp(how, L"no-window") == 0) {
    flags = CREATE_NO_WINDOW;
  } else if (wcscmp(how, L"run") != 0) {
    return 2;
  }
  const wchar_t* command = after_words(GetCommandLineW(), words);
  if (flags == 0) {
    report("window: 0x%llx.\n", reinterpret_cast<ULONG_PTR>(GetConsoleWindow()));
    report("mode before: 0x%llx.\n", console_mode());
  }
  if (!run_copies(command, count, flags)) return 2;
  if (flags == 0) report("mode after: 0x%llx.\n", console_mode());
  return 0;
}
