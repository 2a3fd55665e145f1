// Finding the console, and the lock that lets one kesp at a time hold it.
//
// Each kesp makes a record of its own (LockRecord), a mapping named after
// its process id and start time, "Local\kesp-<id>-<start>", in hexadecimal,
// which it makes afresh and holds until it ends, so that nothing is left
// behind. Made with the default security of its process, it can be opened
// only by its user. The kesps of one console find each other through the
// console's list of processes (GetConsoleProcessList): for each process
// that still runs, its start time gives the name of its record. So a
// console without a window is locked as well as one with, no other program
// can hold a name that kesps need, a process id that comes round again
// names another record, and a process that cannot be looked at, a record
// that is not complete, or a view of it that is not committed, writable
// memory (a mapping made with SEC_RESERVE) is no kesp's.
//
// The claim: a kesp marks its record Claiming first and looks at the others
// after, so that of two kesps that claim at once at least one sees the
// other. It backs off from a kesp that holds the console, or that claims it
// and started first; a claimer that started later is waited for, a few
// milliseconds, until it has seen this one and backed off. Then the record
// says Holding. A kesp that could not make its record only looks.
//
// The mode to give back: the holder puts the mode it found into its own
// record and every other kesp's, and a guest copies it from the holder at
// each look, so that when the holder is killed before it gave the mode back,
// whoever takes the console next gives back that one instead of the quiet
// mode it finds. A holder that gives the mode back clears it again.
//
// kesp 1.0.0.2 locked the console by an event under the name of its window,
// "Local\kesp-console-<window>", held while the console's input had echo
// and line input off: a kesp is a guest while such an event stands and the
// input mode is so. The holder holds that event too, so that such a kesp is
// a guest beside it. An event there beside a console with echo or line
// input on is no holder's.
//
// An Escape: the holder counts it up in every other kesp's record; each
// takes it at its next key test. A kesp that starts later has a new record.
// Every function here but open_console, is_console and the Escape's two runs
// with mode_lock held.

#include "console/console_lock_windows.h"

namespace {

constexpr DWORD kRecordBytes = 4096;
constexpr DWORD kMostConsoleProcesses = 256;
constexpr int kMostPeers = 16;
// How long, in milliseconds, a claimer waits for one that started later to
// see it and back off, before it backs off itself until its next wait.
constexpr int kClaimWaitMs = 50;
constexpr int kNameUnits = 64;

// Another kesp on this console, open for one look.
struct Peer {
  DWORD id;
  ULONG64 started;
  HANDLE process;
  HANDLE mapping;
  LockRecord* record;
};

struct Peers {
  Peer peer[kMostPeers];
  int count;
};

LONG64 read_field(volatile LONG64* field) {
  return InterlockedCompareExchange64(field, 0, 0);
}

void add_text(WCHAR* name, int* used, const wchar_t* text) {
  while (*text != 0 && *used < kNameUnits - 1) name[(*used)++] = static_cast<WCHAR>(*text++);
  name[*used] = 0;
}

// Upper-case hexadecimal, of digits digits with leading zeros, or as few as
// the value needs when digits is 0.
void add_hex(WCHAR* name, int* used, ULONG64 value, int digits) {
  if (digits == 0) {
    digits = 1;
    while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  }
  for (int shift = 4 * (digits - 1); shift >= 0 && *used < kNameUnits - 1; shift -= 4) {
    name[(*used)++] = static_cast<WCHAR>(L"0123456789ABCDEF"[(value >> shift) & 15]);
  }
  name[*used] = 0;
}

void record_name(DWORD id, ULONG64 started, WCHAR* name) {
  int used = 0;
  add_text(name, &used, L"Local\\kesp-");
  add_hex(name, &used, id, 0);
  add_text(name, &used, L"-");
  add_hex(name, &used, started, 0);
}

// As 1.0.0.2 wrote it with "%p": sixteen digits.
void window_name(HWND window, WCHAR* name) {
  int used = 0;
  add_text(name, &used, L"Local\\kesp-console-");
  add_hex(name, &used, reinterpret_cast<ULONG_PTR>(window), 16);
}

bool process_runs(HANDLE process) {
  return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

bool start_of(HANDLE process, ULONG64* started) {
  FILETIME created, ended, kernel, user;
  if (GetProcessTimes(process, &created, &ended, &kernel, &user) == 0) return false;
  *started = (static_cast<ULONG64>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return true;
}

// The view of a record, or nullptr, with nothing left open, where it is not
// committed, writable memory: a mapping made with SEC_RESERVE gives a view
// whose first interlocked access faults.
LockRecord* map_record(HANDLE mapping) {
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LockRecord));
  if (view == nullptr) return nullptr;
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(view, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT ||
      info.Protect != PAGE_READWRITE || info.RegionSize < sizeof(LockRecord)) {
    UnmapViewOfFile(view);
    return nullptr;
  }
  return static_cast<LockRecord*>(view);
}

void close_peer(Peer* peer) {
  if (peer->record != nullptr) UnmapViewOfFile(peer->record);
  if (peer->mapping != nullptr) CloseHandle(peer->mapping);
  if (peer->process != nullptr) CloseHandle(peer->process);
  *peer = Peer{};
}

void close_peers(Peers* peers) {
  for (int i = 0; i < peers->count; ++i) close_peer(&peers->peer[i]);
  peers->count = 0;
}

// Every other kesp on this console whose record can be trusted.
void find_peers(const ConsoleLock* lock, Peers* peers) {
  peers->count = 0;
  DWORD ids[kMostConsoleProcesses];
  const DWORD listed = GetConsoleProcessList(ids, kMostConsoleProcesses);
  // A list longer than the buffer stores nothing in it.
  if (listed > kMostConsoleProcesses) return;
  for (DWORD i = 0; i < listed && peers->count < kMostPeers; ++i) {
    if (ids[i] == lock->process_id) continue;
    Peer* peer = &peers->peer[peers->count];
    *peer = Peer{};
    peer->id = ids[i];
    peer->process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, ids[i]);
    WCHAR name[kNameUnits];
    if (peer->process != nullptr && process_runs(peer->process) &&
        start_of(peer->process, &peer->started)) {
      record_name(peer->id, peer->started, name);
      peer->mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    }
    if (peer->mapping != nullptr) peer->record = map_record(peer->mapping);
    if (peer->record != nullptr && read_field(&peer->record->complete) == kLockRecordComplete) {
      ++peers->count;
    } else {
      close_peer(peer);
    }
  }
}

bool started_before(const Peer& peer, const ConsoleLock* lock) {
  return peer.started != lock->started ? peer.started < lock->started : peer.id < lock->process_id;
}

// Whether the peer leaves the console to this claimer. A guest copies the
// holder's found mode on the way.
bool lets_claim(ConsoleLock* lock, const Peer& peer) {
  for (int waited = 0;; ++waited) {
    const LONG64 state = read_field(&peer.record->state);
    if (state == kLockIdle) return true;
    if (state == kLockHolding) {
      const LONG64 found = read_field(&peer.record->found_mode);
      if (lock->record != nullptr && (found & kFoundModeKnown) != 0) {
        InterlockedExchange64(&lock->record->found_mode, found);
      }
      return false;
    }
    if (started_before(peer, lock)) return false;
    if (!process_runs(peer.process)) return true;
    if (waited == kClaimWaitMs) return false;
    Sleep(1);
  }
}

// Whether a kesp 1.0.0.2 holds the console; otherwise the event is held
// from here on, for such a kesp to find.
bool older_kesp_holds(ConsoleLock* lock, DWORD mode) {
  const HWND window = GetConsoleWindow();
  if (window == nullptr || lock->window_event != nullptr) return false;
  WCHAR name[kNameUnits];
  window_name(window, name);
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name);
  // The name is another kind of object's: no kesp's.
  if (event == nullptr) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS &&
      (mode & (ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)) == 0) {
    CloseHandle(event);
    return true;
  }
  lock->window_event = event;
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

void open_lock(ConsoleLock* lock) {
  *lock = ConsoleLock{};
  lock->process_id = GetCurrentProcessId();
  if (!start_of(GetCurrentProcess(), &lock->started)) return;
  WCHAR name[kNameUnits];
  record_name(lock->process_id, lock->started, name);
  const HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kRecordBytes, name);
  // A record that stood there already is not this kesp's to trust.
  const bool made = mapping != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
  LockRecord* record = made ? map_record(mapping) : nullptr;
  if (record == nullptr) {
    if (mapping != nullptr) CloseHandle(mapping);
    return;
  }
  lock->mapping = mapping;
  lock->record = record;
  InterlockedExchange64(&record->complete, kLockRecordComplete);
}

bool take_lock(ConsoleLock* lock, DWORD* mode) {
  if (lock->record != nullptr) InterlockedExchange64(&lock->record->state, kLockClaiming);
  Peers peers;
  find_peers(lock, &peers);
  bool free = true;
  for (int i = 0; i < peers.count && free; ++i) free = lets_claim(lock, peers.peer[i]);
  if (free) free = !older_kesp_holds(lock, *mode);
  if (!free) {
    if (lock->record != nullptr) InterlockedExchange64(&lock->record->state, kLockIdle);
    close_peers(&peers);
    return false;
  }
  LONG64 found = lock->record != nullptr ? read_field(&lock->record->found_mode) : 0;
  if ((found & kFoundModeKnown) == 0) found = kFoundModeKnown | *mode;
  *mode = static_cast<DWORD>(found);
  if (lock->record != nullptr) {
    InterlockedExchange64(&lock->record->found_mode, found);
    InterlockedExchange64(&lock->record->state, kLockHolding);
  }
  for (int i = 0; i < peers.count; ++i) {
    InterlockedExchange64(&peers.peer[i].record->found_mode, found);
  }
  close_peers(&peers);
  return true;
}

void release_lock(ConsoleLock* lock) {
  if (lock->window_event != nullptr) {
    CloseHandle(lock->window_event);
    lock->window_event = nullptr;
  }
  if (lock->record == nullptr) return;
  const LONG64 found = InterlockedExchange64(&lock->record->found_mode, 0);
  InterlockedExchange64(&lock->record->state, kLockIdle);
  Peers peers;
  find_peers(lock, &peers);
  for (int i = 0; i < peers.count; ++i) {
    InterlockedCompareExchange64(&peers.peer[i].record->found_mode, 0, found);
  }
  close_peers(&peers);
}

void tell_others_escape(ConsoleLock* lock) {
  Peers peers;
  find_peers(lock, &peers);
  for (int i = 0; i < peers.count; ++i) InterlockedIncrement64(&peers.peer[i].record->told_escapes);
  close_peers(&peers);
}

bool take_told_escape(ConsoleLock* lock) {
  if (lock->record == nullptr) return false;
  const LONG64 told = read_field(&lock->record->told_escapes);
  if (told == lock->taken_escapes) return false;
  lock->taken_escapes = told;
  return true;
}
