// Property: no input holds the decoder in a sequence past its grace. While
// something is pending the grace is an Escape's or a sequence's, counted
// from the last byte; once it has passed with nothing more, nothing is
// pending; and between sequences nothing is.
//
// The input: any bytes, each arriving after a gap it gives (up to about a
// second), with reads ending where it says.
#include "console/key_input.h"
#include "key_properties.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;

void check_grace(const KeyInput& input) {
  const int grace_ms = key_decoder_grace_ms(&input.decoder);
  const bool pending = key_decoder_pending(&input.decoder) != 0;
  FUZZ_CHECK(pending == (grace_ms >= 0));
  FUZZ_CHECK(grace_ms == -1 || grace_ms == kEscapeGraceMs || grace_ms == kSequenceGraceMs);
  const int64_t ends = key_input_grace_ends_ns(&input);
  FUZZ_CHECK(pending ? ends == input.last_byte_ns + grace_ms * kNsPerMs : ends == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Choices choices = choices_of(data, size);
  KeyInput input;
  key_input_reset(&input);
  int64_t now = 1000 * kNsPerMs;
  while (choices_left(&choices)) {
    const unsigned char byte = choose_byte(&choices);
    const unsigned char gap = choose_byte(&choices);
    key_input_byte(&input, byte, now);
    if (gap & 1) key_input_read_ended(&input);
    check_grace(input);
    const int64_t next = now + (gap >> 1) * 8 * kNsPerMs;
    key_input_quiet(&input, next);
    const int64_t ends = key_input_grace_ends_ns(&input);
    FUZZ_CHECK(ends == 0 || ends > next);
    check_grace(input);
    now = next;
    while (key_queue_waiting(&input.queue)) key_queue_take(&input.queue);
  }
  key_input_quiet(&input, now + kSequenceGraceMs * kNsPerMs);
  FUZZ_CHECK(!key_decoder_pending(&input.decoder));
  return 0;
}
