// The few types, constants and functions of the Windows API that the
// console's rooms use, with the values Microsoft documents for them, so that
// the console record decoder's fuzz target and the unit tests of the
// console's state (tests/windows_shim) build and run on any host. The
// functions are only declared: tests/windows_shim/fake_windows.cpp
// implements them. kesp.exe is built against the real header.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int BOOL;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef int16_t SHORT;
typedef char16_t WCHAR;
typedef char CHAR;
typedef void* HANDLE;
typedef void* HWND;

#define WINAPI
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

struct KEY_EVENT_RECORD {
  BOOL bKeyDown;
  WORD wRepeatCount;
  WORD wVirtualKeyCode;
  WORD wVirtualScanCode;
  union {
    WCHAR UnicodeChar;
    CHAR AsciiChar;
  } uChar;
  DWORD dwControlKeyState;
};

struct FOCUS_EVENT_RECORD {
  BOOL bSetFocus;
};

struct INPUT_RECORD {
  WORD EventType;
  union {
    KEY_EVENT_RECORD KeyEvent;
    FOCUS_EVENT_RECORD FocusEvent;
  } Event;
};

constexpr WORD KEY_EVENT = 0x0001;
constexpr WORD MOUSE_EVENT = 0x0002;
constexpr WORD WINDOW_BUFFER_SIZE_EVENT = 0x0004;
constexpr WORD FOCUS_EVENT = 0x0010;

constexpr DWORD RIGHT_ALT_PRESSED = 0x0001;
constexpr DWORD LEFT_ALT_PRESSED = 0x0002;
constexpr DWORD RIGHT_CTRL_PRESSED = 0x0004;
constexpr DWORD LEFT_CTRL_PRESSED = 0x0008;
constexpr DWORD SHIFT_PRESSED = 0x0010;

constexpr WORD VK_TAB = 0x09;
constexpr WORD VK_CLEAR = 0x0c;
constexpr WORD VK_RETURN = 0x0d;
constexpr WORD VK_SHIFT = 0x10;
constexpr WORD VK_CONTROL = 0x11;
constexpr WORD VK_MENU = 0x12;
constexpr WORD VK_CAPITAL = 0x14;
constexpr WORD VK_ESCAPE = 0x1b;
constexpr WORD VK_SPACE = 0x20;
constexpr WORD VK_PRIOR = 0x21;
constexpr WORD VK_NEXT = 0x22;
constexpr WORD VK_END = 0x23;
constexpr WORD VK_HOME = 0x24;
constexpr WORD VK_LEFT = 0x25;
constexpr WORD VK_UP = 0x26;
constexpr WORD VK_RIGHT = 0x27;
constexpr WORD VK_DOWN = 0x28;
constexpr WORD VK_INSERT = 0x2d;
constexpr WORD VK_DELETE = 0x2e;
constexpr WORD VK_LWIN = 0x5b;
constexpr WORD VK_RWIN = 0x5c;
constexpr WORD VK_F1 = 0x70;
constexpr WORD VK_F10 = 0x79;
constexpr WORD VK_F11 = 0x7a;
constexpr WORD VK_F12 = 0x7b;
constexpr WORD VK_NUMLOCK = 0x90;
constexpr WORD VK_SCROLL = 0x91;
constexpr WORD VK_LSHIFT = 0xa0;
constexpr WORD VK_RSHIFT = 0xa1;
constexpr WORD VK_LCONTROL = 0xa2;
constexpr WORD VK_RCONTROL = 0xa3;
constexpr WORD VK_LMENU = 0xa4;
constexpr WORD VK_RMENU = 0xa5;
constexpr WORD VK_OEM_4 = 0xdb;

// Handles, waits and threads.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
constexpr DWORD INFINITE = 0xffffffff;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xffffffff;
constexpr DWORD THREAD_SUSPEND_RESUME = 0x0002;

struct CRITICAL_SECTION {
  int depth;  // how often it is entered; the fake is single-threaded
};

typedef union {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  int64_t QuadPart;
} LARGE_INTEGER;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// The console.
constexpr DWORD ENABLE_PROCESSED_INPUT = 0x0001;
constexpr DWORD ENABLE_LINE_INPUT = 0x0002;
constexpr DWORD ENABLE_ECHO_INPUT = 0x0004;
constexpr DWORD ENABLE_WINDOW_INPUT = 0x0008;
constexpr DWORD ENABLE_VIRTUAL_TERMINAL_INPUT = 0x0200;
constexpr WORD FOREGROUND_BLUE = 0x0001;
constexpr WORD FOREGROUND_GREEN = 0x0002;
constexpr WORD FOREGROUND_RED = 0x0004;

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD STATUS_CONTROL_C_EXIT = 0xC000013A;
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD event);

// Interlocked operations: the fake is single-threaded, but the compiler's
// atomics keep them what they are.
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedCompareExchange64(volatile LONG64* target, LONG64 exchange,
                                           LONG64 comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);
DWORD SuspendThread(HANDLE thread);
[[noreturn]] void ExitProcess(DWORD status);

BOOL GetConsoleMode(HANDLE console, DWORD* mode);
BOOL SetConsoleMode(HANDLE console, DWORD mode);
BOOL FlushConsoleInputBuffer(HANDLE console);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add);

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
void GetLocalTime(SYSTEMTIME* time);

// The console's lock (tests/windows_shim/fake_windows_lock.cpp).
typedef uintptr_t ULONG_PTR;
typedef size_t SIZE_T;
struct SECURITY_ATTRIBUTES;
struct MEMORY_BASIC_INFORMATION {
  void* BaseAddress;
  void* AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_TYPE_CHAR = 0x2;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD FILE_MAP_WRITE = 0x2;
constexpr DWORD FILE_MAP_READ = 0x4;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD SEC_RESERVE = 0x04000000;
constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

inline LONG64 InterlockedExchange64(volatile LONG64* target, LONG64 value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedIncrement64(volatile LONG64* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE model);
DWORD GetFileType(HANDLE handle);
HWND GetConsoleWindow();
DWORD GetConsoleProcessList(DWORD* ids, DWORD count);
DWORD GetCurrentProcessId();
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD id);
BOOL GetProcessTimes(HANDLE process, FILETIME* created, FILETIME* ended, FILETIME* kernel,
                     FILETIME* user);
HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect,
                          DWORD size_high, DWORD size_low, const WCHAR* name);
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, const WCHAR* name);
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                    SIZE_T bytes);
BOOL UnmapViewOfFile(const void* view);
SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T size);
HANDLE CreateEventW(SECURITY_ATTRIBUTES* security, BOOL manual_reset, BOOL initial_state,
                    const WCHAR* name);
DWORD GetLastError();
void Sleep(DWORD milliseconds);

// The screen (tests/windows_shim/fake_windows.cpp).
struct COORD {
  SHORT X;
  SHORT Y;
};
struct SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
};
struct CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
};
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);

HANDLE GetStdHandle(DWORD which);
BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info);
BOOL FillConsoleOutputCharacterA(HANDLE console, CHAR character, DWORD cells, COORD from,
                                 DWORD* done);
BOOL FillConsoleOutputAttribute(HANDLE console, WORD attribute, DWORD cells, COORD from,
                                DWORD* done);
BOOL SetConsoleCursorPosition(HANDLE console, COORD position);
BOOL WriteConsoleW(HANDLE console, const void* units, DWORD count, DWORD* done, void* reserved);

// The reader of console input (tests/windows_shim/fake_windows.cpp).
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(void* parameter);
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;

HANDLE CreateThread(SECURITY_ATTRIBUTES* security, SIZE_T stack, LPTHREAD_START_ROUTINE routine,
                    void* parameter, DWORD flags, DWORD* id);
BOOL ReadConsoleInputW(HANDLE console, INPUT_RECORD* records, DWORD count, DWORD* read);
BOOL WriteConsoleInputW(HANDLE console, const INPUT_RECORD* records, DWORD count, DWORD* written);
BOOL SetEvent(HANDLE event);
