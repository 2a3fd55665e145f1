#include "app/command_line.h"

namespace {

bool is_separator(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

int split_command_line(const char* line, char* storage, size_t storage_size, const char** argv,
                       int argv_size) {
  if (argv_size < 1) return 0;
  int count = 0;
  size_t used = 0;
  const char* p = line;
  // Each argument needs at least the byte of its terminator.
  while (count < argv_size - 1 && used < storage_size) {
    while (is_separator(*p)) ++p;
    if (*p == '\0') break;
    char* const start = storage + used;
    bool quoted = false;
    bool cut = false;
    while (*p != '\0' && (quoted || !is_separator(*p))) {
      char c = *p++;
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (c == '\\' && *p == '"') c = *p++;
      if (used + 1 < storage_size) {
        storage[used++] = c;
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
