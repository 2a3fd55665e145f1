// The console's lock on Windows (console_lock_windows.cpp): how the kesps of
// one console find each other, which one of them holds it, and how the
// holder tells the others of an Escape. Its state is one struct that the
// caller owns, so that the unit tests run several kesps' locks in one
// process against a stand-in of the Windows calls.
#pragma once

#include <windows.h>

// What each kesp publishes of itself, in a record of its own that only its
// user can open. Every field is read and written with interlocked calls.
struct LockRecord {
  volatile LONG64 complete;  // kLockRecordComplete once the other fields are
  volatile LONG64 state;     // a LockState
  // The input mode that the first holder of a run of holders found, with
  // kFoundModeKnown; 0 when this kesp knows of none.
  volatile LONG64 found_mode;
  // Counted up by a holder for each Escape it read.
  volatile LONG64 told_escapes;
};

enum LockState : LONG64 { kLockIdle, kLockClaiming, kLockHolding };

constexpr LONG64 kLockRecordComplete = 0x6b657370;  // "kesp"
constexpr LONG64 kFoundModeKnown = 0x100000000;

struct ConsoleLock {
  DWORD process_id;
  // When this process started, the FILETIME as one number: with the
  // process id it names the record and orders two kesps that claim at once.
  ULONG64 started;
  HANDLE mapping;
  // nullptr when the record could not be made: the others cannot see this
  // kesp then, though it sees them.
  LockRecord* record;
  // While held, the name that kesp 1.0.0.2 locked the console's window by,
  // as the event it makes, so that such a kesp is a guest beside this one.
  HANDLE window_event;
  // How many of the Escapes told to this kesp it has taken.
  LONG64 taken_escapes;
};

// CONIN$ or CONOUT$, for reading and writing; INVALID_HANDLE_VALUE when the
// process has no console.
HANDLE open_console(const char* name);
bool is_console(HANDLE handle);

// Makes this kesp's record, with nothing held. Once, at start.
void open_lock(ConsoleLock* lock);

// Claims the console; false, with nothing held, while another kesp holds it
// or claims it first. mode holds the input mode as it stands; when the
// claim succeeds it becomes the mode to give back at the end, which is
// another when a holder before this one ended without giving back its own.
bool take_lock(ConsoleLock* lock, DWORD* mode);

// Gives the console up, once its mode is as found.
void release_lock(ConsoleLock* lock);

// The holder tells every other kesp on the console of an Escape it read.
void tell_others_escape(ConsoleLock* lock);

// True when a holder has told this kesp of an Escape since it last looked;
// several told between two looks are one, as they end the one wait.
bool take_told_escape(ConsoleLock* lock);
