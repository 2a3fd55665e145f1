// Arguments and log files of any length and content, against the real
// binary (and so under AddressSanitizer in the sanitizer build): nothing is
// written beyond a buffer, and the documented truncation holds. Standard
// output goes to a file, so that its bytes can be compared exactly.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "expected_output.h"
#include "hostile_support.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

// The longest single argument Linux passes to a program (MAX_ARG_STRLEN,
// 32 pages, terminator included).
constexpr size_t kLongestArgument = 32 * 4096 - 1;
// Bytes of a caption that the expected output keeps: of a 131071-byte argument only the first 99
// are shown.
constexpr size_t kLongestCaption = 99;

// State of KESP.LOG before the run. None leaves the path empty and Directory puts a directory
// there; the other three are written as files with the bytes from log_content.
enum class Log { None, HugeWithStamp, HugeBinary, StampAfterLongLine, Directory };
// State of KESP.LOG the test demands once kesp has ended. Stamp means today's stamp and nothing
// else, Unchanged the very bytes written beforehand.
enum class LogAfter { Absent, Stamp, Unchanged, Directory };

struct InputCase {
  // Doubles as the gtest case name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::vector<std::string> args;
  Log log;
  std::string keys;  // typed once kesp runs
  std::string expected;
  int exit_code;
  LogAfter log_after;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of InputCase.
// Without it a failing case would be printed as a dump of the object's bytes.
void PrintTo(const InputCase& test, std::ostream* out) {
  *out << test.name;
}

// Both ends are included and the run may go down as well as up: bytes_from(255, 157) gives 255 -
// 157 + 1 = 99 bytes, just a full caption. The counter is an int so that it can reach last + step,
// 256 for a run up to 255, where an unsigned char would wrap to 0 and never stop.
std::string bytes_from(int first, int last) {
  std::string bytes;
  const int step = first <= last ? 1 : -1;
  for (int byte = first; byte != last + step; byte += step)
    bytes.push_back(static_cast<char>(byte));
  return bytes;
}

// Ten megabytes that are no text: every byte value, NULs and line ends
// among them, in a pattern that never repeats a stamp.
std::string binary_junk() {
  std::string junk(10 << 20, '\0');
  uint32_t state = 12345;
  for (char& byte : junk) {
    // Unsigned arithmetic wraps modulo 2^32, which is defined, and the fixed seed gives the same
    // bytes in each run, so a failure can be repeated.
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    byte = static_cast<char>(state >> 24);
  }
  return junk;
}

std::string log_content(Log log) {
  switch (log) {
    case Log::None:
    case Log::Directory:
      return "";
    case Log::HugeWithStamp:
      // The stamp stands at the very start, so the once-a-day question is due in spite of the junk
      // behind it.
      return today_stamp() + binary_junk();
    case Log::HugeBinary:
      // The leading byte 1 keeps the file from opening with a stamp, whatever the junk holds.
      return "\x01" + binary_junk();
    case Log::StampAfterLongLine:
      // Only the first 19 characters of the first line are looked at.
      return std::string(5000, 'L') + today_stamp() + "\n" + today_stamp();
  }
  return "";
}

std::vector<InputCase> input_cases() {
  const std::string today = weekday_name(today_weekday());
  const std::string other = other_weekday_name();
  const std::string all_bytes = bytes_from(1, 255);
  std::vector<std::string> one_byte_each;
  // Starts at 1, since an argument is a NUL-terminated string and cannot hold byte 0.
  for (int byte = 1; byte <= 255; ++byte) one_byte_each.push_back(std::string(1, byte));
  std::vector<std::string> megabyte = {"-1"};
  // Eight arguments of 131071 bytes, each with its terminator, make 8 * 131072 = 1048576 bytes.
  // Each has a letter of its own, so a caption of 99 times 'a' shows which argument it came from.
  for (char fill = 'a'; fill < 'a' + 8; ++fill) {
    megabyte.push_back(std::string(kLongestArgument, fill));
  }
  std::vector<std::string> count_then_bytes = {"-1"};
  // begin() + 1 leaves out byte 1, so the argument after the count is byte 2, the caption this
  // case expects.
  count_then_bytes.insert(count_then_bytes.end(), one_byte_each.begin() + 1, one_byte_each.end());
  // One byte short of the limit, leaving room for a '-' or '0' in front. The only digit that is
  // not 0 stands last, so a reader that stopped early would see zero and not one second.
  const std::string longest_digits = std::string(kLongestArgument - 2, '0') + "1";

  // Several lengths fill an argument exactly to the limit, as in "-0:0:1" with its 6 bytes plus
  // kLongestArgument - 6 colons; one byte more and exec would fail with E2BIG before kesp ran. The
  // exit code follows the countdown and not the log: with a directory in the log's place a
  // finished count still expects 0, and one cut short by Escape expects 1.
  return {
      // Captions: cut to 99 bytes, in either mode, from the second or third
      // argument.
      {"LongestSecondArgumentSmall",
       {"-1", std::string(kLongestArgument, 'c')},
       Log::None,
       "",
       small_line("00:00:01", std::string(kLongestCaption, 'c')) + kBanner,
       0,
       LogAfter::Stamp},
      {"LongestThirdArgumentSmall",
       {"-1", "first", std::string(kLongestArgument, 'd')},
       Log::None,
       "",
       small_line("00:00:01", std::string(kLongestCaption, 'd')) + kBanner,
       0,
       LogAfter::Stamp},
      {"LongestSecondArgumentFullScreen",
       {"1", std::string(kLongestArgument, 'e')},
       Log::None,
       "",
       full_screen_lines("00:00:01", std::string(kLongestCaption, 'e')) + kBanner,
       0,
       LogAfter::Stamp},
      {"MegabyteOfArguments", megabyte, Log::None, "",
       small_line("00:00:01", std::string(kLongestCaption, 'a')) + kBanner, 0, LogAfter::Stamp},
      {"LongWeekdayTodayIsNoCaption",
       {"-1", today + std::string(kLongestArgument - 3, 'x')},
       Log::None,
       "",
       small_line("00:00:01", "") + kBanner,
       0,
       LogAfter::Stamp},
      {"LongWeekdayNotToday",
       {"-" + longest_digits, other + std::string(kLongestArgument - 3, 'x')},
       Log::None,
       "",
       kNotToday + kBanner,
       1,
       LogAfter::Absent},
      // Every byte from 1 to 255.
      {"EveryByteAsSecondArgumentSmall",
       {"-1", all_bytes},
       Log::None,
       "",
       small_line("00:00:01", bytes_from(1, 99)) + kBanner,
       0,
       LogAfter::Stamp},
      {"EveryByteAsThirdArgumentFullScreen",
       {"1", "x", bytes_from(255, 1)},
       Log::None,
       "",
       full_screen_lines("00:00:01", bytes_from(255, 157)) + kBanner,
       0,
       LogAfter::Stamp},
      {"EveryByteAnArgumentOfItsOwn", one_byte_each, Log::None, "", kUsageText, 1,
       LogAfter::Absent},
      {"CountThenEveryByteAnArgument", count_then_bytes, Log::None, "",
       small_line("00:00:01", "\x02") + kBanner, 0, LogAfter::Stamp},
      // A long first argument after its minus is read whole.
      {"LongestMinusNumber",
       {"-" + longest_digits, "z"},
       Log::None,
       "",
       small_line("00:00:01", "z") + kBanner,
       0,
       LogAfter::Stamp},
      {"LongestMinusBlanksThenNumber",
       {"-" + std::string(kLongestArgument - 2, ' ') + "1"},
       Log::None,
       "",
       small_line("00:00:01", "") + kBanner,
       0,
       LogAfter::Stamp},
      {"LongestMinusDurationWithTail",
       {"-0:0:1" + std::string(kLongestArgument - 6, ':'), "z"},
       Log::None,
       "",
       small_line("00:00:01", "z") + kBanner,
       0,
       LogAfter::Stamp},
      {"LongestNumberFullScreen",
       {"0" + longest_digits, "z"},
       Log::None,
       "",
       full_screen_lines("00:00:01", "z") + kBanner,
       0,
       LogAfter::Stamp},
      {"LongestMinusZero",
       {"-" + std::string(kLongestArgument - 1, '0')},
       Log::None,
       "",
       kUsageText,
       1,
       LogAfter::Absent},
      // Empty strings.
      {"EmptyDuration", {""}, Log::None, "", kUsageText, 1, LogAfter::Absent},
      {"EmptyDurationAndCaption", {"", ""}, Log::None, "", kUsageText, 1, LogAfter::Absent},
      {"LoneMinusEmptyCaption", {"-", ""}, Log::None, "", kUsageText, 1, LogAfter::Absent},
      {"EmptyCaptionSmall",
       {"-1", ""},
       Log::None,
       "",
       small_line("00:00:01", "") + kBanner,
       0,
       LogAfter::Stamp},
      {"EmptySecondAndThird",
       {"1", "", ""},
       Log::None,
       "",
       full_screen_lines("00:00:01", "") + kBanner,
       0,
       LogAfter::Stamp},
      {"EmptyFourArguments",
       {"-1", "", "", ""},
       Log::None,
       "",
       small_line("00:00:01", "") + kBanner,
       0,
       LogAfter::Stamp},
      // Log files that are huge, binary or a directory.
      {"HugeLogWithTodaysStampDeclined",
       {"-1", today},
       Log::HugeWithStamp,
       "n",
       kQuestion + kBanner,
       1,
       LogAfter::Unchanged},
      {"HugeLogWithTodaysStampAccepted",
       {"-1", today},
       Log::HugeWithStamp,
       "y",
       kQuestion + small_line("00:00:01", "") + kBanner,
       0,
       LogAfter::Stamp},
      {"HugeBinaryLog",
       {"-1", today},
       Log::HugeBinary,
       "",
       small_line("00:00:01", "") + kBanner,
       0,
       LogAfter::Stamp},
      {"StampAfterALongFirstLine",
       {"-1", today},
       Log::StampAfterLongLine,
       "",
       small_line("00:00:01", "") + kBanner,
       0,
       LogAfter::Stamp},
      {"DirectoryLogWithWeekday",
       {"-1", today},
       Log::Directory,
       "",
       small_line("00:00:01", "") + kWriteFailure + kBanner,
       0,
       LogAfter::Directory},
      {"DirectoryLogCutShort",
       {"1", "caption"},
       Log::Directory,
       "\x1b",
       full_screen_lines("00:00:01", "caption") + kWriteFailure + kBanner,
       1,
       LogAfter::Directory},
  };
}

class HostileInputTest : public testing::TestWithParam<InputCase> {};

TEST_P(HostileInputTest, TruncatedAsDocumentedNothingOverrun) {
  const InputCase& test = GetParam();
  ScratchDir dir;
  const std::string log_before = log_content(test.log);
  if (test.log == Log::Directory) {
    ASSERT_EQ(mkdir(dir.file("KESP.LOG").c_str(), 0755), 0);
  } else if (test.log != Log::None) {
    ASSERT_TRUE(write_file(dir.file("KESP.LOG"), log_before));
  }
  SessionOptions options = kesp_options(dir, test.args);
  options.stdout_to = Output::File;
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  const struct termios before = kesp.modes_at_start();
  if (!test.keys.empty()) {
    // A key typed once kesp has the terminal is seen at the next key test.
    ASSERT_TRUE(kesp.wait_until(
        [&] {
          struct termios now;
          return kesp.terminal_modes(&now) && quiet(now);
        },
        Milliseconds(3000)));
    ASSERT_TRUE(kesp.send(test.keys));
  }
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(5000))) << escaped(kesp.raw_output());

  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), test.exit_code) << kesp.describe_status();
  std::string output;
  ASSERT_TRUE(read_file(dir.file("stdout.txt"), &output));
  EXPECT_EQ(escaped(output), escaped(test.expected));
  EXPECT_EQ(sanitizer_report(kesp.raw_output()), "") << escaped(kesp.raw_output());
  EXPECT_TRUE(terminal_has_modes(kesp, before));

  std::string log;
  const bool logged = read_file(dir.file("KESP.LOG"), &log);
  struct stat info;
  const bool is_directory = stat(dir.file("KESP.LOG").c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  switch (test.log_after) {
    case LogAfter::Absent:
      EXPECT_FALSE(file_exists(dir.file("KESP.LOG")));
      break;
    case LogAfter::Stamp:
      EXPECT_TRUE(logged);
      EXPECT_EQ(log, expected_stamp(kesp, log));
      break;
    case LogAfter::Unchanged:
      EXPECT_TRUE(logged);
      EXPECT_TRUE(log == log_before) << "log changed, now " << log.size() << " bytes";
      break;
    case LogAfter::Directory:
      EXPECT_TRUE(is_directory);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInputTest, testing::ValuesIn(input_cases()), CaseName());

}  // namespace
}  // namespace kesp_e2e
