// The key decoder fed any bytes, with the input going quiet at any point.
// The first input byte schedules the quiet moments: after the i-th byte fed,
// key_decoder_idle is called when bit (i % 8) of it is set.
//
// Checked: no call gives more than kMaxCodesPerByte codes (the code buffer is
// a heap block of exactly that size, so AddressSanitizer catches a write past
// it); a 0 is always followed, within the same call, by a second code that is
// never 27, y or n; the input going quiet leaves nothing pending; an Escape code comes only from a
// fed Escape, from a byte that ends a sequence begun, or from the input going quiet; and a byte
// fed outside a sequence, other than Escape and NUL, is its own code, unless it is a continuation
// byte that completes the key of a character beyond ASCII.
#include <memory>

#include "console/key_decoder.h"
#include "fuzz_text.h"

namespace {

// Checks one call's codes; fed is the byte fed, or -1 for key_decoder_idle
// and for a byte fed inside a sequence.
void check_codes(const int* codes, int count, int fed) {
  FUZZ_CHECK(count >= 0 && count <= kMaxCodesPerByte);
  for (int i = 0; i < count; ++i) {
    FUZZ_CHECK(codes[i] >= 0 && codes[i] <= 255);
    if (codes[i] == 0) {
      FUZZ_CHECK(i + 1 < count);
      ++i;
      FUZZ_CHECK(codes[i] != kEscape && codes[i] != 'y' && codes[i] != 'n');
      FUZZ_CHECK(codes[i] >= 0 && codes[i] <= 255);
    } else if (codes[i] == kEscape) {
      FUZZ_CHECK(fed == -1 || fed == kEscape);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned quiet_schedule = data[0];
  std::unique_ptr<int[]> codes(new int[kMaxCodesPerByte]);
  KeyDecoder decoder;
  key_decoder_reset(&decoder);
  FUZZ_CHECK(!key_decoder_pending(&decoder));
  for (size_t i = 1; i < size; ++i) {
    const unsigned char byte = data[i];
    const bool in_sequence = key_decoder_pending(&decoder) != 0;
    const int count = key_decoder_feed(&decoder, byte, codes.get()).count;
    check_codes(codes.get(), count, in_sequence ? -1 : byte);
    if (!in_sequence && byte != kEscape && byte != 0) {
      const bool continuation = byte >= 0x80 && byte <= 0xbf;
      FUZZ_CHECK((count == 1 && codes[0] == byte) || (continuation && count == 0));
    }
    if ((quiet_schedule >> (i % 8)) & 1u) {
      check_codes(codes.get(), key_decoder_idle(&decoder, codes.get()), -1);
      FUZZ_CHECK(!key_decoder_pending(&decoder));
    }
  }
  return 0;
}
