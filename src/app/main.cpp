#include "app/run_sequence.h"
#include "console/console.h"

#ifdef _WIN32

#include <windows.h>

#include "app/command_line.h"

// The C runtime's own split of the command line, wildcards and all, is not
// used: kesp splits the line itself, by its own quoting rules.
extern "C" {
int _dowildcard = 0;
}

namespace {
char g_argument_storage[kCommandLineStorage];
const char* g_arguments[kMaxArguments + 1];
}  // namespace

int main() {
  const int argc = split_command_line(GetCommandLineA(), g_argument_storage,
                                      sizeof g_argument_storage, g_arguments, kMaxArguments + 1);
  console_start();
  return run_sequence(argc, g_arguments);
}

#else

int main(int argc, char** argv) {
  console_start();
  return run_sequence(argc, argv);
}

#endif
