// A scripted Windows for unit tests of the console's rooms on any host: the
// functions that fuzz/windows_shim/windows.h declares, acting on the state
// below instead of a console. Every call that changes the console or a
// thread is written to calls, in order, so that a test compares what was
// done with what should have been; the state a test may script is set
// before the code under test runs. Single-threaded: a test plays the other
// threads' parts by calling in turn.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct FakeWindows {
  std::vector<std::string> calls;
  // The console input's mode, and whether reading or setting it fails.
  DWORD console_mode = 0x1f7;
  bool get_mode_fails = false;
  bool set_mode_fails = false;
  // Whether Ctrl+C is ignored (SetConsoleCtrlHandler(nullptr, ...)), as a
  // process in a process group of its own starts, and the handler added.
  bool ctrl_c_ignored = false;
  PHANDLER_ROUTINE control_handler = nullptr;
  // The thread the code runs on; the main thread is 1.
  DWORD thread_id = 1;
  // Critical sections entered and not yet left, over all of them, and how
  // many were held when the main thread was suspended (-1: it was not).
  int sections_held = 0;
  int sections_at_suspend = -1;
  // The screen buffer: 80 columns by 300 rows, its visible window 80 by 25
  // from row 100, the attributes 0x7.
  CONSOLE_SCREEN_BUFFER_INFO screen = {{80, 300}, {0, 100}, 0x7, {0, 100, 79, 124}, {80, 25}};
  // What each ReadConsoleInputW gives, in turn, and what is called once
  // all is given, before the read that would wait. CreateThread runs the
  // thread to its end before it returns.
  std::vector<std::vector<INPUT_RECORD>> reads;
  void (*all_read)() = nullptr;
  // What QueryPerformanceCounter gives; the frequency is 10 MHz.
  int64_t performance_counter = 0;
};

extern FakeWindows g_fake;

// What ExitProcess throws, so that a test sees the status and goes on.
struct FakeProcessExit {
  DWORD status;
};

// Back to a fresh console and process, with nothing called yet.
void fake_windows_reset();

// Adds a call to g_fake.calls, marked " [locked]" while a critical section
// is held: for the stand-ins of the rooms a test does not link.
void fake_call(const std::string& call);

// The fake handles of CONIN$, of standard output and of the main thread.
HANDLE fake_console_input();
HANDLE fake_standard_output();
HANDLE fake_main_thread();
