// upcase_in_place turns a to z into A to Z and leaves every other byte,
// 128 to 255 included, as it was; the text keeps its length, and nothing
// past its terminator is touched, whatever the length of the text.
#include <string.h>

#include "args/args.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz_text(data, size);
  const auto before = fuzz_text(data, size);
  const size_t length = strlen(before.get());
  upcase_in_place(text.get());
  FUZZ_CHECK(strlen(text.get()) == length);
  for (size_t i = 0; i <= size; ++i) {
    const char was = before[i];
    const bool lower = i < length && was >= 'a' && was <= 'z';
    FUZZ_CHECK(text[i] == (lower ? static_cast<char>(was - 'a' + 'A') : was));
  }
  return 0;
}
