#include "fake_console.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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
void reset_fake_console() {
  g_fake = FakeConsole();
}

void console_start() {}
void console_restore() {}

void clear_screen() {
  mark("<clear>");
}

void move_cursor(int column, int row) {
  mark("<move " + std::to_string(column) + "," + std::to_string(row) + ">");
}

int key_waiting() {
  return g_fake.next_key < g_fake.keys.size();
}

int read_key() {
  if (g_fake.next_key >= g_fake.keys.size()) return -1;
  const int code = g_fake.keys[g_fake.next_key++];
  mark("<key " + std::to_string(code) + ">");
  return code;
}

void sleep_seconds(int seconds) {
  mark("<sleep>");
  ++g_fake.sleeps;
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

void sleep_until_ns(int64_t deadline) {
  mark("<sleep>");
  ++g_fake.sleeps;
  if (deadline > g_fake.now_ns) g_fake.now_ns = deadline;
  g_fake.now_ns += g_fake.oversleep_ns;
}

StdoutCapture::StdoutCapture() {
  fflush(stdout);
  char name[] = "/tmp/kesp-stdout-XXXXXX";
  file_fd_ = mkstemp(name);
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
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}
