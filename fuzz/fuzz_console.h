// A quiet console and clock for the fuzz targets: nothing waits, nothing is
// drawn and no marker is written, but every operation is reported to an
// observer, so that a target can check what the run did. Keys come from a
// pattern the target sets; after kFuzzMaxSleeps sleeps an Escape is waiting,
// so that no duration, however long, keeps an input running.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "console/console.h"

constexpr int kFuzzMaxSleeps = 40;

struct FuzzConsole {
  // Set by the target before a run.
  LocalDate date;
  int date_known;
  // Bit (poll % 8) says whether a key is waiting at the poll-th key test.
  unsigned key_pattern;
  // The codes handed out by read_key, taken in turn.
  const int* keys;
  size_t key_count;

  // Recorded during a run.
  int key_polls;
  size_t keys_read;
  int sleeps;         // sleep_seconds and sleep_until_ns alike
  int escapes_given;  // times read_key gave 27
};

FuzzConsole& fuzz_console();

// Clears the recorded part and sets the given key source.
void fuzz_console_reset(const LocalDate& date, int date_known, unsigned key_pattern,
                        const int* keys, size_t key_count);

enum FuzzOperation {
  FuzzClear,
  FuzzMove,
  FuzzEraseLineEnd,
  FuzzKeyWaiting,
  FuzzReadKey,
  FuzzSleepSeconds,
  FuzzSleepUntil,
  FuzzNow,
};

// Called at every console operation, after standard output has been flushed,
// so that a target sees the text written since the previous operation.
// Column and row are those of a move, 0 otherwise.
using FuzzConsoleObserver = void (*)(FuzzOperation operation, int column, int row);
void fuzz_console_observe(FuzzConsoleObserver observer);
