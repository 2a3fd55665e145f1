#include "console/key_input.h"

#include "console/console.h"

void key_input_reset(KeyInput* input) {
  key_decoder_reset(&input->decoder);
  input->last_byte_ns = 0;
  key_queue_reset(&input->queue);
  input->signal_characters = {-1, -1, -1};
}

TerminalSignal key_input_byte(KeyInput* input, unsigned char byte, int64_t now_ns) {
  int codes[kMaxCodesPerByte];
  const KeyFeed fed = key_decoder_feed(&input->decoder, byte, codes);
  input->last_byte_ns = now_ns;
  const int character = fed.sequence_character;
  const SignalCharacters& signals = input->signal_characters;
  // The decoder gives such a key no codes besides its own.
  if (character >= 0) {
    if (character == signals.interrupt) return kInterruptSignal;
    if (character == signals.quit) return kQuitSignal;
    if (character == signals.suspend) return kSuspendSignal;
  }
  key_queue_push_codes(&input->queue, codes, fed.count);
  return kNoTerminalSignal;
}

void key_input_read_ended(KeyInput* input) {
  key_decoder_read_ended(&input->decoder);
}

int64_t key_input_grace_ends_ns(const KeyInput* input) {
  const int grace_ms = key_decoder_grace_ms(&input->decoder);
  if (grace_ms < 0) return 0;
  return input->last_byte_ns + grace_ms * kNsPerMs;
}

void key_input_quiet(KeyInput* input, int64_t now_ns) {
  const int64_t grace_ends = key_input_grace_ends_ns(input);
  // With a last byte at 5 ms and a grace of 50 ms, 55 ms ends the sequence and 54 ms does not.
  if (grace_ends == 0 || now_ns < grace_ends) return;
  key_input_end_sequence(input);
}

void key_input_end_sequence(KeyInput* input) {
  int codes[kMaxCodesPerByte];
  key_queue_push_codes(&input->queue, codes, key_decoder_idle(&input->decoder, codes));
}
