/*
 * Plays the console and the clock for the unit tests by writing markers to standard output and
 * moving numbers in one shared FakeConsole. Output bytes and markers go through the same stdio
 * stream, so a capture sees them in call order. Two clocks come from the same state: now_ns, and
 * now_ns less the stopped time. State outlives a test, so it has to be reset before the next. The
 * rest handles real files: a capture that swaps descriptor 1, scratch directories and small file
 * helpers.
 */
#include "fake_console.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
FakeConsole g_fake;

void mark(const std::string& text) {
  fputs(text.c_str(), stdout);
}
}  // namespace

FakeConsole& fake_console() {
  return g_fake;
}
// Assigning a fresh object brings back every default at once, the key script and the clock
// included. References from fake_console() stay valid.
void reset_fake_console() {
  g_fake = FakeConsole();
}

void console_start() {}
void console_restore() {}

void write_output(const char* bytes, size_t length) {
  fwrite(bytes, 1, length, stdout);
}

void clear_screen() {
  mark("<clear>");
}

void move_cursor(int column, int row) {
  mark("<move " + std::to_string(column) + "," + std::to_string(row) + ">");
}

void erase_line_end() {
  mark("<erase>");
}

// Reading the flag clears it, so one resize is reported once.
int screen_resized() {
  if (!g_fake.resized) return 0;
  g_fake.resized = false;
  return 1;
}

int key_waiting() {
  // Time passes even when no key waits. With key_test_ns 5 and stopped_at_key_test_ns 100, the
  // first call moves now_ns by 105 and the next by 5, while the running clock moves by 5 each
  // time.
  g_fake.now_ns += g_fake.key_test_ns + g_fake.stopped_at_key_test_ns;
  g_fake.stopped_total_ns += g_fake.stopped_at_key_test_ns;
  g_fake.stopped_at_key_test_ns = 0;
  return g_fake.next_key < g_fake.keys.size();
}

int read_key() {
  // A used-up script gives -1 and writes no marker.
  if (g_fake.next_key >= g_fake.keys.size()) return -1;
  const int code = g_fake.keys[g_fake.next_key++];
  mark("<key " + std::to_string(code) + ">");
  return code;
}

void sleep_seconds(int seconds) {
  mark("<sleep>");
  ++g_fake.sleeps;
  // The cast comes before the product: 3 seconds are 3000000000 ns, too many for a 32-bit int.
  g_fake.now_ns += static_cast<int64_t>(seconds) * 1000000000 + g_fake.oversleep_ns;
}

int read_local_date(LocalDate* date) {
  if (!g_fake.date_known) return 0;
  *date = g_fake.date;
  return 1;
}

int64_t monotonic_now_ns() {
  return g_fake.now_ns;
}

int64_t running_now_ns() {
  return g_fake.now_ns - g_fake.stopped_total_ns;
}

void sleep_until_ns(int64_t deadline) {
  mark("<sleep>");
  ++g_fake.sleeps;
  // The count has already gone up, so 1 means the first sleep and 0 matches none.
  if (g_fake.sleeps == g_fake.resized_during_sleep) {
    mark("<resized>");
    g_fake.resized = true;
  }
  // The deadline is on the running clock. From 0 with 3 stopped and a deadline of 10, now_ns goes
  // to 3 while the running clock stays at 0, then to 13 and 10. A deadline already past adds
  // nothing.
  g_fake.stopped_total_ns += g_fake.stopped_ns;
  g_fake.now_ns += g_fake.stopped_ns;
  g_fake.stopped_ns = 0;
  if (deadline > running_now_ns()) g_fake.now_ns += deadline - running_now_ns();
  g_fake.now_ns += g_fake.oversleep_ns;
}

#ifdef _WIN32

// Windows: a temporary file that goes when its last descriptor closes, in
// binary mode, so that the text reads back with the line ends written.
StdoutCapture::StdoutCapture() {
  // Text still buffered belongs to the old output and must leave before the descriptor changes.
  fflush(stdout);
  char directory[MAX_PATH];
  char name[MAX_PATH];
  if (GetTempPathA(sizeof directory, directory) == 0 ||
      GetTempFileNameA(directory, "ksp", 0, name) == 0) {
    abort();
  }
  file_fd_ =
      _open(name, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
  saved_fd_ = _dup(1);
  _dup2(file_fd_, 1);
}

StdoutCapture::~StdoutCapture() {
  fflush(stdout);
  _dup2(saved_fd_, 1);
  _close(saved_fd_);
  _close(file_fd_);
}

// Standard output shares the file position with file_fd_; reading up to the
// end leaves it where the next write belongs.
std::string StdoutCapture::text() {
  fflush(stdout);
  std::string all;
  char buffer[4096];
  _lseeki64(file_fd_, 0, SEEK_SET);
  for (;;) {
    const int got = _read(file_fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    all.append(buffer, static_cast<size_t>(got));
  }
  return all;
}

ScratchDirectory::ScratchDirectory() {
  std::error_code error;
  previous_ = std::filesystem::current_path(error).string();
  static int made = 0;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  for (;;) {
    const std::filesystem::path candidate =
        base /
        ("kesp-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made));
    // A name already taken returns false without an error, and the loop tries the next number.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.string();
      break;
    }
    if (error) abort();
  }
  std::filesystem::current_path(path_, error);
  if (error) abort();
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // Windows does not remove a directory that is still the current one, so leave it first.
  std::filesystem::current_path(previous_, ignored);
  if (ignored) abort();
  std::filesystem::remove_all(path_, ignored);
}

#else

StdoutCapture::StdoutCapture() {
  fflush(stdout);
  char name[] = "/tmp/kesp-stdout-XXXXXX";
  file_fd_ = mkstemp(name);
  // The file has no name from here on and lives until its last descriptor closes.
  unlink(name);
  saved_fd_ = dup(STDOUT_FILENO);
  dup2(file_fd_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
  fflush(stdout);
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  close(file_fd_);
}

std::string StdoutCapture::text() {
  fflush(stdout);
  std::string all;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread leaves the shared file position alone, so later output still lands at the end.
    const ssize_t got = pread(file_fd_, buffer, sizeof buffer, offset);
    if (got <= 0) break;
    all.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  return all;
}

ScratchDirectory::ScratchDirectory() {
  char previous[4096];
  previous_ = getcwd(previous, sizeof previous) ? previous : "/";
  char name[] = "/tmp/kesp-test-XXXXXX";
  path_ = mkdtemp(name);
  if (chdir(path_.c_str()) != 0) abort();
}

ScratchDirectory::~ScratchDirectory() {
  if (chdir(previous_.c_str()) != 0) abort();
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

#endif

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool file_exists(const std::string& path) {
#ifdef _WIN32
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat info;
  // lstat does not follow links, so a link to nothing still counts as existing.
  return lstat(path.c_str(), &info) == 0;
#endif
}

bool make_directory(const std::string& path) {
  std::error_code error;
  return std::filesystem::create_directory(path, error);
}
