// A scripted console and clock for unit tests. Every operation appends a
// marker to standard output, so a test that captures standard output sees
// text and console operations in the order they happened:
//   <clear>  <move C,R>  <erase>  <sleep>  <key N>  <resized>
// Keys come from a script; the clock moves only when something sleeps.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "console/console.h"

struct FakeConsole {
  std::vector<int> keys;  // codes handed out by read_key, in order
  size_t next_key = 0;
  int sleeps = 0;
  int64_t now_ns = 0;
  // Extra time that passes during each sleep, as a stalled machine would.
  int64_t oversleep_ns = 0;
  // Time that each key test takes, as drawing and polling a real terminal
  // do.
  int64_t key_test_ns = 0;
  // Time the process is stopped during the next sleep_until_ns, as by Ctrl+Z
  // and fg; the sleep is that much longer.
  int64_t stopped_ns = 0;
  // Time the process is stopped during the next key test, outside any wait.
  int64_t stopped_at_key_test_ns = 0;
  // The terminal is resized during this sleep (1 for the first; 0: never).
  int resized_during_sleep = 0;
  bool resized = false;
  // All the stopped time so far, which running_now_ns leaves out.
  int64_t stopped_total_ns = 0;
  LocalDate date = {7, 3, 2024, 4};  // a Thursday
  int date_known = 1;
};

// The one fake every test shares; reset it in SetUp.
FakeConsole& fake_console();
void reset_fake_console();

// Redirects standard output (the descriptor itself) into a temporary file for
// its lifetime; text() gives everything written so far.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string text();

 private:
  int saved_fd_;
  int file_fd_;
};

// Runs in a scratch directory of its own, so that tests see no KESP.LOG but
// their own.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
bool make_directory(const std::string& path);
