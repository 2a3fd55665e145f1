// Keys as they arrive: each byte a terminal sends (or each character of a
// virtual terminal sequence on a Windows console) goes to the key decoder
// the moment it comes, the codes wait in the key queue, and the grace that
// tells a lone Escape from a sequence runs from the arrival of the last
// byte. Pure: the console says what arrived and when.
#pragma once

#include <stdint.h>

#include "console/key_decoder.h"
#include "console/key_queue.h"

// What the terminal's driver does on its interrupt, quit and suspend
// characters (with ISIG on): the signal it sends.
enum TerminalSignal { kNoTerminalSignal, kInterruptSignal, kQuitSignal, kSuspendSignal };

// Those three characters as the terminal has them, each -1 where the
// driver turns none into that signal.
struct SignalCharacters {
  int interrupt;
  int quit;
  int suspend;
};

struct KeyInput {
  KeyDecoder decoder;
  int64_t last_byte_ns;  // when the decoder was last fed
  KeyQueue queue;        // what key_waiting and read_key hand out
  // A key that the terminal sends as a sequence (the kitty protocol,
  // modifyOtherKeys) reaches kesp without the driver seeing its character;
  // when that is one of these, the key is the driver's signal, not a key.
  // None after key_input_reset.
  SignalCharacters signal_characters;
};

void key_input_reset(KeyInput* input);

// One byte, arrived at now_ns. The signal that the key it completes stands
// for, which is then not queued; kNoTerminalSignal for every other byte.
TerminalSignal key_input_byte(KeyInput* input, unsigned char byte, int64_t now_ns);

// The bytes that arrived together have all been given to key_input_byte
// (see key_decoder_read_ended).
void key_input_read_ended(KeyInput* input);

// When what the decoder holds is to be taken as it stands if nothing more
// arrives; 0 when nothing is pending.
int64_t key_input_grace_ends_ns(const KeyInput* input);

// The input has stayed quiet until now_ns: what is pending is taken as it
// stands once its grace has run out (a lone Escape is 27, a sequence cut off
// is one two-code key).
void key_input_quiet(KeyInput* input, int64_t now_ns);

// What is pending is taken as it stands at once, as when a key that the
// decoder does not see breaks the sequence off.
void key_input_end_sequence(KeyInput* input);
