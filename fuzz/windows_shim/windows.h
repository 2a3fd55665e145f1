// The few console input types and constants of the Windows API that the
// console record decoder uses, with the values Microsoft documents for
// them, so that its fuzz target builds and runs on any host. Only the fuzz
// target includes this; kesp.exe is built against the real header.
#pragma once

#include <stdint.h>

typedef int BOOL;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef char16_t WCHAR;
typedef char CHAR;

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

struct INPUT_RECORD {
  WORD EventType;
  union {
    KEY_EVENT_RECORD KeyEvent;
  } Event;
};

constexpr WORD KEY_EVENT = 0x0001;
constexpr WORD MOUSE_EVENT = 0x0002;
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
