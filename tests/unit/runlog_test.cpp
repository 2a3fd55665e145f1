#include "runlog/runlog.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "expected_output.h"
#include "fake_console.h"

namespace {

using kesp_texts::kQuestion;

TEST(MakeDateStamp, WritesDayMonthAndYearsSince1900) {
  struct Row {
    int day, month, year;
    std::string stamp;
  };
  const std::vector<Row> cases = {
      {7, 3, 2024, "0703124"},  {1, 1, 2000, "0101100"}, {5, 3, 1999, "050399"},
      {31, 12, 1999, "311299"}, {9, 9, 1905, "090905"},  {28, 2, 2899, "2802999"},
      {1, 1, 2900, "01011000"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.stamp);
    char stamp[kDateStampSize];
    make_date_stamp(row.day, row.month, row.year, stamp, sizeof stamp);
    EXPECT_EQ(std::string(stamp), row.stamp);
  }
}

TEST(MakeDateStamp, NeverWritesBeyondItsBuffer) {
  char stamp[kDateStampSize + 4];
  memset(stamp, '#', sizeof stamp);
  make_date_stamp(2147483647, 2147483647, 2147483647, stamp, kDateStampSize);
  EXPECT_LT(strlen(stamp), kDateStampSize);
  EXPECT_EQ(stamp[kDateStampSize], '#');
}

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_fake_console(); }

  int check(std::vector<int> keys = {}) {
    fake_console().keys = std::move(keys);
    fake_console().next_key = 0;
    StdoutCapture capture;
    const int result = check_run_log("0703124");
    transcript = capture.text();
    return result;
  }

  ScratchDirectory scratch;
  std::string transcript;
};

TEST_F(RunLogTest, AsksOnlyWhenTheFirstLineBeginsWithTodaysStamp) {
  struct Row {
    const char* name;
    bool exists;
    std::string content;
    bool asks;
  };
  const std::vector<Row> cases = {
      {"missing", false, "", false},
      {"empty", true, "", false},
      {"yesterday", true, "0603124", false},
      {"today", true, "0703124", true},
      {"today with a line end", true, "0703124\n", true},
      {"today with CRLF", true, "0703124\r\n", true},
      {"today with trailing text", true, "0703124 and more", true},
      {"leading blank", true, " 0703124", false},
      {"on the second line", true, "0603124\n0703124", false},
      {"first six characters", true, "070312", false},
      {"first six then a line end", true, "070312\n4", false},
      {"binary junk", true, std::string("\x00\xff\x1b[2J\x07", 6), false},
      {"NUL inside the stamp", true,
       std::string("0703\x00"
                   "124",
                   8),
       false},
      {"today then a megabyte", true, "0703124" + std::string(1 << 20, 'x'), true},
      {"a megabyte of junk", true, std::string(1 << 20, '\xfe'), false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    unlink(kLogFileName);
    if (row.exists) write_file(kLogFileName, row.content);
    const int result = check();
    if (row.asks) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(transcript, std::string(kQuestion) + "<sleep><sleep><sleep><sleep><sleep>");
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(transcript, "");
    }
    if (row.exists) {
      EXPECT_EQ(read_file(kLogFileName), row.content) << "the check changed the log";
    }
  }
}

TEST_F(RunLogTest, ADirectoryNamedLikeTheLogCountsAsNotRunToday) {
  ASSERT_TRUE(make_directory(kLogFileName));
  EXPECT_EQ(check(), 1);
  EXPECT_EQ(transcript, "");
}

TEST_F(RunLogTest, TheAnswerDecidesAtOnceAndOtherKeysAreConsumed) {
  struct Row {
    const char* name;
    std::vector<int> keys;
    int result;
    std::string after_question;
  };
  const std::vector<Row> cases = {
      {"y", {'y'}, 1, "<key 121>"},
      {"Y", {'Y'}, 1, "<key 89>"},
      {"n", {'n'}, 0, "<key 110>"},
      {"N", {'N'}, 0, "<key 78>"},
      {"no answer", {}, 0, "<sleep><sleep><sleep><sleep><sleep>"},
      {"Escape then y", {27, 'y'}, 1, "<key 27><sleep><key 121>"},
      {"an arrow then n", {0, 72, 'n'}, 0, "<key 0><sleep><key 72><sleep><key 110>"},
      {"five other keys, then y too late",
       {'a', 'b', 'c', 'd', 'e', 'y'},
       0,
       "<key 97><sleep><key 98><sleep><key 99><sleep><key 100><sleep><key 101><sleep>"},
      {"read failure", {-1}, 0, "<key -1><sleep><sleep><sleep><sleep><sleep>"},
      {"code beyond a byte", {256 + 'y'}, 1, "<key 377>"},
  };
  write_file(kLogFileName, "0703124");
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    reset_fake_console();
    EXPECT_EQ(check(row.keys), row.result);
    EXPECT_EQ(transcript, kQuestion + row.after_question);
  }
}

TEST_F(RunLogTest, WritesTheStampAloneOverWhateverWasThere) {
  write_file(kLogFileName, "an older and much longer log\nwith two lines\n");
  StdoutCapture capture;
  write_run_log("0703124");
  EXPECT_EQ(read_file(kLogFileName), "0703124");
  EXPECT_EQ(capture.text(), "");
}

TEST_F(RunLogTest, ReportsALogThatCannotBeWritten) {
  struct Row {
    const char* name;
    void (*prepare)();
  };
  const std::vector<Row> cases = {
      {"a directory", [] { ASSERT_TRUE(make_directory(kLogFileName)); }},
#ifndef _WIN32
      // Windows has no device that refuses writes.
      {"a full disk", [] { ASSERT_EQ(symlink("/dev/full", kLogFileName), 0); }},
#endif
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    rmdir(kLogFileName);
    unlink(kLogFileName);
    row.prepare();
    StdoutCapture capture;
    write_run_log("0703124");
    // The rest of the cursor's line goes first: after a Small countdown that
    // is its last line, which the message would otherwise only half cover.
    EXPECT_EQ(capture.text(), "<erase>error writing log file\n");
  }
  rmdir(kLogFileName);
  unlink(kLogFileName);
}

#ifdef _WIN32

// Creating a file anew over a hidden one is refused on Windows, so a hidden
// log would never take a new stamp and the once-a-day guard would stick.
TEST_F(RunLogTest, AHiddenLogIsRewrittenAndStaysHidden) {
  write_file(kLogFileName, "0603124 and an older, longer tail\r\n");
  const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(SetFileAttributesA(kLogFileName, attributes));
  StdoutCapture capture;
  write_run_log("0703124");
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(read_file(kLogFileName), "0703124");
  const DWORD after = GetFileAttributesA(kLogFileName);
  ASSERT_NE(after, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(after & FILE_ATTRIBUTE_HIDDEN, 0u);
  SetFileAttributesA(kLogFileName, FILE_ATTRIBUTE_NORMAL);
}

#else

// A log that is no regular file: a FIFO, a device, a symbolic link to one.
// Nothing may wait on it; an alarm ends the test program if anything does.
class OddLogTest : public RunLogTest {
 protected:
  void SetUp() override {
    RunLogTest::SetUp();
    alarm(10);
  }
  void TearDown() override {
    alarm(0);
    for (const int fd : fds) close(fd);
  }

  int open_fifo_end(int flags) {
    const int fd = open(kLogFileName, flags | O_NONBLOCK);
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }

  std::string write_log() {
    StdoutCapture capture;
    write_run_log("0703124");
    return capture.text();
  }

  std::vector<int> fds;
};

const char kFailure[] = "<erase>error writing log file\n";

TEST_F(OddLogTest, AFifoWithNoWriterReadsAsEmptyAndOneWithNoReaderCannotBeWritten) {
  ASSERT_EQ(mkfifo(kLogFileName, 0644), 0);
  EXPECT_EQ(check(), 1);
  EXPECT_EQ(transcript, "");
  EXPECT_EQ(write_log(), kFailure);
}

TEST_F(OddLogTest, AFifoWhoseWriterHasWrittenNothingReadsAsEmpty) {
  ASSERT_EQ(mkfifo(kLogFileName, 0644), 0);
  ASSERT_GE(open_fifo_end(O_RDONLY), 0);
  ASSERT_GE(open_fifo_end(O_WRONLY), 0);
  EXPECT_EQ(check(), 1);
  EXPECT_EQ(transcript, "");
}

TEST_F(OddLogTest, AFifoIsStillReadAndWrittenWhenSomeoneIsThere) {
  ASSERT_EQ(mkfifo(kLogFileName, 0644), 0);
  const int reader = open_fifo_end(O_RDONLY);
  ASSERT_GE(reader, 0);
  const int writer = open_fifo_end(O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "0703124\n", 8), 8);
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(transcript, std::string(kQuestion) + "<sleep><sleep><sleep><sleep><sleep>");
  EXPECT_EQ(write_log(), "");
  char got[16] = "";
  EXPECT_EQ(read(reader, got, sizeof got), 7);
  EXPECT_EQ(std::string(got, 7), "0703124");
}

TEST_F(OddLogTest, AFullFifoFailsTheWriteAtOnce) {
  ASSERT_EQ(mkfifo(kLogFileName, 0644), 0);
  ASSERT_GE(open_fifo_end(O_RDONLY), 0);
  const int writer = open_fifo_end(O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string block(4096, 'f');
  while (::write(writer, block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  EXPECT_EQ(write_log(), kFailure);
}

TEST_F(OddLogTest, DevNullSwitchesTheLogOffWithoutAMessage) {
  ASSERT_EQ(symlink("/dev/null", kLogFileName), 0);
  EXPECT_EQ(check(), 1);
  EXPECT_EQ(transcript, "");
  EXPECT_EQ(write_log(), "");
}

TEST_F(OddLogTest, ASymbolicLinkIsFollowedToTheFileItNames) {
  write_file("elsewhere.log", "0703124");
  ASSERT_EQ(symlink("elsewhere.log", kLogFileName), 0);
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(transcript, std::string(kQuestion) + "<sleep><sleep><sleep><sleep><sleep>");
  write_file("elsewhere.log", "an older and much longer log\n");
  EXPECT_EQ(write_log(), "");
  EXPECT_EQ(read_file("elsewhere.log"), "0703124");
  struct stat info;
  ASSERT_EQ(lstat(kLogFileName, &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

#endif

}  // namespace
