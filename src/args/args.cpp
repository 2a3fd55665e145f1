#include "args/args.h"

#include <string.h>

namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_lower(char c) {
  return c >= 'a' && c <= 'z';
}

// The white space that the plain-number conversion skips; bytes from 0x80 up
// never count, whatever the locale says.
bool is_number_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char kWeekdayNames[7][4] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

}  // namespace

int32_t parse_duration(const char* text) {
  static const int32_t kFieldWeights[3] = {3600, 60, 1};
  int32_t total = 0;
  const char* position = text;
  for (int field = 0; *position != '\0'; ++field) {
    int32_t value = 0;
    int digits = 0;
    while (*position != ':' && *position != '\0' && is_ascii_digit(*position) && digits < 3) {
      value = value * 10 + (*position - '0');
      ++position;
      ++digits;
    }
    total += value * kFieldWeights[field];
    if (field == 2 || *position == '\0') break;
    // Whatever stopped the field separates it from the next one, even a
    // fourth digit in a row.
    ++position;
  }
  return total;
}

void upcase_in_place(char* text) {
  char work[kUpcaseWorkSize];
  size_t done = 0;
  for (;;) {
    size_t count = 0;
    while (count < sizeof work - 1 && text[done + count] != '\0') {
      const char c = text[done + count];
      work[count] = is_ascii_lower(c) ? static_cast<char>(c - ('a' - 'A')) : c;
      ++count;
    }
    work[count] = '\0';
    memcpy(text + done, work, count);
    done += count;
    if (text[done] == '\0') return;
  }
}

int parse_weekday(const char* text) {
  char copy[kWeekdayCopyChars + 1];
  size_t length = 0;
  while (length < static_cast<size_t>(kWeekdayCopyChars) && text[length] != '\0') {
    copy[length] = text[length];
    ++length;
  }
  copy[length] = '\0';
  upcase_in_place(copy);
  for (int weekday = 0; weekday < 7; ++weekday) {
    const char* name = kWeekdayNames[weekday];
    // A shorter text meets its terminator against a letter of the name, so
    // no character past the end of the copy is ever compared.
    if (copy[0] == name[0] && copy[1] == name[1] && copy[2] == name[2]) return weekday;
  }
  return -1;
}

int32_t parse_plain_number(const char* text) {
  const char* position = text;
  while (is_number_space(*position)) ++position;
  bool negative = false;
  if (*position == '+' || *position == '-') {
    negative = *position == '-';
    ++position;
  }
  // Unsigned arithmetic wraps by definition; the value is reinterpreted as
  // signed only at the end.
  uint32_t value = 0;
  while (is_ascii_digit(*position)) {
    value = value * 10u + static_cast<uint32_t>(*position - '0');
    ++position;
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}
