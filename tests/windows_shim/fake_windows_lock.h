// The part of the scripted Windows (fake_windows.h) that the console's lock
// sees: the processes of one console, named mappings and events with their
// handles, and the views of mappings, all in the memory of the test.
// Several kesps run in one test process: each call is made as the process
// named by fake_become, and a process's handles and views are its own,
// closed when it is killed, so that a name lives exactly as long as on
// Windows. fake_windows.cpp's WaitForSingleObject and CloseHandle hand the
// handles made here to fake_lock_wait and fake_lock_close.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

void fake_lock_reset();

// A process that runs, listed on the console unless told otherwise.
void fake_add_process(DWORD id, ULONG64 started, bool on_console = true);
// From here on the calls are this process's.
void fake_become(DWORD id);
// Ends the process as TerminateProcess does: its handles and views go, and
// it leaves the console's list.
void fake_kill(DWORD id);
// The process ends but stays on the console's list, with its handles, as
// one on its way out does.
void fake_end(DWORD id);
// OpenProcess of this process fails with ERROR_ACCESS_DENIED, as for
// another user's.
void fake_deny_access(DWORD id);
// The console's window; none unless set.
void fake_set_window(HWND window);

// The memory of a named mapping, made by the current process: 4096 bytes,
// left reserved and not committed with reserve.
HANDLE fake_make_mapping(const std::u16string& name, bool reserve);
void* fake_memory_of(const std::u16string& name);
// Whether a name is held by any object.
bool fake_name_exists(const std::u16string& name);
// What VirtualQuery gives as the protection of reserved pages, which
// Windows leaves undefined: 0 unless told.
void fake_set_reserved_protection(DWORD protection);
// How often Sleep was called since the reset.
int fake_sleeps();
// Handles and views that are still open, of every process.
int fake_open_handles();

// Runs before every call the lock makes of the stand-in, with the number
// of calls made so far, until cleared (an empty function). Calls made from
// within it run it no more.
void fake_before_each_call(std::function<void(int)> hook);

std::u16string to_u16(const std::string& text);

// For a handle made here, what a wait gives (in result) and the close;
// other handles are left alone.
void fake_lock_wait(HANDLE handle, DWORD* result);
void fake_lock_close(HANDLE handle);
