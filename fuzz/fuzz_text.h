// Fuzz inputs as texts: the bytes with a terminator after them, in a heap
// block of exactly that size, so that AddressSanitizer sees every read or
// write beyond the end. A NUL inside the input simply ends the text early.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

inline std::unique_ptr<char[]> fuzz_text(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> text(new char[size + 1]);
  if (size > 0) memcpy(text.get(), data, size);
  text[size] = '\0';
  return text;
}

// Aborts with a message, so that libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      abort();                                                                      \
    }                                                                               \
  } while (0)
