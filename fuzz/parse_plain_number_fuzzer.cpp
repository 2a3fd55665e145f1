// parse_plain_number against two models: 32-bit arithmetic that wraps, and,
// where no wrap can happen, the C library's own strtol in the "C" locale
// (which libFuzzer never changes). The text is not changed.
#include <stdlib.h>
#include <string.h>

#include "args/args.h"
#include "fuzz_text.h"

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Also counts the digits, so that the caller knows whether strtol may judge.
uint32_t model_number(const char* text, size_t* digits) {
  const char* at = text;
  while (is_space(*at)) ++at;
  const bool negative = *at == '-';
  if (*at == '+' || *at == '-') ++at;
  uint64_t value = 0;
  *digits = 0;
  for (; *at >= '0' && *at <= '9'; ++at, ++*digits) {
    value = (value * 10 + static_cast<uint64_t>(*at - '0')) & 0xffffffffu;
  }
  if (negative) value = (0x100000000u - value) & 0xffffffffu;
  return static_cast<uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz_text(data, size);
  const auto before = fuzz_text(data, size);
  const int32_t number = parse_plain_number(text.get());
  size_t digits = 0;
  FUZZ_CHECK(static_cast<uint32_t>(number) == model_number(text.get(), &digits));
  if (digits <= 9) FUZZ_CHECK(number == strtol(text.get(), nullptr, 10));
  FUZZ_CHECK(memcmp(text.get(), before.get(), size + 1) == 0);
  return 0;
}
