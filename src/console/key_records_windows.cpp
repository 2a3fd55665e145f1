#include "console/key_records_windows.h"

#include "console/key_codes.h"
#include "text/utf.h"

namespace {

void queue_codes(KeyRecords* input, const int* codes, int count) {
  key_queue_push_codes(&input->keys.queue, codes, count);
}

void queue_pair(KeyRecords* input, int second) {
  const int codes[2] = {kTwoCodeKey, second};
  queue_codes(input, codes, 2);
}

void decode_character(KeyRecords* input, char32_t character, int64_t now_ns) {
  char bytes[kMaxUtf8Length];
  const size_t length = utf8_encode(character, bytes);
  for (size_t i = 0; i < length; ++i) {
    key_input_byte(&input->keys, static_cast<unsigned char>(bytes[i]), now_ns);
  }
}

// The second code of a key that has a virtual key but no character; -1 for
// the keys that are no key press of their own.
int virtual_key_code(WORD virtual_key) {
  switch (virtual_key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return -1;
    case VK_UP:
      return kKeyUp;
    case VK_DOWN:
      return kKeyDown;
    case VK_LEFT:
      return kKeyLeft;
    case VK_RIGHT:
      return kKeyRight;
    case VK_HOME:
      return kKeyHome;
    case VK_END:
      return kKeyEnd;
    case VK_PRIOR:
      return kKeyPageUp;
    case VK_NEXT:
      return kKeyPageDown;
    case VK_INSERT:
      return kKeyInsert;
    case VK_DELETE:
      return kKeyDelete;
    case VK_CLEAR:
      return kKeyKeypadCentre;
    case VK_F11:
      return kKeyF11;
    case VK_F12:
      return kKeyF12;
    default:
      break;
  }
  if (virtual_key >= VK_F1 && virtual_key <= VK_F10) return kKeyF1 + (virtual_key - VK_F1);
  return kUnknownKeyCode;
}

// A character typed by a key is one key press whatever the length of its
// UTF-8 form, with the form's first byte as its one code, as the key decoder
// gives it for a terminal's bytes: never 27, y or n.
void queue_character(KeyRecords* input, char32_t character) {
  char bytes[kMaxUtf8Length];
  utf8_encode(character, bytes);
  const int code = static_cast<unsigned char>(bytes[0]);
  queue_codes(input, &code, 1);
}

// A key taken from its virtual key, with the character it types (0 for
// none).
void take_key(KeyRecords* input, const KEY_EVENT_RECORD& key, char32_t character) {
  const WORD virtual_key = key.wVirtualKeyCode;
  const DWORD state = key.dwControlKeyState;
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  // AltGr arrives as right Alt with left Ctrl and types a character of its
  // own.
  const bool alt_gr = (state & RIGHT_ALT_PRESSED) != 0 && (state & LEFT_CTRL_PRESSED) != 0;
  if (virtual_key == VK_ESCAPE) {
    const int code = kEscape;
    queue_codes(input, &code, 1);
    return;
  }
  if (virtual_key == VK_TAB && (state & SHIFT_PRESSED) != 0) {
    queue_pair(input, kKeyShiftTab);
    return;
  }
  if (character != 0) {
    // A console host turns the Escape and the key that a terminal in front
    // of it (tmux, screen, a slow link) handed over together into one key
    // with Alt: Alt+Enter for ESC CR. As with those bytes on a POSIX
    // terminal, a control character, a blank or DEL with Alt is an Escape
    // and then the key, so that the Escape is not lost.
    if (alt && !alt_gr && (character <= ' ' || character == 0x7f)) {
      const int codes[2] = {kEscape, static_cast<int>(character)};
      queue_codes(input, codes, 2);
      return;
    }
    if (alt && !alt_gr) {
      queue_pair(input, character < 0x80 ? letter_scan_code(static_cast<unsigned char>(character))
                                         : kUnknownKeyCode);
      return;
    }
    queue_character(input, character);
    return;
  }
  const int second = virtual_key_code(virtual_key);
  if (second >= 0) queue_pair(input, second);
}

}  // namespace

void key_records_reset(KeyRecords* input) {
  key_input_reset(&input->keys);
  input->high_surrogate = 0;
}

void key_records_feed(KeyRecords* input, const INPUT_RECORD& record, int64_t now_ns) {
  if (record.EventType != KEY_EVENT) return;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  if (!key.bKeyDown) return;
  key_input_quiet(&input->keys, now_ns);

  const WCHAR unit = key.uChar.UnicodeChar;
  if (utf16_is_high_surrogate(unit)) {
    input->high_surrogate = unit;
    return;
  }
  char32_t character = unit;
  if (utf16_is_low_surrogate(unit)) {
    character = input->high_surrogate != 0 ? utf16_pair(input->high_surrogate, unit)
                                           : kReplacementCharacter;
  } else if (input->high_surrogate != 0) {
    // The first half of a character whose second half never came.
    queue_character(input, kReplacementCharacter);
  }
  input->high_surrogate = 0;

  // The characters of a virtual terminal sequence, and a character that
  // follows one while it is pending, go through the decoder. An Escape key
  // of its own, like any key without a character, ends what is pending.
  const bool pending = key_decoder_pending(&input->keys.decoder) != 0;
  if (character != 0 &&
      (key.wVirtualKeyCode == 0 || (pending && key.wVirtualKeyCode != VK_ESCAPE))) {
    decode_character(input, character, now_ns);
    return;
  }
  if (key.wVirtualKeyCode == 0) return;
  // Shift, Ctrl or Alt alone is no key: it leaves a sequence pending.
  if (character == 0 && virtual_key_code(key.wVirtualKeyCode) < 0) return;
  // A key with a virtual key of its own breaks off what is pending.
  if (pending) key_input_end_sequence(&input->keys);
  take_key(input, key, character);
}
