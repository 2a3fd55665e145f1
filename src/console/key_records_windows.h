// Console input records turned into key codes, and the codes queued until
// key_waiting and read_key hand them out: the Windows counterpart of
// key_decoder.h. A pure function of the records fed to it and of the times
// they are said to arrive, so that it is tested without a console; the
// reader thread (input_windows.cpp) feeds it what ReadConsoleInputW gives,
// the moment it arrives.
//
// A key event has a virtual key and, when the key types one, a character.
// Most keys are taken from the virtual key (Escape, cursor and function
// keys, Alt combinations). A console in virtual terminal input mode, which a
// parent can leave on, sends cursor and function keys as the characters of
// an escape sequence instead, each in an event of its own with virtual key
// 0: Up is ESC, '[' and 'A'. Such characters go through the same key decoder
// as the bytes of a POSIX terminal, with the same grace for a lone Escape,
// so that an arrow key never reads as Escape.
//
// A character beyond ASCII is one key and one code, the first byte of its
// UTF-8 form, as on a POSIX terminal: a surrogate pair, which arrives as two
// events, is one key too. Key codes are those of key_codes.h, as on POSIX
// terminals: any key without a character and without a code there, and Alt
// with any other character than a letter, gives kTwoCodeKey and
// kUnknownKeyCode.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "console/key_input.h"

struct KeyRecords {
  // The decoder, its grace and the queue of codes, as on a POSIX terminal:
  // key_input_quiet and key_input_grace_ends_ns apply to it, and
  // key_queue_waiting and key_queue_take to keys.queue.
  KeyInput keys;
  // The first half of a character outside the basic plane, which arrives as
  // two events; 0 for none.
  WCHAR high_surrogate;
};

void key_records_reset(KeyRecords* input);

// Takes one input record that arrived at now_ns. Events that are no key
// press (key releases, Shift, Ctrl or Alt alone, mouse, focus, resizing) give
// nothing; a key event's repeat count does not make it several presses.
void key_records_feed(KeyRecords* input, const INPUT_RECORD& record, int64_t now_ns);
