// parse_duration against a model written from its rules: at most three
// fields of at most three digits, each stopped by any character that is not
// a digit, weights 3600, 60 and 1. Whatever the text, the result lies within
// 0 to kLongestParsedDuration and the text is not changed.
#include <string.h>

#include "args/args.h"
#include "fuzz_text.h"

namespace {

int64_t model_duration(const char* text, size_t length) {
  static const int64_t kWeights[3] = {3600, 60, 1};
  int64_t total = 0;
  size_t at = 0;
  for (int field = 0; field < 3 && at < length; ++field) {
    int64_t value = 0;
    for (int digits = 0; digits < 3 && at < length && text[at] >= '0' && text[at] <= '9';
         ++digits) {
      value = value * 10 + (text[at++] - '0');
    }
    total += value * kWeights[field];
    if (at >= length) break;
    ++at;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz_text(data, size);
  const auto before = fuzz_text(data, size);
  const int32_t seconds = parse_duration(text.get());
  FUZZ_CHECK(seconds >= 0 && seconds <= kLongestParsedDuration);
  FUZZ_CHECK(seconds == model_duration(text.get(), strlen(text.get())));
  FUZZ_CHECK(memcmp(text.get(), before.get(), size + 1) == 0);
  return 0;
}
