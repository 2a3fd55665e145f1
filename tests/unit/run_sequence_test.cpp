/*
 * Runs the whole program sequence from its arguments to its exit status and compares everything it
 * prints, byte for byte. Each run happens in a process of its own and takes its keys and date from
 * the fake console set up by the test; the fake leaves marks such as <sleep> and <key 27> in the
 * output, so waits and key presses can be checked in order. The log file is the one lasting trace
 * of a run, and the tests read it afterwards in their scratch directory. On Windows the process is
 * a second copy of the test program fed by a request file, and elsewhere it is a fork.
 */
#include "app/run_sequence.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <string>
#include <vector>

#include "expected_output.h"
#include "fake_console.h"
#include "runlog/runlog.h"

namespace {

using kesp_texts::kBanner;
using kesp_texts::kQuestion;
const std::string& kUsage = kesp_texts::kUsageText;

// The fake date is Thursday 7 March 2024.
const char kToday[] = "0703124";

// The status is -1 when the process could not be started or, outside Windows, did not end by
// exiting, so it can't pass for the 0 or 1 the tests expect.
struct Outcome {
  int status;
  std::string output;
};

#ifdef _WIN32

// Windows has no fork: the test program starts itself again, and the copy
// runs run_sequence before any test, from a request file that names the
// arguments, the fake console's keys and date, and the file for standard
// output. The copy inherits the scratch directory as its working directory.
const char kRequestVariable[] = "KESP_RUN_SEQUENCE_REQUEST";

// The length goes before the bytes, so a text may be empty or hold blanks and newlines: "kesp" is
// written as 4, a newline and kesp.
void put_text(FILE* file, const std::string& text) {
  fprintf(file, "%zu\n", text.size());
  fwrite(text.data(), 1, text.size(), file);
}

std::string get_text(FILE* file) {
  size_t size = 0;
  // The newline is read with fgetc because white space in an fscanf format would also swallow
  // blanks at the start of the text, and the argument " 1" would lose its blank.
  if (fscanf(file, "%zu", &size) != 1 || fgetc(file) != '\n') abort();
  std::string text(size, '\0');
  if (size > 0 && fread(&text[0], 1, size, file) != size) abort();
  return text;
}

class RunSequenceChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* request_path = getenv(kRequestVariable);
    // In an ordinary run the variable is not set, and the tests go on as usual.
    if (request_path == nullptr) return;
    FILE* request = fopen(request_path, "rb");
    if (request == nullptr) abort();
    const std::string output = get_text(request);
    // The fake console starts from its reset state, and then the values sent by the parent replace
    // the date and the keys.
    reset_fake_console();
    FakeConsole& fake = fake_console();
    size_t key_count = 0;
    // The order of these numbers must match the fprintf in run_kesp, which writes them as plain
    // text.
    if (fscanf(request, "%d %d %d %d %d %zu", &fake.date_known, &fake.date.day, &fake.date.month,
               &fake.date.year, &fake.date.weekday, &key_count) != 6) {
      abort();
    }
    fake.keys.resize(key_count);
    for (int& key : fake.keys) {
      if (fscanf(request, "%d", &key) != 1) abort();
    }
    size_t arg_count = 0;
    if (fscanf(request, "%zu", &arg_count) != 1 || fgetc(request) != '\n') abort();
    std::vector<std::string> args;
    for (size_t i = 0; i < arg_count; ++i) args.push_back(get_text(request));
    fclose(request);
    // The pointers are taken only once args is complete, since a growing vector moves its strings
    // and would leave earlier pointers dangling.
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    // Binary mode keeps Windows from turning each newline into a carriage return and a newline, so
    // the expected texts are the same on every system.
    if (freopen(output.c_str(), "wb", stdout) == nullptr) abort();
    const int status = run_sequence(static_cast<int>(arg_count), argv.data());
    // _exit does not flush the standard streams, so without this line buffered output would be
    // lost. Leaving here also keeps the copy from going on to the tests.
    fflush(stdout);
    _exit(status);
  }
};

::testing::Environment* const kRunSequenceChild =
    ::testing::AddGlobalTestEnvironment(new RunSequenceChild);

// Runs run_sequence in a copy of this program, since the usage path ends the
// process, and gives its exit status and everything it wrote.
Outcome run_kesp(const std::vector<std::string>& args) {
  // The process number and this counter give each run its own file names, even when several test
  // programs run at once.
  static int runs = 0;
  char directory[MAX_PATH];
  if (GetTempPathA(sizeof directory, directory) == 0) abort();
  const std::string base = std::string(directory) + "kesp-run-" +
                           std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++runs);
  const std::string request_path = base + ".request";
  const std::string output_path = base + ".out";
  FILE* request = fopen(request_path.c_str(), "wb");
  if (request == nullptr) abort();
  put_text(request, output_path);
  // The copy gets its own keys and date, and what it uses up is not taken from the parent's fake
  // console. Keys set by a test therefore serve each later run until the test changes them.
  const FakeConsole& fake = fake_console();
  // No separator is needed after the output path, because the reader stops after the number of
  // bytes given by its length.
  fprintf(request, "%d %d %d %d %d %zu", fake.date_known, fake.date.day, fake.date.month,
          fake.date.year, fake.date.weekday, fake.keys.size());
  for (const int key : fake.keys) fprintf(request, " %d", key);
  // The count includes the program name that follows as the first argument, as argc does.
  fprintf(request, "\n%zu\n", args.size() + 1);
  put_text(request, "kesp");
  for (const auto& arg : args) put_text(request, arg);
  // Closing the file writes out its buffer, which must happen before the copy opens it.
  fclose(request);

  char self[MAX_PATH];
  if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) abort();
  // Any one test will do: the copy ends before it runs.
  std::string command =
      "\"" + std::string(self) +
      "\" --gtest_filter=RunSequenceTest.NoArgumentPrintsTheUsageAndTouchesNothing";
  // A handle passes to a new process only if it is marked inheritable here and CreateProcessA is
  // also told to inherit handles.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE null_output = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_output;
  // What the test framework prints in the copy before standard output is reopened goes to NUL,
  // while error messages still reach the parent's error stream.
  startup.hStdOutput = null_output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  // A new process receives its environment when it is created, so the variable is needed only
  // around this call and is removed straight after it.
  SetEnvironmentVariableA(kRequestVariable, request_path.c_str());
  const BOOL started = CreateProcessA(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableA(kRequestVariable, nullptr);
  CloseHandle(null_output);
  // This value stays if the exit code can't be read, and as an int it is -1.
  DWORD exit_code = static_cast<DWORD>(-1);
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // The file is read only after the wait, when the copy has ended and its output is complete.
  const std::string output = read_file(output_path);
  remove(request_path.c_str());
  remove(output_path.c_str());
  return {started ? static_cast<int>(exit_code) : -1, output};
}

#else

// Runs run_sequence in a child process, since the usage path ends the
// process, and gives its exit status and everything it wrote.
Outcome run_kesp(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"kesp"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  // The capture is set up before the fork so that the child inherits it and its output ends up
  // there.
  StdoutCapture capture;
  // Text still in the buffer would be copied into the child by the fork and could be printed
  // twice.
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const int status = run_sequence(static_cast<int>(args.size() + 1), argv.data());
    fflush(stdout);
    // _exit skips the exit handlers inherited from the test program, which belong to the parent.
    _exit(status);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  // A child stopped by a signal has no exit status, so a crash shows up as -1.
  const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return {status, capture.text()};
}

#endif

// Gives what the one-line countdown prints, from the given second down to 1. The carriage return
// lets each line overwrite the last, and an empty caption still leaves the blank before it. With 2
// and "hello" it is "Holding for 00:00:02 hello\r<sleep>" and then the same with 00:00:01. The
// minutes are fixed at 00, so from must stay below 60.
std::string small_lines(int from, const std::string& caption) {
  std::string lines;
  for (int second = from; second >= 1; --second) {
    char time_text[32];
    snprintf(time_text, sizeof time_text, "00:00:%02d", second);
    lines += "Holding for " + std::string(time_text) + " " + caption + "\r<sleep>";
  }
  return lines;
}

// Each test gets a new fixture, so a log left by one test is not seen by the next. Runs within one
// test do share the directory and its log.
class RunSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_fake_console(); }
  ScratchDirectory scratch;
};

TEST_F(RunSequenceTest, NoArgumentPrintsTheUsageAndTouchesNothing) {
  const Outcome outcome = run_kesp({});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output, kUsage);
  EXPECT_FALSE(file_exists(kLogFileName));
}

TEST_F(RunSequenceTest, DurationsThatGiveZeroPrintTheUsage) {
  // 4294967296 is 2^32, which wraps round to 0 in 32 bits, so it counts as no duration, with or
  // without a minus.
  for (const char* text :
       {"0", "abc", "-", "+", "-0", "", "::", "a:b", "4294967296", "-4294967296", "0001:00:00"}) {
    SCOPED_TRACE(std::string("duration \"") + text + "\"");
    const Outcome outcome = run_kesp({text});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output, kUsage);
    EXPECT_FALSE(file_exists(kLogFileName));
  }
}

TEST_F(RunSequenceTest, AnotherWeekdayIsNotTodayWhateverTheDuration) {
  // Monkey counts as a weekday because its first three letters do. The durations include some that
  // give zero, and these still print "Not today" and not the usage, which shows that the weekday
  // is checked first.
  for (const char* day : {"WED", "fri", "Saturday", "sun", "Monkey", "tue"}) {
    for (const char* duration : {"5", "abc", "0", "-3"}) {
      SCOPED_TRACE(std::string(duration) + " " + day);
      const Outcome outcome = run_kesp({duration, day, "caption"});
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.output, std::string("Not today\n") + kBanner);
      EXPECT_FALSE(file_exists(kLogFileName));
    }
  }
}

TEST_F(RunSequenceTest, ArgumentsTakeTheirRolesByPositionAndCount) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string countdown;
  };
  // A leading minus selects the one-line countdown, and without it the screen is cleared and the
  // time is placed by cursor moves. A second argument that names today is no caption, and a third
  // argument is the caption only when there are exactly three. With four or more, the second is
  // the caption unless it is a weekday, so "THURSDAY", "x", "y" leaves it empty. 4294967297 is
  // 2^32 + 1 and counts as 1 second.
  const std::vector<Row> cases = {
      {"one argument", {"-2"}, small_lines(2, "")},
      {"caption as second", {"-2", "hello"}, small_lines(2, "hello")},
      {"third replaces second", {"-2", "first", "second"}, small_lines(2, "second")},
      {"four: the third is ignored too",
       {"-2", "first", "second", "third"},
       small_lines(2, "first")},
      {"five", {"-2", "first", "second", "third", "fourth"}, small_lines(2, "first")},
      {"today with a caption", {"-2", "thu", "Backup"}, small_lines(2, "Backup")},
      {"today, four arguments", {"-2", "THURSDAY", "x", "y"}, small_lines(2, "")},
      {"today alone", {"-1", "Thu"}, small_lines(1, "")},
      {"caption kept in its case", {"-1", "Hello World"}, small_lines(1, "Hello World")},
      {"empty caption", {"-1", ""}, small_lines(1, "")},
      {"plus sign",
       {"+2"},
       "<clear><move 40,14>\n<move 36,15>00:00:02\n<sleep>"
       "<move 40,14>\n<move 36,15>00:00:01\n<sleep><clear>"},
      {"blank before minus is full screen",
       {" 1"},
       "<clear><move 40,14>\n<move 36,15>00:00:01\n"
       "<sleep><clear>"},
      {"trailing letters", {"-2abc"}, small_lines(2, "")},
      {"a colon", {"-0:0:2"}, small_lines(2, "")},
      {"wraps to one", {"-4294967297"}, small_lines(1, "")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Without this, the log of an earlier row would satisfy the check below even if the present
    // row wrote nothing.
    unlink(kLogFileName);
    const Outcome outcome = run_kesp(row.args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, row.countdown + kBanner);
    EXPECT_EQ(read_file(kLogFileName), kToday);
  }
}

TEST_F(RunSequenceTest, ASecondMinusBelongsToTheNumber) {
  fake_console().keys = {27};
  // The second minus makes the number -5, which as an unsigned 32-bit value is 4294967291 seconds,
  // or 1193046 hours, 28 minutes and 11 seconds. The Escape set above ends the countdown after its
  // first second.
  const Outcome outcome = run_kesp({"--5"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output, "Holding for 1193046:28:11 \r<sleep><key 27>" + std::string(kBanner));
}

TEST_F(RunSequenceTest, EscapeCutsTheWaitShortAndIsStillLogged) {
  fake_console().keys = {27};
  const Outcome outcome = run_kesp({"10", "x"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output, "<clear><move 40,14>x\n<move 36,15>00:00:10\n<sleep><key 27><clear>" +
                                std::string(kBanner));
  // A countdown that was cut short returns 1, yet it leaves the same stamp as one that ran to its
  // end.
  EXPECT_EQ(read_file(kLogFileName), kToday);
}

TEST_F(RunSequenceTest, TodaysWeekdayAsksWhenTheLogHasTodaysStamp) {
  struct Row {
    const char* name;
    std::vector<int> keys;
    int status;
    std::string output;
  };
  // With no key the question waits through five sleeps and then counts as a no. The y is 121 in
  // the output because the fake console prints key codes as numbers.
  const std::vector<Row> cases = {
      {"yes", {'y'}, 0, kQuestion + std::string("<key 121>") + small_lines(1, "go") + kBanner},
      {"no", {'n'}, 1, kQuestion + std::string("<key 110>") + kBanner},
      {"silence", {}, 1, kQuestion + std::string("<sleep><sleep><sleep><sleep><sleep>") + kBanner},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The added newline tells an untouched log from a rewritten one, since the program writes the
    // stamp without it. Each row writes the file again because the yes row replaces it.
    write_file(kLogFileName, std::string(kToday) + "\n");
    fake_console().keys = row.keys;
    const Outcome outcome = run_kesp({"-1", "THU", "go"});
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.output, row.output);
    // The log is rewritten only by a countdown.
    EXPECT_EQ(read_file(kLogFileName), row.status == 0 ? kToday : std::string(kToday) + "\n");
  }
}

TEST_F(RunSequenceTest, AZeroDurationIsFoundOnlyAfterTheWeekdayGate) {
  write_file(kLogFileName, kToday);
  // The y is needed to get past the question, and only then does the zero duration lead to the
  // usage.
  fake_console().keys = {'y'};
  const Outcome outcome = run_kesp({"0", "thu"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output, kQuestion + std::string("<key 121>") + kUsage);
  EXPECT_EQ(read_file(kLogFileName), kToday);
}

TEST_F(RunSequenceTest, ALogThatCannotBeWrittenIsReportedAndTheStatusKept) {
  // A directory with the log's name can't be opened for writing, which makes the write fail for
  // certain.
  ASSERT_TRUE(make_directory(kLogFileName));
  const Outcome outcome = run_kesp({"-1"});
  EXPECT_EQ(outcome.status, 0);
  // The erase clears the countdown's last line on the terminal before the
  // message, which then reads alone there.
  EXPECT_EQ(outcome.output, small_lines(1, "") + "<erase>error writing log file\n" + kBanner);
}

TEST_F(RunSequenceTest, ADateTheSystemCannotTellMatchesNoWeekdayAndIsNotLogged) {
  fake_console().date_known = 0;
  // Even the fake date's own weekday is refused here, because without a known date no day can be
  // today.
  EXPECT_EQ(run_kesp({"-1", "thu"}).output, std::string("Not today\n") + kBanner);
  const Outcome outcome = run_kesp({"-1", "x"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output, small_lines(1, "x") + kBanner);
  EXPECT_FALSE(file_exists(kLogFileName));
}

TEST_F(RunSequenceTest, HugeArgumentsAreCutToTheirBuffers) {
  const std::string huge(100 * 1024, 'c');
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string caption;
  };
  // The caption holds 99 bytes, so in the last row the three letters xyz leave room for 96 more.
  const std::vector<Row> cases = {
      {"huge second", {"-1", huge}, std::string(99, 'c')},
      {"huge third", {"-1", "x", huge}, std::string(99, 'c')},
      {"weekday-like huge second", {"-1", "xyz" + huge}, "xyz" + std::string(96, 'c')},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = run_kesp(row.args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, small_lines(1, row.caption) + kBanner);
  }
  // A long first argument is read whole, with or without its minus.
  const std::string long_duration = "-" + std::string(100 * 1024, '0') + "2";
  // If the argument were cut, the closing 2 would be lost and the duration would be 0, giving the
  // usage in place of a countdown.
  EXPECT_EQ(run_kesp({long_duration}).output, small_lines(2, "") + kBanner);
  EXPECT_EQ(run_kesp({"-" + huge}).output, kUsage);
  EXPECT_EQ(run_kesp({"fri" + huge, "thu" + huge}).status, 1);
}

// The caption keeps at most 99 bytes. Where the text is valid UTF-8 up to
// and through the character at byte 99, the cut falls before that
// character; any other bytes are cut at 99, as they come.
TEST_F(RunSequenceTest, LongCaptionsAreCutBetweenUtf8Characters) {
  const std::string e_acute = "\xc3\xa9";          // U+00E9, two bytes
  const std::string euro = "\xe2\x82\xac";         // U+20AC, three bytes
  const std::string face = "\xf0\x9f\x98\x80";     // U+1F600, four bytes
  const std::string highest = "\xf4\x8f\xbf\xbf";  // U+10FFFF
  const auto a = [](size_t count) { return std::string(count, 'a'); };
  std::string sixty_e_acute;
  // This makes 120 bytes. Byte 99 is the first half of the fiftieth character, so 49 characters,
  // or 98 bytes, remain.
  for (int i = 0; i < 60; ++i) sixty_e_acute += e_acute;
  struct Row {
    const char* name;
    std::string argument;
    std::string caption;
  };
  // In the mixed row 91 + 3 + 4 = 98 bytes come before the Cyrillic letter, which would take bytes
  // 99 and 100, so it is dropped whole. With a stray 0xff in front of 97 letters, the text is no
  // longer valid and the first byte of the last character stays as byte 99. The literals "\xc3"
  // and "a" are kept apart so that the letter is not read as a third hex digit.
  const std::vector<Row> cases = {
      {"ASCII of 99 bytes", a(99), a(99)},
      {"ASCII of 100 bytes", a(100), a(99)},
      {"two bytes across the cut", a(98) + e_acute + "z", a(98)},
      {"two bytes ending at the cut", a(97) + e_acute + "z", a(97) + e_acute},
      {"sixty two-byte characters", sixty_e_acute, sixty_e_acute.substr(0, 98)},
      {"three bytes, one after the cut", a(97) + euro + "z", a(97)},
      {"three bytes, two after the cut", a(98) + euro + "z", a(98)},
      {"three bytes ending at the cut", a(96) + euro + "z", a(96) + euro},
      {"four bytes, one after the cut", a(96) + face, a(96)},
      {"four bytes, two after the cut", a(97) + face, a(97)},
      {"four bytes, three after the cut", a(98) + face, a(98)},
      {"four bytes ending at the cut", a(95) + face + "z", a(95) + face},
      {"U+10FFFF across the cut", a(97) + highest, a(97)},
      {"mixed, Cyrillic across the cut", a(91) + euro + face + "\xd0\x9f" + "x",
       a(91) + euro + face},
      // Invalid before the cut: the bytes are cut at 99 as they come.
      {"a stray byte first", "\xff" + a(97) + e_acute, "\xff" + a(97) + "\xc3"},
      {"a lone continuation byte first", "\x80" + a(97) + euro, "\x80" + a(97) + "\xe2"},
      {"a cut sequence first", "\xc3" + a(97) + e_acute, "\xc3" + a(97) + "\xc3"},
      // The character across the cut is not valid itself.
      {"a lead byte without its continuation", a(98) + "\xc3" + "a", a(98) + "\xc3"},
      {"an overlong two-byte form", a(98) + "\xc0\x80", a(98) + "\xc0"},
      {"an overlong three-byte form", a(97) + "\xe0\x80\x80", a(97) + "\xe0\x80"},
      {"a surrogate", a(97) + "\xed\xa0\x80", a(97) + "\xed\xa0"},
      {"beyond U+10FFFF", a(96) + "\xf4\x90\x80\x80", a(96) + "\xf4\x90\x80"},
      {"a five-byte lead", a(98) + "\xf8\x88\x80\x80\x80", a(98) + "\xf8"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // This checks the table itself: an expected caption of over 99 bytes would be a mistake in the
    // row and not in the program.
    ASSERT_LE(row.caption.size(), 99u);
    const Outcome outcome = run_kesp({"-1", row.argument});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, small_lines(1, row.caption) + kBanner);
  }
  // The third argument is cut by the same rule.
  EXPECT_EQ(run_kesp({"-1", "x", a(98) + euro}).output, small_lines(1, a(98)) + kBanner);
}

}  // namespace
