// Keys as a person presses them, with real gaps between them, and kesp as one
// command among others in a shell: an Escape followed at once by another
// key, a sequence cut off after its introducer, a line typed during the wait
// that must not reach the shell, kesp as a background job, and Ctrl+Z with
// fg timed by the shell itself.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "expected_output.h"
#include "pty_session.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(3000);
const char kShell[] = "/bin/bash";

std::string today() {
  return weekday_name(today_weekday());
}

// Runs script in bash inside the session's terminal, with $KESP naming the
// binary under test.
bool start_shell(Session& session, const ScratchDir& dir, const std::string& script) {
  return session.start(command_options(dir, {kShell, "--norc", "--noprofile", "-c", script}));
}

// Waits in a script until the file go exists, which the test writes once it
// has done what must come first.
const char kUntilGo[] = "until [ -e go ]; do sleep 0.01; done; ";

Milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
}

struct FollowCase {
  const char* name;
  std::string next;  // typed 150 ms after the Escape
};

void PrintTo(const FollowCase& test, std::ostream* out) {
  *out << test.name;
}

class EscapeThenKeyTest : public testing::TestWithParam<FollowCase> {};

// The person presses Escape and starts on the next command straight away:
// the Escape still ends the wait at the next key test, within a second, and
// the key after it never forms a sequence with it.
TEST_P(EscapeThenKeyTest, EscapeStillEndsTheWait) {
  ScratchDir dir;
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(kesp_options(dir, {"-8", "x"}), "Holding for 00:00:08"))
      << kesp.error();
  // A fixed phase, the property itself: 200 ms after a key test, so that the
  // two keys share the next second.
  kesp.pump(Milliseconds(200));
  const Clock::time_point pressed = Clock::now();
  ASSERT_TRUE(kesp.send_chunks({"\x1b", GetParam().next}, Milliseconds(150)));
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000))) << kesp.screen_text();
  const Milliseconds latency = since(pressed);
  EXPECT_TRUE(kesp.exited()) << kesp.describe_status();
  EXPECT_EQ(kesp.exit_code(), 1) << "the Escape was lost";
  EXPECT_LT(latency.count(), 1300) << "Escape answered " << latency.count() << " ms after it";
  EXPECT_TRUE(kesp.wait_for_text(kesp_texts::kBannerLine, Milliseconds(0))) << kesp.screen_text();
}

INSTANTIATE_TEST_SUITE_P(Keys, EscapeThenKeyTest,
                         testing::Values(FollowCase{"Enter", "\r"}, FollowCase{"Letter", "q"},
                                         FollowCase{"Space", " "}, FollowCase{"Bracket", "["},
                                         FollowCase{"LetterO", "O"}, FollowCase{"Arrow", "\x1b[A"}),
                         CaseName());

struct CutCase {
  const char* name;
  std::string cut;  // a sequence that stops after its introducer
};

void PrintTo(const CutCase& test, std::ostream* out) {
  *out << test.name;
}

const std::vector<CutCase> kCuts = {{"AltBracket", "\x1b["}, {"AltShiftO", "\x1bO"}};

class CutSequenceTest : public testing::TestWithParam<CutCase> {};

// Alt+[ sends ESC [ and nothing more. After a quiet spell it is one two-code
// key, which takes two key tests; the Escape typed after it is looked at at
// the third, not swallowed as the rest of a sequence.
TEST_P(CutSequenceTest, CountdownTakesTheEscapeAfterIt) {
  ScratchDir dir;
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(kesp_options(dir, {"-8"}), "Holding for 00:00:08"))
      << kesp.error();
  const Clock::time_point drawn = Clock::now();
  // Fixed phases, the property itself: the cut key comes 200 ms after a key
  // test, and the Escape 1.3 s later, after the next one, at which the cut
  // key was already in.
  kesp.pump(Milliseconds(200));
  ASSERT_TRUE(kesp.send_chunks({GetParam().cut, "\x1b"}, Milliseconds(1300)));
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(6000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
  // Key tests at about 1, 2 and 3 s: the cut key's two codes, then Escape.
  EXPECT_LT(since(drawn).count(), 3700) << "the Escape was taken late";
  EXPECT_TRUE(kesp.wait_for_text("Holding for 00:00:06", Milliseconds(0))) << kesp.screen_text();
}

// At the question, the y after a cut-off sequence is the answer, at the third
// poll.
TEST_P(CutSequenceTest, QuestionTakesTheAnswerAfterIt) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("KESP.LOG"), today_stamp()));
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(kesp_options(dir, {"-1", today()}), kesp_texts::kQuestionLine3))
      << kesp.error();
  ASSERT_TRUE(kesp.send_chunks({GetParam().cut, "y"}, Milliseconds(600)));
  ASSERT_TRUE(kesp.wait_for_text("Holding for 00:00:01", Milliseconds(4500)))
      << "the y was not taken as the answer\n"
      << kesp.screen_text();
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(3000)));
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
}

INSTANTIATE_TEST_SUITE_P(Sequences, CutSequenceTest, testing::ValuesIn(kCuts), CaseName());

struct LeftoverCase {
  const char* name;
  std::string command;  // how kesp is run in the script
  bool waits;           // whether kesp begins to wait
};

void PrintTo(const LeftoverCase& test, std::ostream* out) {
  *out << test.name;
}

class TypedInputTest : public testing::TestWithParam<LeftoverCase> {};

// What is typed once kesp waits is kesp's: the shell's next read finds
// nothing of it, neither the line nor the tail of a cursor key. On a path
// that never waits, a line typed ahead is left for the next program.
TEST_P(TypedInputTest, NextProgramGetsOnlyWhatKespNeverWaitedFor) {
  const LeftoverCase& test = GetParam();
  ScratchDir dir;
  Session shell;
  ASSERT_TRUE(start_shell(
      shell, dir, kUntilGo + test.command + "; read -r -t 1 line; echo \"[next read: ${line}]\""))
      << shell.error();
  if (test.waits) {
    ASSERT_TRUE(write_file(dir.file("go"), ""));
    ASSERT_TRUE(shell.wait_for_text("00:00:02", kStartDeadline)) << shell.screen_text();
    ASSERT_TRUE(shell.send_chunks(
        {"e", "c", "h", "o", " ", "h", "i", "\r", "\x1b[A", "\x1b[5~", "\x1b[6~", "\x1b[1;5C"},
        Milliseconds(40)));
  } else {
    // Typed before kesp starts: the terminal holds the line once send is done.
    ASSERT_TRUE(shell.send("echo hi\r"));
    ASSERT_TRUE(write_file(dir.file("go"), ""));
  }
  ASSERT_TRUE(shell.wait_exit(Milliseconds(6000))) << shell.screen_text();
  const std::string expected = test.waits ? "[next read: ]" : "[next read: echo hi]";
  EXPECT_TRUE(shell.wait_for_text(expected, Milliseconds(0))) << shell.screen_text();
}

INSTANTIATE_TEST_SUITE_P(Paths, TypedInputTest,
                         testing::Values(LeftoverCase{"SmallCountdown", "\"$KESP\" -2", true},
                                         LeftoverCase{"FullScreenCountdown", "\"$KESP\" 2", true},
                                         LeftoverCase{"NotToday",
                                                      "\"$KESP\" 2 " + other_weekday_name(), false},
                                         LeftoverCase{"Usage", "\"$KESP\" 0", false}),
                         CaseName());

// What is typed after the answer, while kesp has not yet ended, is gone too.
TEST(TypedInputTest, QuestionLeavesNothingForTheShell) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("KESP.LOG"), today_stamp()));
  Session shell;
  ASSERT_TRUE(start_shell(
      shell, dir, "\"$KESP\" 1 " + today() + "; read -r -t 1 line; echo \"[next read: ${line}]\""))
      << shell.error();
  ASSERT_TRUE(shell.wait_for_text(kesp_texts::kQuestionLine3, kStartDeadline))
      << shell.screen_text();
  // A fixed phase, the property itself: the first poll comes as the question
  // shows; the keys come 400 ms into the second after it, and the n is taken
  // at the next poll.
  shell.pump(Milliseconds(400));
  ASSERT_TRUE(shell.send_chunks({"n", "l", "s", "\r"}, Milliseconds(40)));
  ASSERT_TRUE(shell.wait_exit(Milliseconds(8000))) << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[next read: ]", Milliseconds(0))) << shell.screen_text();
}

// A line typed while kesp no longer reads, its last write held up by a
// terminal that takes no more output, is still kesp's: it is gone when kesp
// ends, and the shell's next read finds nothing.
TEST(TypedInputTest, LineTypedDuringTheLastWriteIsDiscarded) {
  ScratchDir dir;
  Session shell;
  // The inner shell shows its process number and becomes kesp, so that the
  // test can watch kesp itself rather than the shell around it.
  ASSERT_TRUE(start_shell(shell, dir,
                          "sh -c 'echo \"[kesp $$]\"; exec \"$KESP\" -2'; "
                          "read -r -t 1 line; echo \"[next read: ${line}]\""))
      << shell.error();
  ASSERT_TRUE(shell.wait_for_text("Holding for 00:00:01", kStartDeadline)) << shell.screen_text();
  const std::string screen = shell.screen_text();
  const size_t shown = screen.find("[kesp ");
  ASSERT_NE(shown, std::string::npos) << screen;
  const pid_t kesp = static_cast<pid_t>(atol(screen.c_str() + shown + 6));
  ASSERT_GT(kesp, 0) << screen;
  // Not pumping: the last second ends and kesp's banner waits for room. The
  // kernel moves what the terminal holds on towards the reader in the
  // background, which makes room again, so the buffer is topped up until
  // kesp is seen blocked in its write.
  const Clock::time_point filling = Clock::now();
  bool blocked = false;
  while (!blocked && since(filling).count() < 5000) {
    ASSERT_TRUE(shell.fill_output());
    blocked = blocked_in_system_call(kesp, SYS_write);
    if (!blocked) std::this_thread::sleep_for(Milliseconds(10));
  }
  ASSERT_TRUE(blocked) << "kesp was never seen blocked in a write";
  ASSERT_TRUE(shell.send("echo hi\r"));
  // Typed during the write: kesp has not got past it yet.
  ASSERT_TRUE(blocked_in_system_call(kesp, SYS_write));
  ASSERT_TRUE(shell.wait_exit(Milliseconds(5000))) << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[next read: ]", Milliseconds(0))) << shell.screen_text();
}

// A flood of input, faster than it can be read, holds no key test: the
// countdown ends on time.
TEST(KeyFloodTest, InputFasterThanItIsReadNeverHoldsTheWait) {
  ScratchDir dir;
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(kesp_options(dir, {"-2", "x"}), "Holding for 00:00:02 x"))
      << kesp.error();
  const std::string flood(4096, 'k');
  const Clock::time_point flood_started = Clock::now();
  // As much as the terminal takes, never waiting for room: once kesp has
  // gone, nothing reads.
  while (kesp.running() && since(flood_started).count() < 3500) {
    const ssize_t written = write(kesp.master_fd(), flood.data(), flood.size());
    (void)written;
    kesp.pump(Milliseconds(0));
  }
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(3000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
  EXPECT_LE(kesp.run_time().count(), 2400);
}

// An Escape pressed just before a key test, still within its grace when the
// test comes, is answered at that test, not a second later.
TEST(EscapeThenKeyTest, EscapeJustBeforeAKeyTestIsAnsweredAtIt) {
  ScratchDir dir;
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(kesp_options(dir, {"-8", "x"}), "Holding for 00:00:07 x"))
      << kesp.error();
  // Each second is drawn just after its key test, and the key tests keep a
  // one-second schedule: of two draws a second apart, the one seen sooner
  // after its key test places the next tests best. A test that sees a draw
  // late (a loaded CPU) would press after the key test it aims at.
  Clock::time_point key_test = Clock::now();
  ASSERT_TRUE(kesp.wait_for_text("Holding for 00:00:06 x", Milliseconds(2000)))
      << kesp.screen_text();
  key_test = std::min(key_test + Milliseconds(1000), Clock::now());
  // A fixed phase, the property itself: the Escape comes 40 ms before a key
  // test, within the grace of 50 ms. Where the test's own wake-up came so
  // late that the key test has drawn its second already, the press would
  // fall after it: that second is not the one this case is about, and the
  // next is aimed at instead.
  Clock::time_point pressed;
  bool sent = false;
  for (const char* next : {"00:00:05", "00:00:04", "00:00:03"}) {
    key_test += Milliseconds(1000);
    const Clock::time_point aim = key_test - Milliseconds(40);
    if (aim > Clock::now()) {
      kesp.pump(std::chrono::duration_cast<Milliseconds>(aim - Clock::now()));
    }
    if (kesp.wait_for_text(next, Milliseconds(0))) continue;
    pressed = Clock::now();
    ASSERT_TRUE(kesp.send("\x1b"));
    sent = true;
    break;
  }
  ASSERT_TRUE(sent) << "each key test came before the test could press";
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(3000))) << kesp.screen_text();
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
  EXPECT_LT(since(pressed).count(), 400) << escaped(kesp.raw_output());
}

// Another reader in kesp's process group (cat, reading the same terminal)
// takes most of the keys that poll announced to kesp. Once it has gone, an
// Escape still ends the wait: losing a byte to another reader never closes
// kesp's input.
TEST(ReadRaceTest, EscapeStillWorksAfterAnotherReaderTookTheKeys) {
  ScratchDir dir;
  Session shell;
  ASSERT_TRUE(start_shell(
      shell, dir,
      std::string("\"$KESP\" -5 x & kesp=$!; cat </dev/tty >/dev/null & cat=$!; ") + kUntilGo +
          "kill $cat; wait $cat 2>/dev/null; echo \"[cat gone]\"; "
          "wait $kesp; echo \"[status $?]\""))
      << shell.error();
  ASSERT_TRUE(shell.wait_for_text("Holding for 00:00:05 x", kStartDeadline)) << shell.screen_text();
  const Clock::time_point started = Clock::now();
  // A key every 20 ms for 1.3 s, as keys held down come.
  while (since(started).count() < 1300) {
    ASSERT_TRUE(shell.send("k"));
    shell.pump(Milliseconds(20));
  }
  ASSERT_TRUE(write_file(dir.file("go"), ""));
  ASSERT_TRUE(shell.wait_for_text("[cat gone]", Milliseconds(2000))) << shell.screen_text();
  ASSERT_TRUE(shell.send("\x1b"));
  ASSERT_TRUE(shell.wait_for_text("[status ", Milliseconds(5000))) << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[status 1]", Milliseconds(0))) << shell.screen_text();
  EXPECT_LT(since(started).count(), 3600);
}

// Two kesps in the terminal's foreground, as a script without job control
// runs them: a holder of holder_time started with &, and once it holds the
// terminal, after pause (shell commands), a guest of guest_time whose
// output goes to guest.txt; each one's status shown when it has ended.
bool start_holder_and_guest(Session& shell, const ScratchDir& dir, const char* holder_time,
                            const char* pause, const char* guest_time) {
  return start_shell(shell, dir,
                     std::string("\"$KESP\" ") + holder_time + " holder & holder=$!; " +
                         kScriptUntilHeld + pause + "\"$KESP\" " + guest_time +
                         " guest >guest.txt; echo \"[guest $?]\"; "
                         "wait $holder; echo \"[holder $?]\"");
}

// Two kesps in the terminal's foreground, as a script without job control
// runs them: the first holds the terminal, the second is a guest until the
// first has gone. The one Escape typed while both run is read by the holder
// alone, and ends the guest's wait too.
TEST(GuestKeysTest, OneEscapeEndsTheHolderAndTheGuest) {
  ScratchDir dir;
  Session shell;
  ASSERT_TRUE(start_holder_and_guest(shell, dir, "-3", "", "-2")) << shell.error();
  ASSERT_TRUE(shell.wait_until(
      [&] { return shell.raw_output().find("00:00:02 holder") != std::string::npos; },
      kStartDeadline))
      << escaped(shell.raw_output());
  std::string guest_output;
  ASSERT_TRUE(read_file(dir.file("guest.txt"), &guest_output));
  ASSERT_NE(guest_output.find("00:00:02 guest"), std::string::npos) << escaped(guest_output);
  ASSERT_TRUE(shell.send("\x1b"));
  ASSERT_TRUE(shell.wait_exit(Milliseconds(6000))) << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[holder 1]", Milliseconds(0))) << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[guest 1]", Milliseconds(0))) << shell.screen_text();
}

// The Escape comes just after a key test of the holder, less than a second
// before the guest's wait ends: the guest is told of it at once, not at the
// holder's next key test, which would come after the guest had run out
// with 0 and its command had run. Half a second between their starts, a
// fixed phase and the property itself, leaves the guest's end half a second
// after the holder's key test.
TEST(GuestKeysTest, AnEscapeReachesAGuestWhoseWaitEndsBeforeTheHoldersNextKeyTest) {
  ScratchDir dir;
  Session shell;
  ASSERT_TRUE(start_holder_and_guest(shell, dir, "-4", "sleep 0.5; ", "-2")) << shell.error();
  std::string guest_output;
  ASSERT_TRUE(shell.wait_until(
      [&] {
        return read_file(dir.file("guest.txt"), &guest_output) &&
               guest_output.find("00:00:01 guest") != std::string::npos;
      },
      kStartDeadline))
      << escaped(guest_output);
  // The holder's next draw follows its key test.
  const size_t seen = shell.raw_output().size();
  ASSERT_TRUE(shell.wait_until(
      [&] { return shell.raw_output().find(" holder", seen) != std::string::npos; },
      Milliseconds(1500)))
      << escaped(shell.raw_output());
  ASSERT_FALSE(shell.wait_for_text("[guest ", Milliseconds(0))) << shell.screen_text();
  ASSERT_TRUE(shell.send("\x1b"));
  ASSERT_TRUE(shell.wait_exit(Milliseconds(6000))) << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[guest 1]", Milliseconds(0))) << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[holder 1]", Milliseconds(0))) << shell.screen_text();
}

// A job started with & under a job-control shell is not in the terminal's
// foreground: it must neither clear the screen nor move the cursor, change
// no mode and read no key, and still count down to its end.
TEST(BackgroundJobTest, LeavesTheScreenModesAndKeysAlone) {
  ScratchDir dir;
  Session shell;
  ASSERT_TRUE(start_shell(shell, dir,
                          "set -m; echo before; \"$KESP\" 2 > /dev/null & job=$!; "
                          "read -r -t 4 line; wait $job; status=$?; "
                          "echo \"[status: ${status}] [typed: ${line}]\""))
      << shell.error();
  ASSERT_TRUE(shell.wait_for_row(1, "before", kStartDeadline)) << shell.screen_text();
  struct termios before;
  ASSERT_TRUE(shell.terminal_modes(&before));
  // A fixed time, the property itself: nothing changes in the modes over
  // kesp's first look at the terminal and the one a second later.
  shell.pump(Milliseconds(1200));
  EXPECT_TRUE(terminal_has_modes(shell, before));
  // The shell in front reads this line; kesp in the back takes none of it.
  ASSERT_TRUE(shell.send_chunks({"a", "b", "c", "\x1b", "\r"}, Milliseconds(40)));
  ASSERT_TRUE(shell.wait_exit(Milliseconds(6000))) << shell.screen_text();
  EXPECT_EQ(shell.row_text(1), "before") << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[typed: abc", Milliseconds(0))) << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[status: 0]", Milliseconds(0))) << shell.screen_text();
  // No clear and no cursor move reached the terminal.
  EXPECT_EQ(shell.raw_output().find("\x1b[H"), std::string::npos) << escaped(shell.raw_output());
  EXPECT_EQ(shell.raw_output().find(";36H"), std::string::npos) << escaped(shell.raw_output());
}

// kesp holds the terminal as part of a job, until the job turns job control
// on and runs a job of its own in front, one that lasts until kesp has ended:
// kesp has lost the foreground without being stopped, and ends there. It
// then touches nothing of the terminal (a flush or a mode change from the
// background would stop it, its group not being orphaned), so it ends with
// its own status instead of stopping.
TEST(BackgroundJobTest, LosesTheForegroundUnstoppedAndEndsThere) {
  ScratchDir dir;
  Session shell;
  ASSERT_TRUE(start_shell(shell, dir,
                          std::string("set -m; ( \"$KESP\" -2 >/dev/null & job=$!; ") +
                              kScriptUntilHeld +
                              "set -m; sh -c \"while grep -q '^[0-9]* ([^)]*) [^Z]' "
                              "/proc/$job/stat 2>/dev/null; do sleep 0.01; done\"; "
                              "wait $job; echo \"[status $?]\" )"))
      << shell.error();
  EXPECT_TRUE(shell.wait_for_text("[status 0]", Milliseconds(6000))) << shell.screen_text();
}

// Brought to the foreground with fg, the same job draws again.
TEST(BackgroundJobTest, DrawsOnceBroughtToTheForeground) {
  ScratchDir dir;
  Session shell;
  // The job waits in the back for a second, its first look at the terminal
  // and the next among it, before fg.
  ASSERT_TRUE(start_shell(shell, dir, "set -m; \"$KESP\" 3 Caption & sleep 1; fg"))
      << shell.error();
  const std::string time_at_column_36 = at_column(36, "00:00:0");
  EXPECT_TRUE(shell.wait_until(
      [&] {
        return shell.row_text(15).compare(0, time_at_column_36.size(), time_at_column_36) == 0;
      },
      Milliseconds(4000)))
      << shell.screen_text();
  ASSERT_TRUE(shell.wait_exit(Milliseconds(5000))) << shell.screen_text();
  EXPECT_TRUE(shell.exited()) << shell.describe_status();
  EXPECT_EQ(shell.exit_code(), 0);
}

class StopTimingTest : public testing::TestWithParam<const char*> {};

// Ctrl+Z at a second and a half, fg two seconds later: the shell measures the
// whole run, and the run less the time stopped is the duration, since the
// rest of the second that the stop cut into still runs after fg.
TEST_P(StopTimingTest, StoppedTimeIsAddedNoMoreNoLess) {
  ScratchDir dir;
  Session shell;
  const std::string script = std::string("set -m; start=$(date +%s%N); \"$KESP\" ") + GetParam() +
                             "; stopped=$(date +%s%N); sleep 2; resumed=$(date +%s%N); fg; "
                             "end=$(date +%s%N); "
                             "echo \"[net $(( (end - start - (resumed - stopped)) / 1000000 ))]\"";
  ASSERT_TRUE(start_shell(shell, dir, script)) << shell.error();
  ASSERT_TRUE(shell.wait_for_text("00:00:03", kStartDeadline)) << shell.screen_text();
  // A fixed time, the property itself: the stop cuts into the second second.
  shell.pump(Milliseconds(1500));
  ASSERT_TRUE(shell.send("\x1a"));
  ASSERT_TRUE(shell.wait_exit(Milliseconds(8000))) << shell.screen_text();
  const std::string screen = shell.screen_text();
  const size_t at = screen.find("[net ");
  ASSERT_NE(at, std::string::npos) << screen;
  const long net_ms = std::stol(screen.substr(at + 5));
  EXPECT_GE(net_ms, 2950) << screen;
  EXPECT_LE(net_ms, 3400) << screen;
}

INSTANTIATE_TEST_SUITE_P(Modes, StopTimingTest, testing::Values("-3", "3"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == '-' ? "Small" : "FullScreen");
                         });

// A script with kesp in the background (the same process group, so in the
// terminal's foreground) and a read loop taking keys from the same terminal:
// whichever reads first gets each byte. kesp must never wait on a byte that
// the other reader took. The race is narrow, so the script runs in several
// terminals at once, typed at with the same keys; then the keys stop, well
// before kesp's end, and every run must end on time.
TEST(ReadRaceTest, AnotherReaderNeverHoldsTheWaitPastItsEnd) {
  const int kRuns = 20;
  const int kDurationMs = 2000;
  const std::string script =
      "start=$(date +%s%N); "
      "{ \"$KESP\" 2 >/dev/null; "
      "echo \"[late $(( ($(date +%s%N) - start) / 1000000 - " +
      std::to_string(kDurationMs) +
      " ))]\"; } & "
      "while kill -0 $! 2>/dev/null; do read -r -n1 -t 0.1 c; done; wait";
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<std::unique_ptr<Session>> shells;
  for (int run = 0; run < kRuns; ++run) {
    dirs.push_back(std::make_unique<ScratchDir>());
    shells.push_back(std::make_unique<Session>());
    ASSERT_TRUE(start_shell(*shells.back(), *dirs.back(), script)) << shells.back()->error();
  }
  const Clock::time_point started = Clock::now();
  while (since(started).count() < kDurationMs * 3 / 4) {
    for (auto& shell : shells) {
      ASSERT_TRUE(shell->send("k"));
      shell->pump(Milliseconds(0));
    }
    // A round of keys every 25 ms.
    shells.front()->pump(Milliseconds(25));
  }
  std::vector<long> late_ms(kRuns, -1);
  int hung = 0;
  for (int run = 0; run < kRuns; ++run) {
    Session& shell = *shells[run];
    SCOPED_TRACE("run " + std::to_string(run));
    const Clock::time_point end = started + Milliseconds(kDurationMs + 1500);
    const bool reported =
        shell.wait_for_text("[late ", std::chrono::duration_cast<Milliseconds>(end - Clock::now()));
    const std::string screen = shell.screen_text();
    const size_t at = screen.find("[late ");
    if (reported && at != std::string::npos) late_ms[run] = std::stol(screen.substr(at + 6));
    if (late_ms[run] < 0 || late_ms[run] > 500) ++hung;
    EXPECT_TRUE(reported) << "still waiting " << kDurationMs + 1500 << " ms after the start\n"
                          << screen;
    EXPECT_LE(late_ms[run], 500) << screen;
  }
  std::string figures;
  for (long late : late_ms) figures += " " + std::to_string(late);
  printf("read race: %d of %d runs hung; ms past the end:%s\n", hung, kRuns, figures.c_str());
}

// Ctrl+S is a key like any other while kesp holds the terminal: it must not
// stop the terminal's output, or kesp would wait in its next write for as
// long as the terminal stays stopped, deaf to Escape.
TEST(FlowControlTest, CtrlSNeitherFreezesNorStretchesTheWait) {
  for (const bool then_escape : {false, true}) {
    SCOPED_TRACE(then_escape ? "Ctrl+S, then Escape" : "Ctrl+S alone");
    ScratchDir dir;
    Session kesp;
    ASSERT_TRUE(kesp.start_showing(kesp_options(dir, {"-3", "x"}), "Holding for 00:00:03 x"))
        << kesp.error();
    // A fixed phase: Ctrl+S comes 200 ms after a key test, well before the
    // next write.
    kesp.pump(Milliseconds(200));
    ASSERT_TRUE(kesp.send("\x13"));
    if (then_escape) {
      // The next second drawn: the output did not stop.
      ASSERT_TRUE(kesp.wait_for_text("Holding for 00:00:02 x", Milliseconds(1500)))
          << kesp.screen_text();
      const Clock::time_point pressed = Clock::now();
      ASSERT_TRUE(kesp.send("\x1b"));
      ASSERT_TRUE(kesp.wait_exit(Milliseconds(3000))) << "Escape did not end the wait";
      EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
      EXPECT_LT(since(pressed).count(), 1300);
    } else {
      ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000))) << "the wait did not end";
      EXPECT_EQ(kesp.exit_code(), 0) << kesp.describe_status();
      EXPECT_LE(kesp.run_time().count(), 3300);
      EXPECT_TRUE(kesp.wait_for_text("Holding for 00:00:01 x", Milliseconds(0)))
          << kesp.screen_text();
    }
    EXPECT_TRUE(kesp.wait_for_text(kesp_texts::kBannerLine, Milliseconds(0))) << kesp.screen_text();
    EXPECT_TRUE(terminal_has_modes(kesp, kesp.modes_at_start()));
  }
}

// A pipe reader (tail -f, a log collector) gets each second as it is drawn,
// not everything at the end.
TEST(PipeOutputTest, EachSecondArrivesWhileTheCountdownRuns) {
  ScratchDir dir;
  SessionOptions options = kesp_options(dir, {"-3", "x"});
  options.stdout_to = Output::Pipe;
  Session kesp;
  ASSERT_TRUE(kesp.start(options)) << kesp.error();
  const Clock::time_point started = Clock::now();
  ASSERT_TRUE(kesp.wait_until(
      [&] { return kesp.pipe_output().find("Holding for 00:00:02 x\r") != std::string::npos; },
      Milliseconds(2500)))
      << escaped(kesp.pipe_output());
  EXPECT_TRUE(kesp.running());
  EXPECT_LT(since(started).count(), 2000);
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(4000)));
  EXPECT_EQ(kesp.exit_code(), 0);
}

// A flood of keys that never lets up, written from another thread the
// moment the terminal has room. An Escape typed into it, with the short
// pause that makes it a lone Escape, takes a place in the full queue of
// keys and ends the wait, one code a second, while the flood goes on.
class EndlessFlood {
 public:
  explicit EndlessFlood(int master) : master_(master), writer_([this] { flood(); }) {}
  ~EndlessFlood() { stop(); }
  // Before kesp's end is waited for: the terminal echoes again once kesp
  // has given its modes back.
  void stop() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
  }
  void press_escape() { escape_ = true; }
  bool escape_lost() const { return escape_lost_; }

 private:
  void flood() {
    const std::string keys(4096, 'k');
    while (!stop_) {
      if (escape_.exchange(false)) {
        // Alone in the read, and its grace waited out before the flood goes on.
        if (write(master_, "\x1b", 1) != 1) escape_lost_ = true;
        std::this_thread::sleep_for(Milliseconds(120));
      }
      struct pollfd room = {master_, POLLOUT, 0};
      // A flood that the terminal takes only in part is still a flood.
      if (poll(&room, 1, 20) > 0 && write(master_, keys.data(), keys.size()) < 0) return;
    }
  }
  const int master_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> escape_{false};
  std::atomic<bool> escape_lost_{false};
  std::thread writer_;
};

TEST(EscapeInAFloodTest, EndsTheWaitWhileTheFloodGoesOn) {
  ScratchDir dir;
  Session kesp;
  ASSERT_TRUE(kesp.start_showing(kesp_options(dir, {"-8", "x"}), "Holding for 00:00:08 x"))
      << kesp.error();
  EndlessFlood flood(kesp.master_fd());
  ASSERT_TRUE(kesp.wait_for_text("00:00:07", Milliseconds(3000))) << kesp.screen_text();
  flood.press_escape();
  const Clock::time_point pressed = Clock::now();
  const bool ended = kesp.wait_until([&] { return !kesp.running(); }, Milliseconds(7000));
  flood.stop();
  ASSERT_FALSE(flood.escape_lost());
  ASSERT_TRUE(ended) << kesp.screen_text();
  ASSERT_TRUE(kesp.wait_exit(Milliseconds(1000)));
  EXPECT_EQ(kesp.exit_code(), 1) << kesp.describe_status();
  // One code a second, the Escape in the last of the queue's places.
  EXPECT_LT(since(pressed).count(), 6500);
}

// A guest saved no modes, and gives none back at its end: the holder's quiet
// modes stay in force, every other setting as the shell had it.
TEST(GuestEndTest, TheHoldersModesStayInForce) {
  ScratchDir dir;
  Session shell;
  ASSERT_TRUE(start_shell(shell, dir,
                          std::string("\"$KESP\" -3 holder & holder=$!; ") + kScriptUntilHeld +
                              "\"$KESP\" -1 guest >/dev/null; stty -a </dev/tty >during.txt; "
                              "wait $holder; echo \"[holder $?]\""))
      << shell.error();
  ASSERT_TRUE(shell.wait_exit(Milliseconds(6000))) << shell.screen_text();
  EXPECT_TRUE(shell.wait_for_text("[holder 0]", Milliseconds(0))) << shell.screen_text();
  std::string during;
  ASSERT_TRUE(read_file(dir.file("during.txt"), &during));
  std::istringstream words(during);
  const std::set<std::string> settings{std::istream_iterator<std::string>(words),
                                       std::istream_iterator<std::string>()};
  for (const char* setting : {"-icanon", "-echo", "isig", "opost", "icrnl"}) {
    EXPECT_EQ(settings.count(setting), 1u) << setting << " not in " << during;
  }
}

}  // namespace
}  // namespace kesp_e2e
