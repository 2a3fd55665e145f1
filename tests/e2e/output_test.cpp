// What reaches standard output, byte for byte, wherever it goes: the
// terminal, a file, a pipe, or a pipe of a process with no terminal at all.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "expected_output.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

enum class Target { Terminal, File, Pipe, NoTerminal };

struct OutputCase {
  const char* name;
  std::vector<std::string> args;  // "{other}" stands for a weekday not today
  std::string expected;           // with "\n" line ends
  int exit_code;
  bool writes_log;
  // Full-screen output carries cursor moves through a terminal, so its bytes
  // there are not plain text.
  bool plain_on_terminal;
};

struct OutputRow {
  OutputCase test;
  Target target;
};

const std::vector<OutputCase>& output_cases() {
  static const std::vector<OutputCase> cases = {
      {"Usage", {}, kUsageText, 1, false, true},
      {"ZeroDuration", {"0"}, kUsageText, 1, false, true},
      {"NotToday", {"5", "{other}"}, kNotToday + kBanner, 1, false, true},
      {"NotTodayBadDuration", {"abc", "{other}", "caption"}, kNotToday + kBanner, 1, false, true},
      {"SmallCountdown",
       {"-2", "Backup starts"},
       small_line("00:00:02", "Backup starts") + small_line("00:00:01", "Backup starts") + kBanner,
       0,
       true,
       true},
      {"FullScreenCountdown",
       {"2", "Backup starts"},
       full_screen_lines("00:00:02", "Backup starts") +
           full_screen_lines("00:00:01", "Backup starts") + kBanner,
       0,
       true,
       false},
  };
  return cases;
}

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const OutputRow& row, std::ostream* out) {
  *out << row.test.name;
}

std::vector<OutputRow> output_rows() {
  std::vector<OutputRow> rows;
  for (const OutputCase& test : output_cases()) {
    for (Target target : {Target::Terminal, Target::File, Target::Pipe, Target::NoTerminal}) {
      if (target == Target::Terminal && !test.plain_on_terminal) continue;
      rows.push_back({test, target});
    }
  }
  return rows;
}

std::string row_name(const testing::TestParamInfo<OutputRow>& info) {
  static const char* const kTargets[] = {"Terminal", "File", "Pipe", "NoTerminal"};
  return std::string(info.param.test.name) + "To" + kTargets[static_cast<int>(info.param.target)];
}

class OutputTest : public testing::TestWithParam<OutputRow> {};

TEST_P(OutputTest, ArrivesWholeAndExact) {
  const OutputRow& row = GetParam();
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string earlier_log = "earlier\n";
  ASSERT_TRUE(write_file(dir.file("KESP.LOG"), earlier_log));

  SessionOptions options = kesp_options(dir, {});
  for (const std::string& arg : row.test.args) {
    options.args.push_back(arg == "{other}" ? other_weekday_name() : arg);
  }
  switch (row.target) {
    case Target::Terminal:
      break;
    case Target::File:
      options.stdout_to = Output::File;
      options.stderr_path = "stderr.txt";
      break;
    case Target::Pipe:
      options.stdout_to = Output::Pipe;
      options.stderr_path = "stderr.txt";
      break;
    case Target::NoTerminal:
      options.with_terminal = false;
      break;
  }

  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(6000))) << "still running";
  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), row.test.exit_code);

  std::string output;
  switch (row.target) {
    case Target::Terminal:
      EXPECT_EQ(escaped(kesp.raw_output()), escaped(with_crlf(row.test.expected)));
      break;
    case Target::File:
      ASSERT_TRUE(read_file(dir.file(options.stdout_path), &output));
      EXPECT_EQ(escaped(output), escaped(row.test.expected));
      break;
    case Target::Pipe:
    case Target::NoTerminal:
      EXPECT_EQ(escaped(kesp.pipe_output()), escaped(row.test.expected));
      break;
  }

  // Nothing ever goes to standard error, and with standard output redirected
  // the terminal gets no text: at most control sequences.
  std::string errors = kesp.error_output();
  if (!options.stderr_path.empty()) {
    ASSERT_TRUE(read_file(dir.file(options.stderr_path), &errors));
  }
  EXPECT_EQ(errors, "");
  if (row.target == Target::File || row.target == Target::Pipe) {
    EXPECT_EQ(kesp.screen_text().find_first_not_of('\n'), std::string::npos)
        << "the terminal shows:\n"
        << kesp.screen_text();
  }

  std::string log;
  ASSERT_TRUE(read_file(dir.file("KESP.LOG"), &log));
  EXPECT_EQ(log, row.test.writes_log ? expected_stamp(kesp, log) : earlier_log);
}

INSTANTIATE_TEST_SUITE_P(Targets, OutputTest, testing::ValuesIn(output_rows()), row_name);

// Without any argument the run stops before it looks at the log, so a missing
// log stays missing.
TEST(UsageTest, LeavesMissingLogMissing) {
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {});
  options.stdout_to = Output::File;
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(3000)));
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
  EXPECT_FALSE(file_exists(dir.file("KESP.LOG")));
  std::string output;
  ASSERT_TRUE(read_file(dir.file(options.stdout_path), &output));
  EXPECT_EQ(escaped(output), escaped(kUsageText));
}

}  // namespace
}  // namespace kesp_e2e
