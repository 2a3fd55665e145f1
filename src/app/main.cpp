#include "app/run_sequence.h"
#include "console/console.h"

// The build's version, for `strings kesp | grep @(#)` and what(1): the
// banner is that of 1.0.0.0 in every release and no option prints it.
// Nothing reads it, so it is marked used to stay in the program.
#if defined(__GNUC__)
__attribute__((used))
#endif
static const char kWhatVersion[] = "@(#)kesp " KESP_VERSION_STRING;

#ifdef _WIN32

#include <windows.h>

#include "app/command_line.h"

// The C runtime's own split of the command line, wildcards and all, is not
// used: kesp splits the line itself, by its own quoting rules.
extern "C" {
int _dowildcard = 0;
}

namespace {
char16_t g_line[kWideCommandLineUnits];
char g_argument_storage[kWideCommandLineStorage];
const char* g_arguments[kMaxArguments + 1];
}  // namespace

// The command line is read in UTF-16, which holds every character typed; the
// arguments are then UTF-8, as on other systems.
int main() {
  const WCHAR* line = GetCommandLineW();
  size_t length = 0;
  while (length + 1 < kWideCommandLineUnits && line[length] != 0) {
    g_line[length] = line[length];
    ++length;
  }
  g_line[length] = 0;
  const int argc = split_wide_command_line(g_line, g_argument_storage, sizeof g_argument_storage,
                                           g_arguments, kMaxArguments + 1);
  console_start();
  return run_sequence(argc, g_arguments);
}

#else

int main(int argc, char** argv) {
  console_start();
  return run_sequence(argc, argv);
}

#endif
