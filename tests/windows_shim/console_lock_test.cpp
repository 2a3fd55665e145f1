// The console's lock on Windows (console_lock_windows.cpp), run against the
// scripted Windows of fake_windows_lock.cpp: several kesps of one console in one
// test, each a ConsoleLock of its own, with the calls made as its process.
#include <gtest/gtest.h>
#include <stdio.h>

#include "console/console_lock_windows.h"
#include "fake_windows_lock.h"

namespace {

constexpr DWORD kFound = 0x1f7;
// What a holder's quiet mode makes of kFound: echo and line input off.
constexpr DWORD kQuiet = 0x1f1;
// Another program on the console, which outlives the kesps: a shell.
constexpr DWORD kShell = 10;

std::u16string record_name(DWORD id, ULONG64 started) {
  char text[64];
  snprintf(text, sizeof text, "Local\\kesp-%lX-%llX", static_cast<unsigned long>(id),
           static_cast<unsigned long long>(started));
  return to_u16(text);
}

class WindowsLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_lock_reset();
    fake_add_process(kShell, 5);
  }
  void TearDown() override { fake_lock_reset(); }

  static void start(ConsoleLock* lock, DWORD id, ULONG64 started) {
    fake_add_process(id, started);
    fake_become(id);
    open_lock(lock);
  }
  // Takes the console as that kesp, with the input mode standing as now;
  // given_back is then the mode it is to give back.
  static bool take(ConsoleLock* lock, DWORD now, DWORD* given_back = nullptr) {
    fake_become(lock->process_id);
    DWORD mode = now;
    const bool taken = take_lock(lock, &mode);
    if (given_back != nullptr) *given_back = mode;
    return taken;
  }
  static void release(ConsoleLock* lock) {
    fake_become(lock->process_id);
    release_lock(lock);
  }
  // A record under the name of a kesp's, made by the shell and held open by
  // it: complete or not, in committed memory or reserved.
  static void make_record(DWORD id, ULONG64 started, bool reserve, LONG64 complete, LONG64 state) {
    fake_become(kShell);
    fake_make_mapping(record_name(id, started), reserve);
    auto* record = static_cast<LockRecord*>(fake_memory_of(record_name(id, started)));
    record->complete = complete;
    record->state = state;
  }

  ConsoleLock first_{};
  ConsoleLock second_{};
  ConsoleLock third_{};
};

TEST_F(WindowsLockTest, OneHolderAtATimeThenTheNext) {
  start(&first_, 100, 1000);
  start(&second_, 200, 2000);
  DWORD given_back = 0;
  ASSERT_TRUE(take(&first_, kFound, &given_back));
  EXPECT_EQ(given_back, kFound);
  EXPECT_FALSE(take(&second_, kQuiet));
  EXPECT_FALSE(take(&second_, kQuiet));
  release(&first_);
  ASSERT_TRUE(take(&second_, kFound, &given_back));
  EXPECT_EQ(given_back, kFound);
  EXPECT_FALSE(take(&first_, kQuiet));
}

// A holder killed before it gave the mode back: the next to take the
// console gives back the mode the killed one found, not the quiet mode it
// finds, whether it looked before the kill or not, and whether it came
// before the take or after (then older by its start, as a kesp that took
// long to start is). One that gave the mode back leaves none to give; the
// kesp after that takes the mode as it stands, each time it takes it.
TEST_F(WindowsLockTest, TheModeFoundOutlivesAKilledHolder) {
  struct Row {
    const char* name;
    bool guest_came_after;
    bool guest_looked;
    bool killed;
    DWORD standing;  // the mode when the guest takes the console
    DWORD expected;
  };
  const Row rows[] = {
      {"killed, the guest had looked", false, true, true, kQuiet, kFound},
      {"killed before the guest looked", false, false, true, kQuiet, kFound},
      {"killed, the guest came after the take", true, true, true, kQuiet, kFound},
      {"gave the mode back", false, true, false, 0x1f3, 0x1f3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_lock_reset();
    fake_add_process(kShell, 5);
    start(&first_, 100, 1000);
    if (!row.guest_came_after) start(&second_, 200, 2000);
    ASSERT_TRUE(take(&first_, kFound));
    if (row.guest_came_after) start(&second_, 200, 500);
    if (row.guest_looked) {
      EXPECT_FALSE(take(&second_, kQuiet));
    }
    if (row.killed) {
      fake_kill(100);
    } else {
      release(&first_);
    }
    DWORD given_back = 0;
    ASSERT_TRUE(take(&second_, row.standing, &given_back));
    EXPECT_EQ(given_back, row.expected);
    release(&second_);
    start(&third_, 300, 3000);
    ASSERT_TRUE(take(&third_, 0x1f5, &given_back));
    EXPECT_EQ(given_back, 0x1f5u);
    // And so does a holder that takes the console again after a release.
    release(&third_);
    ASSERT_TRUE(take(&third_, 0x1f3, &given_back));
    EXPECT_EQ(given_back, 0x1f3u);
  }
}

// A record that cannot be trusted is no holder; the last row, a kesp that
// holds the console, shows that the others would be held to be one if they
// were trusted.
TEST_F(WindowsLockTest, AnUntrustedRecordHoldsNothing) {
  struct Row {
    const char* name;
    bool reserve;
    LONG64 complete;
    ULONG64 named_start;  // the start time in the record's name; 3000 is the process's
    bool ended;
    bool denied;
    bool holds;
    DWORD reserved_protection = 0;  // what VirtualQuery gives for reserved pages
  };
  const Row rows[] = {
      {"in memory reserved, not committed (SEC_RESERVE)", true, kLockRecordComplete, 3000, false,
       false, false},
      {"of a process that cannot be looked at", false, kLockRecordComplete, 3000, false, true,
       false},
      {"of the process id before it came round again", false, kLockRecordComplete, 2999, false,
       false, false},
      {"not complete", false, 0, 3000, false, false, false},
      {"of a process that has ended", false, kLockRecordComplete, 3000, true, false, false},
      {"in memory reserved, which VirtualQuery calls read-write", true, kLockRecordComplete, 3000,
       false, false, false, PAGE_READWRITE},
      {"of a kesp that holds the console", false, kLockRecordComplete, 3000, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_lock_reset();
    fake_add_process(kShell, 5);
    fake_add_process(300, 3000);
    fake_set_reserved_protection(row.reserved_protection);
    make_record(300, row.named_start, row.reserve, row.complete, kLockHolding);
    if (row.ended) fake_end(300);
    if (row.denied) fake_deny_access(300);
    start(&first_, 100, 1000);
    EXPECT_EQ(take(&first_, kFound), !row.holds);
  }
}

// A console with more processes than the lock lists (256) stores none of
// them in the list: the claimer reads nothing beyond it and finds nobody.
TEST_F(WindowsLockTest, AListTooLongForTheBufferIsReadAsNobody) {
  for (DWORD id = 1000; id < 1300; ++id) fake_add_process(id, id);
  start(&second_, 200, 2000);
  ASSERT_TRUE(take(&second_, kFound));
  start(&first_, 100, 1000);
  EXPECT_TRUE(take(&first_, kFound));
}

// A name that stood before the kesp made its record is somebody else's: the
// kesp does not take it for its own.
TEST_F(WindowsLockTest, ANameMadeFirstByAnotherIsNotTheKespsRecord) {
  make_record(100, 1000, false, kLockRecordComplete, kLockIdle);
  start(&first_, 100, 1000);
  EXPECT_EQ(first_.record, nullptr);
  EXPECT_TRUE(take(&first_, kFound));
  EXPECT_FALSE(take_told_escape(&first_));
}

// The claim race, forced: the second kesp makes its whole claim in between
// any two calls of the first's claim, having started before it or starting
// right there, older or younger. Never do both hold the console, and one of
// them does.
TEST_F(WindowsLockTest, TwoClaimsAtOnceGiveOneHolder) {
  for (const bool first_is_older : {true, false}) {
    for (const bool second_starts_there : {false, true}) {
      SCOPED_TRACE(first_is_older ? "the first is older" : "the second is older");
      SCOPED_TRACE(second_starts_there ? "the second starts in between" : "both had started");
      // At 0 the first claims alone, and the calls of its claim are counted.
      int calls = 0;
      for (int at = 0; at <= calls; ++at) {
        SCOPED_TRACE(at);
        fake_lock_reset();
        fake_add_process(kShell, 5);
        const ULONG64 second_started = first_is_older ? 2000 : 1000;
        start(&first_, 100, first_is_older ? 1000 : 2000);
        if (!second_starts_there) start(&second_, 200, second_started);
        bool second_took = false;
        int seen = 0;
        fake_before_each_call([&](int) {
          if (++seen != at) return;
          if (second_starts_there) start(&second_, 200, second_started);
          second_took = take(&second_, kFound);
        });
        const bool first_took = take(&first_, kFound);
        fake_before_each_call(nullptr);
        if (at == 0) calls = seen;
        EXPECT_FALSE(first_took && second_took);
        if (at > 0) {
          EXPECT_TRUE(first_took || second_took);
        }
      }
      EXPECT_GE(calls, 5);
    }
  }
}

// A claimer that started later is waited for only a moment: one that stays
// Claiming (stopped in a debugger) is backed off from until the next look.
TEST_F(WindowsLockTest, AClaimThatNeverEndsIsBackedOffFromForAMoment) {
  start(&first_, 100, 1000);
  start(&second_, 200, 2000);
  second_.record->state = kLockClaiming;
  EXPECT_FALSE(take(&first_, kFound));
  second_.record->state = kLockIdle;
  EXPECT_TRUE(take(&first_, kFound));
}

// One Escape the holder read ends every kesp waiting at that moment, each
// at its next key test, once; a kesp that starts after it is not ended.
TEST_F(WindowsLockTest, TheHoldersEscapeReachesEveryWaitingKesp) {
  start(&first_, 100, 1000);
  start(&second_, 200, 2000);
  start(&third_, 300, 3000);
  ASSERT_TRUE(take(&first_, kFound));
  fake_kill(300);
  ConsoleLock later{};
  fake_become(100);
  tell_others_escape(&first_);
  start(&later, 400, 4000);
  EXPECT_TRUE(take_told_escape(&second_));
  EXPECT_FALSE(take_told_escape(&second_));
  EXPECT_FALSE(take_told_escape(&later));
  EXPECT_FALSE(take_told_escape(&first_));
  // Two told before the next look end the one wait: they are taken as one.
  fake_become(100);
  tell_others_escape(&first_);
  tell_others_escape(&first_);
  EXPECT_TRUE(take_told_escape(&second_));
  EXPECT_FALSE(take_told_escape(&second_));
}

// kesp 1.0.0.2 holds an event under the window's name while the console is
// quiet. The holder holds that event too, for such a kesp to find, until it
// gives the console up.
TEST_F(WindowsLockTest, TheReleaseBeforeIsAHolderWhileItsEventStands) {
  const std::u16string window_name = to_u16("Local\\kesp-console-00000000000ABC12");
  enum Name { kItsEvent, kAMapping, kNothing };
  struct Row {
    const char* name;
    Name held_by;  // what holds the window's name before the take
    DWORD standing;
    bool taken;
  };
  const Row rows[] = {
      {"its event, the console quiet", kItsEvent, kQuiet, false},
      {"its event, echo on: it has given the mode back", kItsEvent, kFound, true},
      {"another kind of object", kAMapping, kQuiet, true},
      {"nothing, the console quiet as a killed holder left it", kNothing, kQuiet, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_lock_reset();
    fake_add_process(kShell, 5);
    fake_set_window(reinterpret_cast<HWND>(0xabc12));
    fake_become(kShell);
    HANDLE other = nullptr;
    if (row.held_by == kItsEvent) other = CreateEventW(nullptr, TRUE, FALSE, window_name.c_str());
    if (row.held_by == kAMapping) other = fake_make_mapping(window_name, false);
    start(&first_, 100, 1000);
    EXPECT_EQ(take(&first_, row.standing), row.taken);
    fake_become(kShell);
    CloseHandle(other);
    if (!row.taken) continue;
    EXPECT_EQ(fake_name_exists(window_name), row.held_by != kAMapping);
  }
  fake_lock_reset();
  fake_add_process(kShell, 5);
  fake_set_window(reinterpret_cast<HWND>(0xabc12));
  start(&first_, 100, 1000);
  ASSERT_TRUE(take(&first_, kFound));
  fake_become(kShell);
  const HANDLE older = CreateEventW(nullptr, TRUE, FALSE, window_name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(older);
  release(&first_);
  EXPECT_FALSE(fake_name_exists(window_name));
}

// Each kesp keeps only its own record open between looks, and nothing of it
// outlives it.
TEST_F(WindowsLockTest, NothingIsLeftBehind) {
  start(&first_, 100, 1000);
  start(&second_, 200, 2000);
  ASSERT_TRUE(take(&first_, kFound));
  EXPECT_FALSE(take(&second_, kQuiet));
  fake_become(100);
  tell_others_escape(&first_);
  release(&first_);
  EXPECT_EQ(fake_open_handles(), 4);
  fake_kill(100);
  fake_kill(200);
  EXPECT_EQ(fake_open_handles(), 0);
  EXPECT_FALSE(fake_name_exists(record_name(100, 1000)));
}

// Of two claims at once, the younger backs off at once and only the older
// waits, also between kesps that started in the same tick of the clock
// (then the lower process id is the older): were both to wait, both would
// give up. A claimer that ends while waited for is waited for no more.
TEST_F(WindowsLockTest, OnlyTheOlderClaimWaits) {
  struct Row {
    const char* name;
    ULONG64 other_started;
    DWORD other_id;
    bool waits;
  };
  const Row rows[] = {
      {"the other started first", 500, 200, false},
      {"started in the same tick, the other's id lower", 1000, 50, false},
      {"started in the same tick, the other's id higher", 1000, 200, true},
      {"the other started later", 2000, 200, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_lock_reset();
    fake_add_process(kShell, 5);
    start(&first_, 100, 1000);
    start(&second_, row.other_id, row.other_started);
    second_.record->state = kLockClaiming;
    EXPECT_FALSE(take(&first_, kFound));
    EXPECT_EQ(fake_sleeps() > 0, row.waits);
  }
  fake_lock_reset();
  fake_add_process(kShell, 5);
  start(&first_, 100, 1000);
  start(&second_, 200, 2000);
  second_.record->state = kLockClaiming;
  fake_before_each_call([](int) {
    if (fake_sleeps() == 3) fake_end(200);
  });
  EXPECT_TRUE(take(&first_, kFound));
  fake_before_each_call(nullptr);
}

// More kesps on the console than the claimer looks at: it looks at the
// first ones it can trust and at no more.
TEST_F(WindowsLockTest, MoreKespsThanALookHoldsAreCountedToTheBound) {
  ConsoleLock others[24];
  for (DWORD i = 0; i < 24; ++i) start(&others[i], 1000 + i, 5000 + i);
  start(&first_, 100, 1000);
  EXPECT_TRUE(take(&first_, kFound));
  release(&first_);
}

}  // namespace
