// A harness that runs the real kesp binary the way a person or a script
// would: in a pseudo-terminal of a chosen size whose output is rendered by
// libvterm, or with no controlling terminal at all.
//
//   kesp_e2e::ScratchDir dir;                    // fresh working directory
//   kesp_e2e::Session kesp;
//   ASSERT_TRUE(kesp.start_showing(kesp_options(dir, {"3", "Backup starts"}), "00:00:03"))
//       << kesp.error();
//   ASSERT_TRUE(kesp.wait_for_text("00:00:02", std::chrono::seconds(3)));
//   EXPECT_EQ(kesp.row_text(14), std::string(33, ' ') + "Backup starts");
//   kesp.send("\x1b");
//   ASSERT_TRUE(kesp.wait_exit(std::chrono::seconds(3)));
//   EXPECT_EQ(kesp.exit_code(), 1);
//
// Everything the child writes to the terminal is fed to the emulator and kept
// as raw bytes; a standard output sent to a pipe is kept apart. Output is only
// read while one of the waiting calls (pump, wait_until, wait_for_text,
// start_showing, send_chunks, wait_exit) runs, so a test that stops waiting
// stops reading.
//
// The parent keeps its own descriptor of the terminal's slave side open for
// the whole session: terminal_modes() works before the child starts, while it
// runs and after it has gone, and reading the master never ends in EIO.
//
// Rows and columns are 1-based, as kesp counts them. Nothing here is shared
// between sessions, so tests can run in parallel.
#pragma once

#include <gtest/gtest.h>
#include <stddef.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace kesp_e2e {

using Milliseconds = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Path of the kesp binary under test: KESP_E2E_BINARY from the environment
// when set (to try the tests on another build), else the one the build made.
const char* kesp_binary();

// Where the child's standard output goes.
enum class Output {
  Terminal,  // the pseudo-terminal; without a terminal, the same as Pipe
  File,      // stdout_path, created or emptied, relative to working_dir
  Pipe,      // a pipe read by the parent; see pipe_output()
};

struct SessionOptions {
  std::string binary = kesp_binary();
  // The arguments after argv[0]; argv[0] is "kesp".
  std::vector<std::string> args;
  // The child's working directory; required. KESP.LOG lies here.
  std::string working_dir;
  int columns = 80;
  int rows = 25;
  // false: no pseudo-terminal at all. The child starts a new session with no
  // controlling terminal; standard input is stdin_path (default /dev/null),
  // standard output as chosen below (Terminal means Pipe here), standard
  // error a pipe read into error_output().
  bool with_terminal = true;
  Output stdout_to = Output::Terminal;
  std::string stdout_path = "stdout.txt";
  // Empty: the terminal (with_terminal) or /dev/null (without one).
  std::string stdin_path;
  // Empty: standard error goes where standard output would go with
  // Output::Terminal. Otherwise a file, relative to working_dir.
  std::string stderr_path;
  // "NAME=value" entries added to the inherited environment, after
  // LC_ALL=C.UTF-8, which they may replace. A sanitizer's options given here
  // replace the harness's own.
  std::vector<std::string> env;
  // Runs in the child just before exec, after the terminal and descriptors
  // are set up and the signal mask and dispositions are reset to default
  // (for example to ignore SIGINT, as a shell does for a background job).
  std::function<void()> child_setup;
};

struct Cursor {
  int column;
  int row;
};

class Session {
 public:
  Session();
  ~Session();  // kills a child that is still running (SIGKILL) and reaps it
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the pseudo-terminal and starts the child. On failure, false and
  // error() says why. The terminal exists from here on.
  bool start(const SessionOptions& options);
  // start(), then wait_for_text(shown, deadline); an empty shown waits for
  // nothing. On failure, false and error() says why, with the screen.
  bool start_showing(const SessionOptions& options, const std::string& shown,
                     Milliseconds deadline = Milliseconds(3000));
  // The terminal's modes as start() found them, read before the fork.
  const struct termios& modes_at_start() const { return modes_at_start_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  // The date stamp of the day on which start() ran, read before the fork.
  const std::string& stamp_at_start() const { return stamp_at_start_; }

  // Reads what is there for up to timeout, feeding it to the screen.
  void pump(Milliseconds timeout);
  // Pumps until condition() holds or the deadline passes; gives the last
  // value of condition(). The condition is also checked once at the end.
  bool wait_until(const std::function<bool()>& condition, Milliseconds deadline);
  // Waits until text appears anywhere on the screen (within one row).
  bool wait_for_text(const std::string& text, Milliseconds deadline);
  // Waits until row_text(row) equals text exactly.
  bool wait_for_row(int row, const std::string& text, Milliseconds deadline);

  // Bytes to the terminal, as typed. Gives false when they could not all be
  // written.
  bool send(const std::string& bytes);
  // Sends each chunk, pumping output for gap between consecutive chunks.
  bool send_chunks(const std::vector<std::string>& chunks, Milliseconds gap);
  // kill(pid, signal_number).
  bool send_signal(int signal_number);
  // Fills the terminal's output buffer through an open file description of
  // the parent's own, leaving the child's descriptors as they are: the
  // child's next write to the terminal waits until the test pumps again.
  bool fill_output();
  // Sets a new terminal size; the kernel tells the child with SIGWINCH.
  void resize(int columns, int rows);
  // Closes the terminal's master side, as when a terminal window is closed
  // or a connection is lost: the kernel hangs the terminal up and sends
  // SIGHUP to the child's session. Nothing more is read or typed after it.
  void hang_up();

  // Pumps until the child has ended or the deadline passes, then drains the
  // output still on its way. Gives true when the child has ended.
  bool wait_exit(Milliseconds deadline);
  bool running();
  // Valid once wait_exit has given true.
  int wait_status() const { return status_; }
  bool exited() const;                                   // ended through exit
  int exit_code() const;                                 // its status, or -1
  bool signaled() const;                                 // ended by a signal
  int term_signal() const;                               // that signal, or 0
  std::string describe_status() const;                   // for failure messages
  const struct rusage& usage() const { return usage_; }  // of the ended child
  // Time from start() to the moment wait_exit saw the end.
  Milliseconds run_time() const;

  // The screen, as libvterm renders it. row_text has its trailing blanks
  // removed; screen_text is every row so, joined with '\n'.
  std::string row_text(int row) const;
  std::string screen_text() const;
  Cursor cursor() const;
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // Feeds bytes to the emulator only, as if they had been on the terminal
  // before (for example to show that a clear really erases). Before start()
  // they are kept and shown first when the screen comes into being.
  void feed_screen(const std::string& bytes);

  // Everything the child wrote to the terminal, byte for byte, after the
  // terminal's output processing (a line end arrives as CR LF).
  const std::string& raw_output() const { return raw_; }
  // Standard output with Output::Pipe (or without a terminal).
  const std::string& pipe_output() const { return pipe_; }
  // Standard error without a terminal.
  const std::string& error_output() const { return errors_; }

  // The terminal's modes, read through the parent's slave descriptor. false
  // when there is no terminal or tcgetattr fails.
  bool terminal_modes(struct termios* modes) const;
  int slave_fd() const { return slave_; }
  int master_fd() const { return master_; }

 private:
  bool open_terminal(int columns, int rows);
  void take(int fd, std::string* sink, bool to_screen);
  void pump_once(int timeout_ms);
  bool reap(bool block);
  void drain();

  int master_ = -1;
  int slave_ = -1;
  int out_pipe_ = -1;
  int err_pipe_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  struct rusage usage_ = {};
  struct termios modes_at_start_ = {};
  std::string stamp_at_start_;
  Clock::time_point started_;
  Clock::time_point ended_at_;
  int columns_ = 0;
  int rows_ = 0;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string earlier_screen_;
  std::string raw_;
  std::string pipe_;
  std::string errors_;
  std::string error_;
};

// A fresh, empty directory of its own for each test, removed with all its
// content at the end (kept when KESP_E2E_KEEP is set in the environment).
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// The options most tests start from: kesp with args, working in dir, in a
// terminal of columns and rows.
SessionOptions kesp_options(const ScratchDir& dir, const std::vector<std::string>& args,
                            int columns = 80, int rows = 25);
// command (its path, then its arguments; a shell with its script, say) in
// dir, with $KESP and $K naming the binary under test.
SessionOptions command_options(const ScratchDir& dir, const std::vector<std::string>& command);

// Shell script that waits until a kesp started before it, in the same
// terminal, holds the terminal: its quiet modes are in force.
extern const char kScriptUntilHeld[];

// Whole-file helpers. read_file gives false when the file cannot be read.
bool read_file(const std::string& path, std::string* content);
bool write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// The same modes: flags, control characters and speeds.
bool same_modes(const struct termios& a, const struct termios& b);
// The differences, for failure messages.
std::string describe_mode_difference(const struct termios& a, const struct termios& b);
// Whether session's terminal has the modes expected in force now; the
// failure names the differences, or says the modes could not be read.
testing::AssertionResult terminal_has_modes(const Session& session, const struct termios& expected);

// text as a row shows it when it starts at column (1-based).
std::string at_column(int column, const std::string& text);

// Replaces every "\n" by "\r\n", as a terminal's output processing does.
std::string with_crlf(const std::string& text);
// Printable form of bytes for failure messages (\r, \n, \x1b shown).
std::string escaped(const std::string& bytes);

// The local date now: the weekday (Sunday = 0), its three-letter name as kesp
// knows it, and the date stamp kesp writes to KESP.LOG for today.
int today_weekday();
std::string weekday_name(int weekday);
std::string today_stamp();
// The stamp a session's kesp should have written, given the one it wrote:
// kesp reads the date once, after start() and before the test looks, so
// the stamp of the day the session started and that of today both are
// right; written is given back when it is one of them, else the first.
std::string expected_stamp(const Session& session, const std::string& written);
// A day other than today: its weekday name.
std::string other_weekday_name();

// True while process pid is blocked in the system call numbered call (a
// SYS_ number), as /proc/<pid>/syscall shows it.
bool blocked_in_system_call(pid_t pid, long call);

// Empty when text shows no report of AddressSanitizer, LeakSanitizer or
// UndefinedBehaviorSanitizer; otherwise the report's first line.
std::string sanitizer_report(const std::string& text);

}  // namespace kesp_e2e
