#include "app/command_line.h"

#include <string.h>

#include "text/utf.h"

namespace {

bool is_separator(char32_t c) {
  return c == ' ' || c == '\t';
}

// A byte line is taken byte by byte, and each byte is copied as it is.
char32_t next_character(const char** p) {
  const unsigned char c = static_cast<unsigned char>(**p);
  if (c != 0) ++*p;
  return c;
}
char32_t peek_character(const char* p) {
  return static_cast<unsigned char>(*p);
}
size_t character_bytes(char /*unit*/, char32_t c, char bytes[kMaxUtf8Length]) {
  bytes[0] = static_cast<char>(c);
  return 1;
}

// A wide line is taken character by character, and each is copied as UTF-8.
char32_t next_character(const char16_t** p) {
  return utf16_next(p);
}
char32_t peek_character(const char16_t* p) {
  return *p;
}
size_t character_bytes(char16_t /*unit*/, char32_t c, char bytes[kMaxUtf8Length]) {
  return utf8_encode(c, bytes);
}

// The rules, for either kind of line. The special characters are all ASCII,
// which a UTF-16 unit or a UTF-8 byte of any other character never equals.
template <typename Unit>
int split_line(const Unit* line, char* storage, size_t storage_size, const char** argv,
               int argv_size) {
  if (argv_size < 1) return 0;
  int count = 0;
  size_t used = 0;
  const Unit* p = line;
  // Each argument needs at least the byte of its terminator.
  while (count < argv_size - 1 && used < storage_size) {
    while (is_separator(peek_character(p))) ++p;
    if (peek_character(p) == 0) break;
    char* const start = storage + used;
    bool quoted = false;
    bool cut = false;
    while (peek_character(p) != 0 && (quoted || !is_separator(peek_character(p)))) {
      char32_t c = next_character(&p);
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (c == '\\' && peek_character(p) == '"') c = next_character(&p);
      if (cut) continue;
      char bytes[kMaxUtf8Length];
      const size_t length = character_bytes(Unit{}, c, bytes);
      // The terminator keeps its byte; a character that does not fit whole
      // ends the argument there.
      if (used + length < storage_size) {
        memcpy(storage + used, bytes, length);
        used += length;
      } else {
        cut = true;
      }
    }
    storage[used++] = '\0';
    argv[count++] = start;
    if (cut) break;
  }
  argv[count] = nullptr;
  return count;
}

}  // namespace

int split_command_line(const char* line, char* storage, size_t storage_size, const char** argv,
                       int argv_size) {
  return split_line(line, storage, storage_size, argv, argv_size);
}

int split_wide_command_line(const char16_t* line, char* storage, size_t storage_size,
                            const char** argv, int argv_size) {
  return split_line(line, storage, storage_size, argv, argv_size);
}
