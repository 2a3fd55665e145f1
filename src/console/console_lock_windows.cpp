// Finding the console, and the lock that lets one kesp at a time hold it.
//
// The holder writes its process id and start time into a named record of
// the console's window from the take until it has given the mode back;
// another kesp that finds there a kesp that still runs is a guest. A record
// that names a process that has ended, or a name that another program holds
// as some other object, keeps no kesp a guest. A console without a window
// cannot be told apart from another, and is then not locked. Every function
// here but open_console and is_console runs with mode_lock held.

#include <stdio.h>

#include "console/console_windows.h"

namespace {

constexpr DWORD kLockRecordBytes = 4096;

ConsoleLock& g_lock = g_console.lock;

// Whether the record of that lock name is open; it is not while the name is
// another kind of object's, or when it could not be made.
bool lock_record_usable(int index) {
  return g_lock.records[index] != nullptr;
}

// Opens, or makes, the record of each lock name that has none yet. A name
// that another kind of object holds (an event, a mutex), or that cannot be
// opened for writing, is no kesp's lock and is passed over; it is tried
// again at the next look, for its holder may have gone.
void open_lock_records(HWND window) {
  for (int index = 0; index < kLockNames; ++index) {
    if (lock_record_usable(index)) continue;
    WCHAR name[64];
    if (index == 0) {
      _snwprintf(name, sizeof name / sizeof name[0], L"Local\\kesp-console-%p", window);
    } else {
      _snwprintf(name, sizeof name / sizeof name[0], L"Local\\kesp-console-%p-%d", window, index);
    }
    name[sizeof name / sizeof name[0] - 1] = 0;
    const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              kLockRecordBytes, name);
    if (mapping == nullptr) continue;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG64));
    if (view == nullptr) {
      CloseHandle(mapping);
      continue;
    }
    g_lock.mappings[index] = mapping;
    g_lock.records[index] = static_cast<volatile LONG64*>(view);
  }
}

LONG64 read_lock_record(int index) {
  return InterlockedCompareExchange64(g_lock.records[index], 0, 0);
}

// A process's id and start time, folded into one word that a single
// compare-and-swap can claim; a process id that comes round again belongs to
// a process with another start time. 0 is the System Idle Process's id,
// never a kesp's, and marks a lock that nobody holds.
LONG64 lock_record_of(DWORD process_id, const FILETIME& started) {
  const DWORD folded = started.dwLowDateTime ^ started.dwHighDateTime;
  return static_cast<LONG64>((static_cast<ULONG64>(process_id) << 32) | folded);
}

// Whether the record names a process that still runs: one that has ended,
// or whose id now belongs to another, holds nothing. A process that cannot
// be looked at is taken to run, so that a kesp that another user started on
// this console is not robbed of it.
bool lock_holder_runs(LONG64 record) {
  const DWORD process_id = static_cast<DWORD>(static_cast<ULONG64>(record) >> 32);
  if (process_id == 0) return false;
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  FILETIME started, ended, kernel, user;
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                    GetProcessTimes(process, &started, &ended, &kernel, &user) != 0 &&
                    lock_record_of(process_id, started) == record;
  CloseHandle(process);
  return runs;
}

// Whether a kesp that still runs holds a lock name other than the one this
// kesp holds.
bool another_holder_runs() {
  for (int index = 0; index < kLockNames; ++index) {
    if (index == g_lock.held || !lock_record_usable(index)) continue;
    const LONG64 record = read_lock_record(index);
    if (record != 0 && lock_holder_runs(record)) return true;
  }
  return false;
}

}  // namespace

HANDLE open_console(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

bool is_console(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

void open_lock() {
  FILETIME started, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &started, &ended, &kernel, &user);
  g_lock.own_record = lock_record_of(GetCurrentProcessId(), started);
}

// The claim comes first and the look at the other names after it, so that
// of two kesps that claim two names at once at least one sees the other and
// backs off; both may, and then try again at their next wait. A console
// without a window is not told apart from others, and one whose every lock
// name is held by something that is no kesp cannot be locked; either is
// taken unlocked.
bool take_lock() {
  const HWND window = GetConsoleWindow();
  if (window == nullptr) return true;
  open_lock_records(window);
  if (another_holder_runs()) return false;
  int first = 0;
  while (first < kLockNames && !lock_record_usable(first)) ++first;
  if (first == kLockNames) return true;
  // What stands there names nobody, or a kesp that has ended without
  // giving the lock back (ended by TerminateProcess).
  const LONG64 found = read_lock_record(first);
  if (InterlockedCompareExchange64(g_lock.records[first], g_lock.own_record, found) != found) {
    return false;
  }
  g_lock.held = first;
  open_lock_records(window);
  if (another_holder_runs()) {
    release_lock();
    return false;
  }
  return true;
}

void release_lock() {
  if (g_lock.held >= 0) {
    InterlockedCompareExchange64(g_lock.records[g_lock.held], 0, g_lock.own_record);
    g_lock.held = -1;
  }
  for (int index = 0; index < kLockNames; ++index) {
    if (!lock_record_usable(index)) continue;
    UnmapViewOfFile(const_cast<LONG64*>(g_lock.records[index]));
    CloseHandle(g_lock.mappings[index]);
    g_lock.records[index] = nullptr;
    g_lock.mappings[index] = nullptr;
  }
}
