// The Windows console's rooms and the one struct that holds all their state,
// so that a reader sees at once what there is and who may touch it. Three
// threads touch it: the main thread, the reader of console input
// (input_windows.cpp) and the system's thread that runs the console control
// handler (signals_windows.cpp). Only change_console changes the state.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "console/console_lock_windows.h"
#include "console/key_records_windows.h"
#include "text/utf.h"

// Who holds the console input; it only ever moves forward, in the order
// written (the table in console_windows.cpp).
enum ConsoleState : LONG {
  kUntouched,  // no console input, or console_start has not found one yet
  kGuest,      // nothing saved or changed: the console is another's
  kQuiet,      // the found mode saved, the quiet mode set
  kGivenBack   // the found mode put back for good
};

enum ConsoleEvent {
  kFound,    // console_start found a console input
  kStarted,  // console_start, once the control handler is in place
  kWaiting,  // a wait begins
  kEnding    // exit, or a control event that ends the process
};

struct WindowsConsole {
  // CONIN$ and CONOUT$, or INVALID_HANDLE_VALUE without a console.
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;
  WORD start_attributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

  // Changed by change_console alone, with mode_lock held.
  volatile LONG state;
  CRITICAL_SECTION mode_lock;
  // The mode to give back, while the state is kQuiet.
  DWORD saved_input_mode;
  // Set once kesp has begun to wait on the console: from then on what is
  // typed belongs to kesp, and what it did not use is discarded when it ends
  // instead of going to the next program.
  volatile LONG took_input;
  // Taken and given up with mode_lock held; its Escapes are told and taken
  // on the main thread.
  ConsoleLock lock;

  // The keys, fed by the reader thread and handed out by the main thread,
  // each with keys_lock held; keys_arrived is set each time the reader has
  // fed records in.
  KeyRecords keys;
  CRITICAL_SECTION keys_lock;
  HANDLE keys_arrived;
  // The reader thread, started and ended with mode_lock held, so that a
  // give-back on the control handler's thread either comes first, and no
  // reader starts after it, or finds the reader to end. reader_running
  // tells the waits, without the lock, whether there is a reader to wait
  // for; the reader stops once reader_stop is set.
  HANDLE reader;
  volatile LONG reader_running;
  volatile LONG reader_stop;
  // Set by the reader when the buffer changed size, taken by screen_resized.
  volatile LONG resized;

  // Standard output's console when standard output is one, else
  // INVALID_HANDLE_VALUE, and the text on its way to it.
  HANDLE text_console = INVALID_HANDLE_VALUE;
  Utf8Decoder text_decoder;
  WCHAR text_units[256];
  DWORD text_used;

  // The main thread, which a control event stops (signals_windows.cpp).
  HANDLE main_thread;
  DWORD main_thread_id;
  // The performance counter's frequency, set once at start.
  int64_t counts_per_second;
};

extern WindowsConsole g_console;

// console_windows.cpp
LONG console_state();
void change_console(ConsoleEvent event);

// signals_windows.cpp
void start_clock();
void install_control_handler();

// input_windows.cpp
void start_input();
bool start_reader();
void end_reader();

// output_windows.cpp
void start_output();
