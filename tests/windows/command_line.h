// The command line of a test helper, for the helpers of the end-to-end tests
// under Wine that run a program of their own command line.
#pragma once

#include <wchar.h>

// The command line after its first n words, each taken as the Windows
// runtime would (quotes group, nothing else matters here).
inline const wchar_t* after_words(const wchar_t* line, int n) {
  for (int word = 0; word < n; ++word) {
    while (*line == L' ' || *line == L'\t') ++line;
    bool quoted = false;
    while (*line != 0 && (quoted || (*line != L' ' && *line != L'\t'))) {
      if (*line == L'"') quoted = !quoted;
      ++line;
    }
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}
