// A console key event, as the Windows console hands one over, for the tests
// of the console's key records and of its reader (with the real windows.h
// or the shim's).
#pragma once

#include <windows.h>

inline INPUT_RECORD key_event(WORD virtual_key, WCHAR character, DWORD state = 0,
                              BOOL down = TRUE) {
  INPUT_RECORD record = {};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}
