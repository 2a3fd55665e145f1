// Splits the one command line that Windows hands a process into an argument
// vector:
//   - runs of blanks and tabs separate arguments;
//   - a stretch between double quotes keeps its blanks and tabs, and the
//     quotes themselves are dropped; a quote left open runs to the end;
//   - a backslash directly before a double quote stands for a literal double
//     quote, which neither opens nor closes a stretch;
//   - every other backslash is an ordinary character, also before the end or
//     in a run of backslashes (only the last of a run sits before a quote);
//   - nothing else is special: no wildcard is expanded, no variable replaced.
// These are not the C runtime's rules, which halve runs of backslashes.
// The first argument is the program's path, split by the same rules.
//
// The line comes as bytes (split_command_line) or as the UTF-16 that
// GetCommandLineW gives (split_wide_command_line); the rules are the same,
// and the wide split writes each argument as UTF-8.
#pragma once

#include <stddef.h>

// Room for the texts of every command line Windows can pass: a command line
// is at most 32767 characters long, and splitting never makes it longer
// (each argument ends in one terminator where a separator or the end stood).
constexpr size_t kCommandLineStorage = 32768;

// Entries kept, the program's path included. kesp looks at its first three
// arguments and tells only counts of up to five apart, so a vector cut here
// behaves as the whole one would.
constexpr int kMaxArguments = 32;

// Splits line into arguments whose texts are written, each with its
// terminator, into storage (storage_size bytes), and whose starts go to
// argv[0], argv[1] and so on; argv[count] is then a null pointer. Stores at
// most argv_size - 1 arguments and drops the rest. When storage runs out, the
// argument being copied is cut to the bytes that still fit and no later one
// is stored. Nothing is ever written beyond storage_size bytes or beyond
// argv_size entries. Gives count, the number of arguments stored; 0 when
// storage_size or argv_size leaves no room for one (argv[0] is then null if
// argv_size is at least 1).
int split_command_line(const char* line, char* storage, size_t storage_size, const char** argv,
                       int argv_size);

// Units of the longest command line Windows can pass, with its terminator.
constexpr size_t kWideCommandLineUnits = 32768;

// Room for the UTF-8 texts of every such line: a unit gives at most three
// bytes of UTF-8 (a surrogate pair, two units, gives four), and each
// argument's terminator stands where a separator or the end stood.
constexpr size_t kWideCommandLineStorage = 3 * kWideCommandLineUnits;

// As split_command_line, for a line of UTF-16 ended by a 0 unit. Each
// argument is written as UTF-8; an unpaired surrogate becomes U+FFFD. When
// storage runs out, the argument being copied is cut after the last whole
// character that still fits: never inside a character.
int split_wide_command_line(const char16_t* line, char* storage, size_t storage_size,
                            const char** argv, int argv_size);
