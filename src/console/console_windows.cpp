// The console on Windows: who holds the console input, and its modes. The
// rooms and their shared state are listed in console_windows.h.
//
// The console is CONIN$ and CONOUT$, opened once: they name the console the
// process is attached to even when standard input or output is redirected.
// Without a console (a detached process, a service) the screen operations
// do nothing and no key is ever waiting.
//
// Quiet mode: ENABLE_ECHO_INPUT and ENABLE_LINE_INPUT are cleared, so typed
// keys never show, and so is ENABLE_VIRTUAL_TERMINAL_INPUT, which a parent
// may have left on, so that keys come as key events; ENABLE_PROCESSED_INPUT
// is set, also when a parent cleared it, so Ctrl+C and Ctrl+Break are no
// keys but end the process; ENABLE_WINDOW_INPUT is set, so that a change of
// the buffer's size is told.
//
// One console, one owner: kesp takes the console only while no other kesp
// holds it (start /b kesp beside another, kesp | kesp; the lock is in
// console_lock_windows.cpp). A guest changes no mode, reads no key, and
// neither clears the screen, moves the cursor nor erases, and looks again at
// each wait, so that the second never saves the first's quiet mode as the
// one to give back. An Escape that the holder takes in is told to every
// guest, which takes it at its next key test (input_windows.cpp).
//
//   state      event                         to         done
//   Untouched  start, with a console input   Guest      nothing
//   Guest      start or a wait, the console  Quiet      lock, save, set quiet
//              free
//   Quiet      a wait, no reader yet         Quiet      start the reader: what
//                                                       is typed is kesp's
//   Guest      exit or Ctrl+C                GivenBack  nothing
//   Quiet      exit or Ctrl+C                GivenBack  put back, end the
//                                                       reader, flush, unlock
//
// Every other pair leaves the state as it is. The state changes in
// change_console alone, with mode_lock held: the control handler runs on a
// thread of the system's, so a Ctrl+C during the take waits for the take to
// end and then undoes it, and a take that comes after the give-back sets
// nothing.

#include "console/console_windows.h"

#include <stdlib.h>

#include "console/console.h"

WindowsConsole g_console;

namespace {

// Saves the mode found and sets the quiet one, with the lock taken; false,
// with nothing changed, while another kesp holds the console.
bool take_console() {
  DWORD mode;
  if (GetConsoleMode(g_console.input, &mode) == 0 || !take_lock(&g_console.lock, &mode)) {
    return false;
  }
  g_console.saved_input_mode = mode;
  const DWORD cleared = ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;
  if (SetConsoleMode(g_console.input,
                     (mode & ~cleared) | ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT) != 0) {
    return true;
  }
  release_lock(&g_console.lock);
  return false;
}

// The console is unlocked only once it is as found, for a guest to find it
// so; what kesp took in and did not use is discarded.
void give_back_console() {
  SetConsoleMode(g_console.input, g_console.saved_input_mode);
  end_reader();
  if (g_console.took_input != 0) FlushConsoleInputBuffer(g_console.input);
  release_lock(&g_console.lock);
}

}  // namespace

LONG console_state() {
  return InterlockedCompareExchange(&g_console.state, kUntouched, kUntouched);
}

// The work of a change is done first and the state moves on last, so that a
// change is never recorded without its work; doing the work twice would be
// harmless.
void change_console(ConsoleEvent event) {
  if (g_console.input == INVALID_HANDLE_VALUE) return;
  EnterCriticalSection(&g_console.mode_lock);
  const LONG from = console_state();
  LONG to = from;
  switch (event) {
    case kFound:
      if (from == kUntouched) to = kGuest;
      break;
    case kStarted:
    case kWaiting:
      if (from == kGuest && take_console()) to = kQuiet;
      // The reader starts at the first wait, not before: until kesp waits,
      // what is typed is left for the next program.
      if (event == kWaiting && to == kQuiet && g_console.reader == nullptr) {
        InterlockedExchange(&g_console.took_input, 1);
        start_reader();
      }
      break;
    case kEnding:
      if (from == kQuiet) give_back_console();
      if (from != kUntouched) to = kGivenBack;
      break;
  }
  InterlockedExchange(&g_console.state, to);
  LeaveCriticalSection(&g_console.mode_lock);
}

void console_start() {
  start_clock();
  start_output();
  start_input();
  if (g_console.input == INVALID_HANDLE_VALUE) return;
  InitializeCriticalSection(&g_console.mode_lock);
  open_lock(&g_console.lock);
  change_console(kFound);
  atexit(console_restore);
  // Installed outside mode_lock: the system may run the handler with its
  // own lock on the handler list held, which this call takes too.
  install_control_handler();
  change_console(kStarted);
  // A console host that reads its terminal only on demand starts reading
  // now, so that keys typed from the start are taken in without echo.
  WaitForSingleObject(g_console.input, 0);
}

// Runs at exit on the main thread, or on the control handler's thread when
// Ctrl+C ends the process; whichever comes first does the work. Once it is
// done mode_lock is never taken again: the process may be ending, and the
// thread that last held the lock may be gone.
void console_restore() {
  const LONG state = console_state();
  if (state == kUntouched || state == kGivenBack) return;
  change_console(kEnding);
}
