// parse_weekday decides by the first three characters alone, in either
// letter case, gives -1 to 6, and never changes the caller's text, however
// long the text is (the second argument may be a long caption).
#include <string.h>

#include "args/args.h"
#include "fuzz_text.h"

namespace {

int model_weekday(const char* text) {
  static const char kNames[7][4] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  if (strlen(text) < 3) return -1;
  for (int weekday = 0; weekday < 7; ++weekday) {
    bool same = true;
    for (int i = 0; i < 3; ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = same && c == kNames[weekday][i];
    }
    if (same) return weekday;
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz_text(data, size);
  const auto before = fuzz_text(data, size);
  const int weekday = parse_weekday(text.get());
  FUZZ_CHECK(weekday >= -1 && weekday <= 6);
  FUZZ_CHECK(weekday == model_weekday(text.get()));
  FUZZ_CHECK(memcmp(text.get(), before.get(), size + 1) == 0);
  return 0;
}
