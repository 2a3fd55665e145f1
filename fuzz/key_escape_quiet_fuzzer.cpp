// Property: whatever came before, an Escape followed by quiet (its grace
// passing) gives 27, and gives it after the short grace of a lone Escape.
//
// The input: any bytes, with reads ending and the input going quiet between
// them where it says; then an Escape and quiet. Checked on the decoder, and
// on the key input with its clock and queue, where the newest key after the
// grace must be that Escape.
#include "console/key_input.h"
#include "key_properties.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;

void check_decoder(Choices choices) {
  FedDecoder fed;
  fed_decoder_reset(&fed);
  const std::string before = choose_bytes(&choices, choose(&choices, 64));
  feed_with_breaks(&fed, &choices, before);
  feed_byte(&fed, kEscape);
  if (choose_byte(&choices) & 1) key_decoder_read_ended(&fed.decoder);
  FUZZ_CHECK(key_decoder_grace_ms(&fed.decoder) == kEscapeGraceMs);
  const size_t given = fed.codes.size();
  go_quiet(&fed);
  FUZZ_CHECK(fed.codes.size() == given + 1 && fed.codes.back() == kEscape);
}

void check_key_input(Choices choices) {
  KeyInput input;
  key_input_reset(&input);
  int64_t now = 0;
  const std::string before = choose_bytes(&choices, choose(&choices, 64));
  for (char byte : before) {
    key_input_byte(&input, static_cast<unsigned char>(byte), now);
    now += choose_byte(&choices) * 4 * kNsPerMs;
    key_input_quiet(&input, now);
  }
  key_input_byte(&input, kEscape, now);
  key_input_quiet(&input, now + kEscapeGraceMs * kNsPerMs);
  int newest = -1;
  while (key_queue_waiting(&input.queue)) {
    const int code = key_queue_take(&input.queue);
    // A two-code key's second code is no key of its own.
    newest = code == kTwoCodeKey ? (key_queue_take(&input.queue), kTwoCodeKey) : code;
  }
  FUZZ_CHECK(newest == kEscape);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_decoder(choices_of(data, size));
  check_key_input(choices_of(data, size));
  return 0;
}
