#include "fake_windows.h"

#include <stdio.h>

#include "fake_windows_lock.h"

FakeWindows g_fake;

namespace {

char g_input_object;
char g_standard_output_object;
char g_process_object;
char g_thread_object;
char g_main_thread_object;

std::string hex(DWORD value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

std::string at(COORD position) {
  return " at " + std::to_string(position.X) + "," + std::to_string(position.Y);
}

}  // namespace

void fake_windows_reset() {
  g_fake = FakeWindows();
}

void fake_call(const std::string& call) {
  g_fake.calls.push_back(g_fake.sections_held > 0 ? call + " [locked]" : call);
}

HANDLE fake_console_input() {
  return &g_input_object;
}

HANDLE fake_standard_output() {
  return &g_standard_output_object;
}

HANDLE fake_main_thread() {
  return &g_main_thread_object;
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  section->depth = 0;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
  ++section->depth;
  ++g_fake.sections_held;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  --section->depth;
  --g_fake.sections_held;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD /*milliseconds*/) {
  DWORD result = WAIT_TIMEOUT;
  fake_lock_wait(handle, &result);
  return result;
}

BOOL CloseHandle(HANDLE handle) {
  fake_lock_close(handle);
  return TRUE;
}

HANDLE GetCurrentProcess() {
  return &g_process_object;
}

HANDLE GetCurrentThread() {
  return &g_thread_object;
}

DWORD GetCurrentThreadId() {
  return g_fake.thread_id;
}

BOOL DuplicateHandle(HANDLE /*source_process*/, HANDLE source, HANDLE /*target_process*/,
                     HANDLE* target, DWORD /*access*/, BOOL /*inherit*/, DWORD /*options*/) {
  *target = source == &g_thread_object && g_fake.thread_id == 1 ? &g_main_thread_object : source;
  return TRUE;
}

DWORD SuspendThread(HANDLE thread) {
  g_fake.sections_at_suspend = g_fake.sections_held;
  fake_call(thread == &g_main_thread_object ? "SuspendThread main" : "SuspendThread other");
  return 0;
}

void ExitProcess(DWORD status) {
  fake_call("ExitProcess " + hex(status));
  throw FakeProcessExit{status};
}

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
  if (console != &g_input_object || g_fake.get_mode_fails) return FALSE;
  *mode = g_fake.console_mode;
  return TRUE;
}

BOOL SetConsoleMode(HANDLE console, DWORD mode) {
  fake_call("SetConsoleMode " + hex(mode));
  if (console != &g_input_object || g_fake.set_mode_fails) return FALSE;
  g_fake.console_mode = mode;
  return TRUE;
}

BOOL FlushConsoleInputBuffer(HANDLE /*console*/) {
  fake_call("FlushConsoleInputBuffer");
  return TRUE;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  if (routine == nullptr) {
    g_fake.ctrl_c_ignored = add != FALSE;
  } else {
    g_fake.control_handler = add != FALSE ? routine : nullptr;
  }
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = 10000000;
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  count->QuadPart = g_fake.performance_counter;
  return TRUE;
}

void GetLocalTime(SYSTEMTIME* time) {
  *time = SYSTEMTIME{2027, 1, 0, 3, 0, 0, 0, 0};
}

HANDLE GetStdHandle(DWORD which) {
  return which == STD_OUTPUT_HANDLE ? &g_standard_output_object : INVALID_HANDLE_VALUE;
}

BOOL GetConsoleScreenBufferInfo(HANDLE /*console*/, CONSOLE_SCREEN_BUFFER_INFO* info) {
  *info = g_fake.screen;
  return TRUE;
}

BOOL FillConsoleOutputCharacterA(HANDLE /*console*/, CHAR character, DWORD cells, COORD from,
                                 DWORD* done) {
  fake_call("FillConsoleOutputCharacterA '" + std::string(1, character) + "' " +
            std::to_string(cells) + at(from));
  *done = cells;
  return TRUE;
}

BOOL FillConsoleOutputAttribute(HANDLE /*console*/, WORD attribute, DWORD cells, COORD from,
                                DWORD* done) {
  fake_call("FillConsoleOutputAttribute " + hex(attribute) + " " + std::to_string(cells) +
            at(from));
  *done = cells;
  return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE /*console*/, COORD position) {
  fake_call("SetConsoleCursorPosition" + at(position));
  g_fake.screen.dwCursorPosition = position;
  return TRUE;
}

// The text as UTF-8, each unit below 0x80 as itself and any other as '?'.
BOOL WriteConsoleW(HANDLE /*console*/, const void* units, DWORD count, DWORD* done,
                   void* /*reserved*/) {
  std::string text;
  for (DWORD i = 0; i < count; ++i) {
    const WCHAR unit = static_cast<const WCHAR*>(units)[i];
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  fake_call("WriteConsoleW " + text);
  *done = count;
  return TRUE;
}

HANDLE CreateThread(SECURITY_ATTRIBUTES* /*security*/, SIZE_T /*stack*/,
                    LPTHREAD_START_ROUTINE routine, void* parameter, DWORD /*flags*/,
                    DWORD* /*id*/) {
  fake_call("CreateThread");
  routine(parameter);
  return &g_thread_object;
}

BOOL ReadConsoleInputW(HANDLE /*console*/, INPUT_RECORD* records, DWORD count, DWORD* read) {
  if (g_fake.reads.empty()) {
    if (g_fake.all_read != nullptr) g_fake.all_read();
    *read = 0;
    return FALSE;
  }
  const std::vector<INPUT_RECORD> given = g_fake.reads.front();
  g_fake.reads.erase(g_fake.reads.begin());
  *read = 0;
  for (const INPUT_RECORD& record : given) {
    if (*read < count) records[(*read)++] = record;
  }
  return TRUE;
}

BOOL WriteConsoleInputW(HANDLE /*console*/, const INPUT_RECORD* /*records*/, DWORD count,
                        DWORD* written) {
  fake_call("WriteConsoleInputW");
  *written = count;
  return TRUE;
}

BOOL SetEvent(HANDLE /*event*/) {
  fake_call("SetEvent");
  return TRUE;
}
