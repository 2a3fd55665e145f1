#include "console/key_input.h"

#include "console/console.h"

void key_input_reset(KeyInput* input) {
  key_decoder_reset(&input->decoder);
  input->last_byte_ns = 0;
  key_queue_reset(&input->queue);
}

void key_input_byte(KeyInput* input, unsigned char byte, int64_t now_ns) {
  int codes[kMaxCodesPerByte];
  key_queue_push_codes(&input->queue, codes, key_decoder_feed(&input->decoder, byte, codes));
  input->last_byte_ns = now_ns;
}

int64_t key_input_grace_ends_ns(const KeyInput* input) {
  const int grace_ms = key_decoder_grace_ms(&input->decoder);
  if (grace_ms < 0) return 0;
  return input->last_byte_ns + grace_ms * kNsPerMs;
}

void key_input_quiet(KeyInput* input, int64_t now_ns) {
  const int64_t grace_ends = key_input_grace_ends_ns(input);
  if (grace_ends == 0 || now_ns < grace_ends) return;
  key_input_end_sequence(input);
}

void key_input_end_sequence(KeyInput* input) {
  int codes[kMaxCodesPerByte];
  key_queue_push_codes(&input->queue, codes, key_decoder_idle(&input->decoder, codes));
}
