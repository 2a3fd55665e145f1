#include "runlog/runlog.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#endif
#ifdef __linux__
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/uio.h>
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

  int check(std::vector<int> keys = {}, const char* stamp = "0703124") {
    fake_console().keys = std::move(keys);
    fake_console().next_key = 0;
    StdoutCapture capture;
    const int result = check_run_log(stamp);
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

// Whatever the stamp's length, from one character to the longest there is
// room for, the first line's first that many characters are compared, all
// of them and no more.
TEST_F(RunLogTest, ComparesAsManyCharactersAsTheStampHas) {
  const std::vector<std::string> stamps = {"7", "0703124", "01011000",
                                           std::string(kDateStampSize - 2, '1') + "9"};
  for (const std::string& stamp : stamps) {
    std::string last_differs = stamp;
    last_differs.back() = '8';
    struct Row {
      const char* name;
      std::string content;
      bool asks;
    };
    const std::vector<Row> cases = {
        {"the stamp alone", stamp, true},
        {"the stamp and a line end", stamp + "\n", true},
        {"the stamp and more", stamp + std::string(kDateStampSize, 'x'), true},
        {"the last character differs", last_differs + "\n", false},
        {"one character short", stamp.substr(0, stamp.size() - 1) + "\n" + stamp, false},
    };
    for (const auto& row : cases) {
      SCOPED_TRACE("stamp " + stamp + ", " + row.name);
      write_file(kLogFileName, row.content);
      EXPECT_EQ(check({}, stamp.c_str()), row.asks ? 0 : 1);
      EXPECT_EQ(transcript, row.asks ? kQuestion + "<sleep><sleep><sleep><sleep><sleep>" : "");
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

// A link to nothing yet is a log that has its name: the file it names is
// made, and the link stays.
TEST_F(OddLogTest, ASymbolicLinkToNothingGetsTheFileItNames) {
  ASSERT_EQ(symlink("elsewhere.log", kLogFileName), 0);
  EXPECT_EQ(write_log(), "");
  EXPECT_EQ(read_file("elsewhere.log"), "0703124");
  struct stat info;
  ASSERT_EQ(lstat(kLogFileName, &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// A terminal as the log: the slave of a new pseudo-terminal, which is no
// process's controlling terminal, with echo off so that its master shows
// only what is written to the slave.
class TerminalLogTest : public OddLogTest {
 protected:
  void SetUp() override {
    OddLogTest::SetUp();
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    fds.push_back(master);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const char* name = ptsname(master);
    ASSERT_NE(name, nullptr);
    slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    fds.push_back(slave);
    struct termios modes;
    ASSERT_EQ(tcgetattr(slave, &modes), 0);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &modes), 0);
    ASSERT_EQ(symlink(name, kLogFileName), 0);
  }

  int master = -1;
  int slave = -1;
};

bool readable_within(int fd, int milliseconds) {
  struct pollfd entry = {fd, POLLIN, 0};
  return poll(&entry, 1, milliseconds) == 1;
}

// A line typed ahead would read as today's stamp, and the stamp written
// would show on the screen: neither may happen. The typed line stays for the
// countdown, and the failure to log is reported.
TEST_F(TerminalLogTest, IsNeitherReadNorWritten) {
  const std::string typed = "0703124\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ASSERT_TRUE(readable_within(slave, 1000));
  EXPECT_EQ(check(), 1);
  EXPECT_EQ(transcript, "");
  EXPECT_EQ(write_log(), kFailure);
  EXPECT_FALSE(readable_within(master, 200)) << "the stamp reached the screen";
  char left[16];
  ASSERT_EQ(read(slave, left, sizeof left), static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(std::string(left, typed.size()), typed);
}

// A session leader with no controlling terminal, as a program started by
// setsid or a service manager, would take a terminal it opens as its own.
TEST_F(TerminalLogTest, NeverBecomesTheControllingTerminal) {
  struct Row {
    const char* name;
    void (*use_log)();
  };
  const std::vector<Row> cases = {
      {"the check", [] { check_run_log("0703124"); }},
      {"the write", [] { write_run_log("0703124"); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      if (setsid() < 0 || quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0) _exit(2);
      row.use_log();
      fflush(stdout);
      // /dev/tty opens only for a process with a controlling terminal.
      _exit(open("/dev/tty", O_RDWR | O_NOCTTY) >= 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "the child could not start a session";
    EXPECT_NE(WEXITSTATUS(status), 1) << "the log became the controlling terminal";
  }
}

#ifdef __linux__

// The first line is read until the longest stamp is whole, and not one byte
// further, however it comes: in one write, or in pieces, as a FIFO whose
// writer is in packet mode gives them, one write per read.
TEST_F(OddLogTest, TheFirstLineIsReadUpToTheLongestStamp) {
  const std::string stamp = std::string(kDateStampSize - 2, '1') + "9";
  struct Row {
    const char* name;
    bool packets;
    std::vector<std::string> writes;
  };
  const std::vector<Row> cases = {
      {"in one write", false, {stamp + "tail"}},
      {"in pieces", true, {stamp.substr(0, stamp.size() - 1), "9", "tail"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    unlink(kLogFileName);
    ASSERT_EQ(mkfifo(kLogFileName, 0644), 0);
    const int reader = open_fifo_end(O_RDONLY);
    ASSERT_GE(reader, 0);
    const int writer = open_fifo_end(O_WRONLY);
    ASSERT_GE(writer, 0);
    if (row.packets) {
      ASSERT_EQ(fcntl(writer, F_SETFL, O_DIRECT | O_NONBLOCK), 0);
    }
    for (const std::string& piece : row.writes) {
      ASSERT_EQ(::write(writer, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    EXPECT_EQ(check({}, stamp.c_str()), 0);
    EXPECT_EQ(transcript, std::string(kQuestion) + "<sleep><sleep><sleep><sleep><sleep>");
    std::string left;
    char piece[64];
    for (ssize_t got; (got = read(reader, piece, sizeof piece)) > 0;) left.append(piece, got);
    EXPECT_EQ(left, "tail");
  }
}

// A file system of one file, KESP.LOG, that takes every write and then fails
// the flush that close(2) makes, as a network file system does when the
// server refuses data it had taken. A child process serves it through
// /dev/fuse and tells, through a pipe, of the write and the flush it saw.
class FlushFailingMount {
 public:
  // false when this system cannot mount it: no /dev/fuse, no right to mount,
  // or a protocol this build cannot read (an emulator of another byte order).
  bool start(const char* directory) {
    if (mkdir(directory, 0755) != 0) return false;
    directory_ = directory;
    const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) return false;
    char options[128];
    snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=%u,group_id=%u", device,
             static_cast<unsigned>(getuid()), static_cast<unsigned>(getgid()));
    if (mount("kesp-test", directory, "fuse", MS_NOSUID | MS_NODEV, options) != 0) {
      close(device);
      return false;
    }
    mounted_ = true;
    int events[2];
    if (pipe(events) != 0) {
      close(device);
      return false;
    }
    fflush(stdout);
    server_ = fork();
    if (server_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(events[0]);
      serve(device, events[1]);
    }
    close(device);
    close(events[1]);
    events_ = events[0];
    return server_ > 0 && next_events(1) == "i";
  }

  ~FlushFailingMount() {
    if (mounted_) umount2(directory_, MNT_DETACH);
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
    if (events_ >= 0) close(events_);
    if (directory_ != nullptr) rmdir(directory_);
  }

  // What the server has seen since: "w" for the stamp written whole, "f" for
  // a flush, "i" once it has started.
  std::string next_events(size_t count) {
    std::string seen;
    char event;
    while (seen.size() < count && readable_within(events_, 2000) && read(events_, &event, 1) == 1)
      seen += event;
    return seen;
  }

 private:
  [[noreturn]] static void serve(int device, int events) {
    static char request[1 << 17];
    for (;;) {
      const ssize_t got = read(device, request, sizeof request);
      if (got < 0 && (errno == EINTR || errno == ENOENT)) continue;
      if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) _exit(0);
      const fuse_in_header* in = reinterpret_cast<const fuse_in_header*>(request);
      const char* argument = request + sizeof *in;
      if (in->len != static_cast<uint32_t>(got)) _exit(0);
      switch (in->opcode) {
        case FUSE_INIT: {
          const fuse_init_in* init = reinterpret_cast<const fuse_init_in*>(argument);
          if (init->major != FUSE_KERNEL_VERSION) _exit(0);
          fuse_init_out out = {};
          out.major = FUSE_KERNEL_VERSION;
          out.minor =
              init->minor < FUSE_KERNEL_MINOR_VERSION ? init->minor : FUSE_KERNEL_MINOR_VERSION;
          out.max_readahead = init->max_readahead;
          out.max_write = 4096;
          out.time_gran = 1;
          reply(device, in->unique, 0, &out, sizeof out);
          tell(events, 'i');
          break;
        }
        case FUSE_LOOKUP:
          if (in->nodeid == FUSE_ROOT_ID && strcmp(argument, "KESP.LOG") == 0) {
            fuse_entry_out out = {};
            out.nodeid = 2;
            out.generation = 1;
            out.attr = attributes(2);
            reply(device, in->unique, 0, &out, sizeof out);
          } else {
            reply(device, in->unique, -ENOENT, nullptr, 0);
          }
          break;
        case FUSE_GETATTR:
        case FUSE_SETATTR: {
          fuse_attr_out out = {};
          out.attr = attributes(in->nodeid);
          reply(device, in->unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_OPEN: {
          fuse_open_out out = {};
          out.fh = 1;
          out.open_flags = FOPEN_DIRECT_IO;
          reply(device, in->unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_WRITE: {
          const fuse_write_in* write = reinterpret_cast<const fuse_write_in*>(argument);
          const char* data = argument + sizeof *write;
          if (write->offset == 0 && std::string(data, write->size) == "0703124") tell(events, 'w');
          fuse_write_out out = {};
          out.size = write->size;
          reply(device, in->unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_FLUSH:
          tell(events, 'f');
          reply(device, in->unique, -EIO, nullptr, 0);
          break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
          break;  // these take no reply
        default:
          reply(device, in->unique, in->opcode == FUSE_RELEASE ? 0 : -ENOSYS, nullptr, 0);
          break;
      }
    }
  }

  static fuse_attr attributes(uint64_t node) {
    fuse_attr attr = {};
    attr.ino = node;
    attr.mode = node == FUSE_ROOT_ID ? S_IFDIR | 0755 : S_IFREG | 0644;
    attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attr.uid = getuid();
    attr.gid = getgid();
    attr.blksize = 4096;
    return attr;
  }

  static void reply(int device, uint64_t unique, int error, const void* out, size_t size) {
    fuse_out_header header = {};
    header.len = static_cast<uint32_t>(sizeof header + size);
    header.error = error;
    header.unique = unique;
    struct iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(out), size}};
    if (writev(device, parts, size > 0 ? 2 : 1) < 0 && errno != ENOENT) _exit(0);
  }

  static void tell(int events, char event) {
    if (::write(events, &event, 1) != 1) _exit(0);
  }

  const char* directory_ = nullptr;
  bool mounted_ = false;
  pid_t server_ = -1;
  int events_ = -1;
};

// Every write went through, and only the close reports that the data was
// not kept: the log was not written all the same.
TEST_F(OddLogTest, AFailedCloseIsReported) {
  FlushFailingMount mount;
  if (!mount.start("mnt")) GTEST_SKIP() << "no FUSE file system can be mounted and served here";
  ASSERT_EQ(symlink("mnt/KESP.LOG", kLogFileName), 0);
  EXPECT_EQ(write_log(), kFailure);
  EXPECT_EQ(mount.next_events(2), "wf");
}

#endif

#endif

}  // namespace
