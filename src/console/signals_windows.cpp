// The console control handler, the clocks and the date on Windows.
//
// The system runs the control handler on a thread of its own when Ctrl+C,
// Ctrl+Break or closing the console ends the process; it stops the main
// thread at once and gives the console back as exit does. For Ctrl+C and
// Ctrl+Break it then ends the process itself with STATUS_CONTROL_C_EXIT, as
// Windows' default handling does, from any process group; closing the
// console it leaves to the default handling.
//
// Nothing stops a Windows process the way Ctrl+Z stops a POSIX one, so the
// running clock is the monotonic one: the performance counter, whose
// frequency is read once, by console_start, before any other thread runs.

#include "console/console.h"
#include "console/console_windows.h"

namespace {

// From the moment a control event comes, kesp writes nothing more: no log,
// no banner, no line. The main thread is stopped where it stands, never
// inside mode_lock or keys_lock, which giving the console back needs, and
// the process ends with it stopped. Once the console has been given back
// the main thread has nothing more to give back, and mode_lock is never
// taken again.
void stop_main_thread() {
  const LONG state = console_state();
  if (g_console.main_thread == nullptr || GetCurrentThreadId() == g_console.main_thread_id ||
      (state != kGuest && state != kQuiet)) {
    return;
  }
  EnterCriticalSection(&g_console.mode_lock);
  EnterCriticalSection(&g_console.keys_lock);
  SuspendThread(g_console.main_thread);
  LeaveCriticalSection(&g_console.keys_lock);
  LeaveCriticalSection(&g_console.mode_lock);
}

BOOL WINAPI on_console_control(DWORD event) {
  stop_main_thread();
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

void start_clock() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_console.counts_per_second = frequency.QuadPart;
}

// Runs on the main thread.
void install_control_handler() {
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                  &g_console.main_thread, THREAD_SUSPEND_RESUME, FALSE, 0);
  g_console.main_thread_id = GetCurrentThreadId();
  // A process started in a process group of its own (start /b, many
  // launchers) inherits Ctrl+C ignored, and would then wait on through it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(on_console_control, TRUE);
}

int64_t monotonic_now_ns() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  // Whole seconds and the rest apart, so that the product never overflows.
  const int64_t ticks = count.QuadPart;
  const int64_t per_second = g_console.counts_per_second;
  return ticks / per_second * kNsPerSecond + ticks % per_second * kNsPerSecond / per_second;
}

int64_t running_now_ns() {
  return monotonic_now_ns();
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
