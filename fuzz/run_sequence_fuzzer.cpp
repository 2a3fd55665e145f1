// run_sequence with any arguments, against a model of its course: the
// weekday gate, the once-a-day question, the usage text, the countdown's
// caption, mode and seconds, the log and the exit status. The console, the
// date and the sleeping are the quiet fake of fuzz_console.cpp, so nothing
// waits; standard output is captured in memory rather than written anywhere.
//
// Input layout:
//   byte 0   bits 0-2: today's weekday, 7 for a date that cannot be had;
//            bits 3-5: what KESP.LOG is before the run (see kLogKinds)
//   byte 1   which key tests find a key waiting: bit (test % 8)
//   byte 2-3 five keys of three bits each, looked up in kKeyTable
//   byte 4.. up to kMaxArguments arguments, separated by NUL bytes
//
// print_usage ends the process with exit(1). The shipped program must keep
// doing that, so this target is linked with -Wl,--wrap=exit: during a run
// __wrap_exit records the status and jumps back here with longjmp, which
// is safe because run_sequence holds no objects with destructors; outside a
// run it passes the call on to the real exit.
//
// The run log is written to the working directory, so the target makes a
// scratch directory of its own at start and works there. Give it corpus and
// artifact paths that are absolute.
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "args/args.h"
#include "countdown/countdown.h"
#include "expected_output.h"
#include "fuzz_console.h"
#include "fuzz_text.h"

extern "C" [[noreturn]] void __real_exit(int status);

namespace {

constexpr size_t kMaxArguments = 6;
constexpr size_t kLongestCaption = 99;

const char kStamp[] = "0703124";  // 7 March 2024, the fake's date
const char kLogName[] = "KESP.LOG";
const std::string kUsageEnd = "    and print This Is A Test above the countdown\n";
const std::string kQuestion =
    "Kesp has run today already.  Run again?\n"
    "    Press 'y' for yes, 'n' for no\n"
    " (Defaults to 'no' in five seconds)\n";
const std::string kNotToday = "Not today\n";
const std::string kWriteFailure = "error writing log file\n";
const std::string kSmallPrefix = "Holding for ";

const int kKeyTable[8] = {'y', 'Y', 'n', 'N', 27, 0, 'x', -1};

enum LogKind {
  LogAbsent,
  LogToday,
  LogTodayAndMore,
  LogYesterday,
  LogShortStamp,
  LogDirectory,
  LogBinary,
  LogEmpty,
};

// Set up before each run, from the input.
struct Expected {
  DisplayMode mode;
  uint32_t duration;
  std::string caption;
};
Expected g_expected;

// Collected during each run.
std::string g_output;
std::string g_segment;  // written since the last console operation
int g_cycles = 0;
bool g_time_pending = false;
bool g_erased = false;     // since the last cycle's sleep
size_t g_time_length = 0;  // of the last time text drawn
int g_time_column = 0;
int g_caption_column = 0;

jmp_buf g_exit_jump;
bool g_in_run = false;
int g_exit_status = 0;

ssize_t capture_write(void*, const char* bytes, size_t size) {
  g_output.append(bytes, size);
  g_segment.append(bytes, size);
  return static_cast<ssize_t>(size);
}

std::string time_text(uint32_t remaining) {
  char text[32];
  snprintf(text, sizeof text, "%02u:%02u:%02u", remaining / 3600u, remaining % 3600u / 60u,
           remaining % 60u);
  return text;
}

// The first column of a text centred on column 40; 0 or less is a column
// that move_cursor ignores, and any such value will do.
bool centred_at(int column, size_t length) {
  const size_t half = length / 2;
  if (half >= 40) return column <= 0;
  return column == 40 - static_cast<int>(half);
}

std::string expected_time() {
  FUZZ_CHECK(static_cast<uint32_t>(g_cycles) < g_expected.duration);
  return time_text(g_expected.duration - static_cast<uint32_t>(g_cycles));
}

// Whether the bytes are whole UTF-8 characters only, decoded to code
// points: no overlong form, no surrogate, nothing above U+10FFFF.
bool valid_utf8(const std::string& text) {
  static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
  size_t at = 0;
  while (at < text.size()) {
    const unsigned lead = static_cast<unsigned char>(text[at]);
    size_t more = 0;
    uint32_t value = lead;
    if ((lead & 0xE0) == 0xC0) {
      more = 1;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3;
      value = lead & 0x07;
    } else if (lead >= 0x80) {
      return false;
    }
    if (text.size() - at <= more) return false;
    for (size_t i = 1; i <= more; ++i) {
      const unsigned next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      value = value << 6 | (next & 0x3F);
    }
    if (value < kSmallest[more] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    at += more + 1;
  }
  return true;
}

// The caption as the run keeps it: whole up to 99 bytes; beyond, 99 bytes,
// or fewer when byte 99 falls inside a character and the text is valid
// UTF-8 up to the end of that character.
std::string expected_caption(const std::string& text) {
  const size_t limit = kLongestCaption;
  if (text.size() <= limit || valid_utf8(text.substr(0, limit))) return text.substr(0, limit);
  // A character that crosses the limit starts at most three bytes before it.
  for (size_t cut = limit - 1; cut + 3 >= limit; --cut) {
    if (!valid_utf8(text.substr(0, cut))) continue;
    for (size_t end = limit + 1; end <= cut + 4 && end <= text.size(); ++end) {
      if (valid_utf8(text.substr(0, end))) return text.substr(0, cut);
    }
    break;
  }
  return text.substr(0, limit);
}

// Splits the output at the console operations: in FullScreen a caption is
// the text between the moves to rows 14 and 15, a time text the text between
// the move to row 15 and the sleep; a Small line is all that a cycle writes
// before its sleep. The once-a-day question writes nothing between its own
// key tests and sleeps. A cycle whose time text is shorter than the last
// erases first: in FullScreen row 15 from column 1, then moves on to the time
// text's column; in Small the line from where the cursor stands. The log's
// failure message is erased for in the same way, after the countdown.
void on_operation(FuzzOperation operation, int column, int row) {
  switch (operation) {
    case FuzzEraseLineEnd:
      FUZZ_CHECK(g_segment.empty() && !g_erased);
      if (g_time_pending) FUZZ_CHECK(g_time_column == 1);
      g_erased = true;
      break;
    case FuzzMove:
      if (row == 14) g_caption_column = column;
      if (row == 15 && g_time_pending) {
        FUZZ_CHECK(g_erased && g_segment.empty());
        g_time_column = column;
      } else if (row == 15) {
        FUZZ_CHECK(g_expected.mode == FullScreen);
        FUZZ_CHECK(!g_segment.empty() && g_segment.back() == '\n');
        const std::string caption = g_segment.substr(0, g_segment.size() - 1);
        FUZZ_CHECK(caption.size() <= kLongestCaption);
        FUZZ_CHECK(caption == g_expected.caption);
        FUZZ_CHECK(centred_at(g_caption_column, caption.size()));
        g_time_pending = true;
        g_time_column = column;
      }
      break;
    case FuzzSleepSeconds:
    case FuzzSleepUntil:
      if (g_time_pending) {
        const std::string time = expected_time();
        FUZZ_CHECK(g_segment == time + "\n");
        FUZZ_CHECK(centred_at(g_time_column, time.size()));
        FUZZ_CHECK(g_erased == (time.size() < g_time_length));
        g_time_length = time.size();
        g_erased = false;
        g_time_pending = false;
        ++g_cycles;
      } else if (!g_segment.empty()) {
        FUZZ_CHECK(g_expected.mode == Small);
        FUZZ_CHECK(g_segment.compare(0, kSmallPrefix.size(), kSmallPrefix) == 0);
        const std::string rest = g_segment.substr(kSmallPrefix.size());
        const size_t blank = rest.find(' ');
        FUZZ_CHECK(blank != std::string::npos);
        FUZZ_CHECK(rest.size() - blank - 2 <= kLongestCaption);
        const std::string time = expected_time();
        FUZZ_CHECK(rest == time + " " + g_expected.caption + "\r");
        FUZZ_CHECK(g_erased == (time.size() < g_time_length));
        g_time_length = time.size();
        g_erased = false;
        ++g_cycles;
      }
      break;
    default:
      break;
  }
  g_segment.clear();
}

std::string read_log(bool* is_directory) {
  struct stat info;
  *is_directory = stat(kLogName, &info) == 0 && S_ISDIR(info.st_mode);
  std::string content;
  const int fd = open(kLogName, O_RDONLY);
  if (fd < 0) return "<absent>";
  char buffer[512];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, got);
  close(fd);
  return content;
}

void remove_log() {
  if (unlink(kLogName) != 0) rmdir(kLogName);
}

void write_log(const std::string& content) {
  const int fd = open(kLogName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
  close(fd);
}

void set_up_log(LogKind kind) {
  remove_log();
  switch (kind) {
    case LogAbsent:
      break;
    case LogToday:
      write_log(kStamp);
      break;
    case LogTodayAndMore:
      write_log(std::string(kStamp) + "\r\nsecond line");
      break;
    case LogYesterday:
      write_log("0603124");
      break;
    case LogShortStamp:
      write_log("070312");
      break;
    case LogDirectory:
      FUZZ_CHECK(mkdir(kLogName, 0755) == 0);
      break;
    case LogBinary: {
      std::string junk(600, '\0');
      for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 37 + 11);
      write_log(junk);
      break;
    }
    case LogEmpty:
      write_log("");
      break;
  }
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (g_in_run) {
    g_in_run = false;
    g_exit_status = status;
    longjmp(g_exit_jump, 1);
  }
  __real_exit(status);
}

namespace {

std::string g_scratch;

void remove_scratch() {
  remove_log();
  rmdir(g_scratch.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = getenv("TMPDIR");
  std::string scratch =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kesp-fuzz-XXXXXX";
  if (mkdtemp(&scratch[0]) == nullptr || chdir(scratch.c_str()) != 0) {
    perror("kesp fuzz: scratch directory");
    abort();
  }
  g_scratch = scratch;
  atexit(remove_scratch);
  static cookie_io_functions_t capture = {nullptr, capture_write, nullptr, nullptr};
  stdout = fopencookie(nullptr, "w", capture);
  FUZZ_CHECK(stdout != nullptr);
  fuzz_console_observe(on_operation);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int weekday_of_today = data[0] & 7;
  const bool date_known = weekday_of_today != 7;
  const LogKind log_kind = static_cast<LogKind>((data[0] >> 3) & 7);
  const unsigned key_pattern = data[1];
  const unsigned key_bits = data[2] | (static_cast<unsigned>(data[3]) << 8);
  int keys[5];
  for (int i = 0; i < 5; ++i) keys[i] = kKeyTable[(key_bits >> (3 * i)) & 7];

  // Every argument in a heap block of its own exact size.
  std::vector<std::unique_ptr<char[]>> arguments;
  for (size_t at = 4; at < size && arguments.size() < kMaxArguments;) {
    const uint8_t* end = static_cast<const uint8_t*>(memchr(data + at, 0, size - at));
    const size_t length = end != nullptr ? static_cast<size_t>(end - data) - at : size - at;
    arguments.push_back(fuzz_text(data + at, length));
    at += length + 1;
    // A NUL at the very end leaves an empty last argument.
    if (end != nullptr && at == size && arguments.size() < kMaxArguments) {
      arguments.push_back(fuzz_text(data, 0));
    }
  }
  const size_t count = arguments.size();
  std::vector<const char*> argv = {"kesp"};
  for (const auto& argument : arguments) argv.push_back(argument.get());
  argv.push_back(nullptr);

  // The model's view of the run.
  const int weekday = count >= 2 ? parse_weekday(arguments[1].get()) : -1;
  const bool not_today = weekday != -1 && (!date_known || weekday != weekday_of_today);
  const bool asks =
      weekday != -1 && !not_today && (log_kind == LogToday || log_kind == LogTodayAndMore);
  g_expected = Expected();
  g_expected.mode = FullScreen;
  if (count >= 1) {
    const char* text = arguments[0].get();
    if (text[0] == '-') {
      g_expected.mode = Small;
      ++text;
    }
    g_expected.duration = static_cast<uint32_t>(
        strchr(text, ':') != nullptr ? parse_duration(text) : parse_plain_number(text));
  }
  if (count >= 2 && weekday == -1) g_expected.caption = arguments[1].get();
  if (count == 3) g_expected.caption = arguments[2].get();
  g_expected.caption = expected_caption(g_expected.caption);

  set_up_log(log_kind);
  bool log_was_directory = false;
  const std::string log_before = read_log(&log_was_directory);
  const LocalDate today = {7, 3, 2024, weekday_of_today};
  fuzz_console_reset(today, date_known ? 1 : 0, key_pattern, keys, 5);
  g_output.clear();
  g_segment.clear();
  g_cycles = 0;
  g_time_pending = false;
  g_erased = false;
  g_time_length = 0;

  int status = -1;
  bool exited = false;
  if (setjmp(g_exit_jump) == 0) {
    g_in_run = true;
    status = run_sequence(static_cast<int>(count + 1), argv.data());
    g_in_run = false;
  } else {
    exited = true;
    status = g_exit_status;
  }
  fflush(stdout);
  const std::string tail = g_segment;
  const std::string& output = g_output;

  bool log_is_directory = false;
  const std::string log_after = read_log(&log_is_directory);
  const bool log_unchanged = log_after == log_before && log_is_directory == log_was_directory;
  const FuzzConsole& console = fuzz_console();

  FUZZ_CHECK(status == 0 || status == 1);
  FUZZ_CHECK(!g_time_pending);
  // Only the log's failure message erases after the last cycle.
  FUZZ_CHECK(g_erased == ends_with(output, kWriteFailure + kesp_texts::kBanner));
  if (exited) {
    // The usage text, and only when there is no argument or the duration is
    // 0 on a run that may go ahead.
    FUZZ_CHECK(status == 1);
    FUZZ_CHECK(count == 0 || (!not_today && g_expected.duration == 0));
    FUZZ_CHECK(ends_with(output, kUsageEnd));
    FUZZ_CHECK(g_cycles == 0 && log_unchanged);
    FUZZ_CHECK(starts_with(output, asks ? kQuestion + kesp_texts::kBanner : kesp_texts::kBanner));
    return 0;
  }
  FUZZ_CHECK(count >= 1);
  if (not_today) {
    FUZZ_CHECK(output == kNotToday + kesp_texts::kBanner && status == 1 && log_unchanged);
    return 0;
  }
  FUZZ_CHECK(starts_with(output, kQuestion) == asks);
  if (g_cycles == 0) {
    // Only the once-a-day question stops a run that may otherwise go ahead.
    FUZZ_CHECK(asks && output == kQuestion + kesp_texts::kBanner && status == 1 && log_unchanged);
    return 0;
  }
  FUZZ_CHECK(g_expected.duration != 0);
  FUZZ_CHECK(g_cycles <= kFuzzMaxSleeps);
  if (status == 0) FUZZ_CHECK(static_cast<uint32_t>(g_cycles) == g_expected.duration);
  if (status == 1) FUZZ_CHECK(console.escapes_given > 0);
  if (!date_known) {
    FUZZ_CHECK(tail == kesp_texts::kBanner && log_unchanged);
  } else if (log_kind == LogDirectory) {
    FUZZ_CHECK(tail == kWriteFailure + kesp_texts::kBanner && log_is_directory);
  } else {
    FUZZ_CHECK(tail == kesp_texts::kBanner && log_after == kStamp);
  }
  return 0;
}
