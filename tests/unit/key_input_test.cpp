#include "console/key_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;

// A byte and the time it arrives.
struct Arrival {
  int at_ms;
  std::string bytes;  // all arriving at that time
};

// Feeds the arrivals in order, letting the input go quiet up to each one
// (as the console's waits do), then quiet for good; gives every code.
std::vector<int> codes_of(const std::vector<Arrival>& arrivals) {
  // The queue is emptied only after the last arrival, so a row can expect no more codes than the
  // queue holds.
  KeyInput input;
  key_input_reset(&input);
  for (const auto& arrival : arrivals) {
    // The quiet comes before the bytes of the same moment, so an arrival exactly at the end of a
    // grace is too late: after an Escape, [A at 49 ms gives 0, 72 but at 50 ms gives 27, '[', 'A'.
    key_input_quiet(&input, arrival.at_ms * kMs);
    for (char byte : arrival.bytes) {
      // Plain char may be signed, and without the cast 0xe2 could arrive as a negative number.
      key_input_byte(&input, static_cast<unsigned char>(byte), arrival.at_ms * kMs);
    }
  }
  // The extra 1000 ms outlasts both graces, so a sequence left open by the last bytes still gives
  // its codes.
  key_input_quiet(&input, (arrivals.empty() ? 0 : arrivals.back().at_ms + 1000) * kMs);
  std::vector<int> codes;
  while (key_queue_waiting(&input.queue)) codes.push_back(key_queue_take(&input.queue));
  return codes;
}

struct TimingCase {
  const char* name;
  std::vector<Arrival> arrivals;
  std::vector<int> codes;
};

TEST(KeyInput, GraceRunsFromEachBytesArrival) {
  // In the row that ends at 450 ms the gaps after '[' are 230 and 200 ms, each under 300, though
  // 430 ms pass in all.
  const std::vector<TimingCase> cases = {
      {"Escape, then q 150 ms later", {{0, "\x1b"}, {150, "q"}}, {27, 'q'}},
      {"Escape, then Enter 150 ms later", {{0, "\x1b"}, {150, "\r"}}, {27, '\r'}},
      {"Escape and q together are Alt+Q", {{0, "\x1bq"}}, {0, 16}},
      {"an arrow split over a slow link", {{0, "\x1b"}, {20, "["}, {250, "A"}}, {0, 72}},
      {"each byte restarts the grace", {{0, "\x1b"}, {20, "["}, {250, "1"}, {450, ";5A"}}, {0, 72}},
      {"an Escape 49 ms before the rest", {{0, "\x1b"}, {49, "[A"}}, {0, 72}},
      {"an Escape 50 ms before what follows", {{0, "\x1b"}, {50, "[A"}}, {27, '[', 'A'}},
      {"an arrow split by 299 ms", {{0, "\x1b["}, {299, "A"}}, {0, 72}},
      {"an arrow split by 300 ms", {{0, "\x1b["}, {300, "A"}}, {0, 0, 'A'}},
      {"Alt+Up split after its two Escapes", {{0, "\x1b\x1b"}, {40, "[A"}}, {0, 72}},
      {"two Escapes, then quiet", {{0, "\x1b\x1b"}, {50, "[A"}}, {27, '[', 'A'}},
      {"a character split by a quiet is still one key", {{0, "\xe2"}, {500, "\x82\xac"}}, {0xe2}},
      {"ESC [ cut off, then y", {{0, "\x1b["}, {400, "y"}}, {0, 0, 'y'}},
      {"ESC O cut off, then n", {{0, "\x1bO"}, {400, "n"}}, {0, 24, 'n'}},
      {"ESC [ cut off, then Escape", {{0, "\x1b["}, {400, "\x1b"}}, {0, 0, 27}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(codes_of(row.arrivals), row.codes);
  }
}

TEST(KeyInput, GraceEndsAtTheLastBytePlusTheDecodersGrace) {
  KeyInput input;
  key_input_reset(&input);
  EXPECT_EQ(key_input_grace_ends_ns(&input), 0);
  key_input_byte(&input, 0x1b, 1000 * kMs);
  EXPECT_EQ(key_input_grace_ends_ns(&input), (1000 + kEscapeGraceMs) * kMs);
  key_input_byte(&input, '[', 1010 * kMs);
  EXPECT_EQ(key_input_grace_ends_ns(&input), (1010 + kSequenceGraceMs) * kMs);
  // One nanosecond before the end nothing may be given up yet.
  key_input_quiet(&input, (1010 + kSequenceGraceMs) * kMs - 1);
  EXPECT_FALSE(key_queue_waiting(&input.queue));
  key_input_end_sequence(&input);
  EXPECT_EQ(key_input_grace_ends_ns(&input), 0);
  EXPECT_EQ(key_queue_take(&input.queue), 0);
  EXPECT_EQ(key_queue_take(&input.queue), kUnknownKeyCode);
}

}  // namespace

namespace {

constexpr SignalCharacters kUsualSignalCharacters = {0x03, 0x1c, 0x1a};

struct SignalRun {
  std::vector<TerminalSignal> signals;  // in the order the bytes gave them
  std::vector<int> codes;               // queued
};

SignalRun feed_with_signals(const std::string& bytes, const SignalCharacters& characters) {
  KeyInput input;
  key_input_reset(&input);
  input.signal_characters = characters;
  SignalRun run;
  for (char byte : bytes) {
    const TerminalSignal signal = key_input_byte(&input, static_cast<unsigned char>(byte), 0);
    if (signal != kNoTerminalSignal) run.signals.push_back(signal);
  }
  key_input_quiet(&input, 1000 * kMs);
  while (key_queue_waiting(&input.queue)) run.codes.push_back(key_queue_take(&input.queue));
  return run;
}

TEST(KeyInput, SignalKeysSentAsSequencesAreTheDriversSignalsAndNoKeys) {
  struct SignalCase {
    const char* name;
    std::string bytes;
    std::vector<TerminalSignal> signals;
    std::vector<int> codes;
  };
  const std::vector<SignalCase> cases = {
      {"kitty Ctrl+c", "\x1b[99;5u", {kInterruptSignal}, {}},
      {"kitty Ctrl+Shift+c", "\x1b[99;6u", {kInterruptSignal}, {}},
      {"kitty Ctrl+c with Caps Lock", "\x1b[99;69u", {kInterruptSignal}, {}},
      {"kitty Ctrl+c with its shifted key", "\x1b[99:67;5u", {kInterruptSignal}, {}},
      {"kitty Ctrl+c pressed", "\x1b[99;5:1u", {kInterruptSignal}, {}},
      {"kitty Ctrl+c repeated", "\x1b[99;5:2u", {kInterruptSignal}, {}},
      {"kitty Ctrl+c released", "\x1b[99;5:3u", {}, {}},
      {"kitty Ctrl+Alt+c, which a plain terminal sends as ESC ^C",
       "\x1b[99;7u",
       {kInterruptSignal},
       {}},
      {"modifyOtherKeys Ctrl+c", "\x1b[27;5;99~", {kInterruptSignal}, {}},
      {"an Alt prefix before kitty Ctrl+c", "\x1b\x1b[99;5u", {kInterruptSignal}, {}},
      {"kitty Ctrl+\\", "\x1b[92;5u", {kQuitSignal}, {}},
      {"modifyOtherKeys Ctrl+\\", "\x1b[27;5;92~", {kQuitSignal}, {}},
      {"kitty Ctrl+z", "\x1b[122;5u", {kSuspendSignal}, {}},
      {"modifyOtherKeys Ctrl+Shift+Z", "\x1b[27;6;90~", {kSuspendSignal}, {}},
      {"keys around kitty Ctrl+c", "q\x1b[99;5uw", {kInterruptSignal}, {'q', 'w'}},
      // The byte itself reaches kesp only when the driver let it through.
      {"the byte Ctrl+C", "\x03", {}, {3}},
      {"kitty Ctrl+y", "\x1b[121;5u", {}, {25}},
      {"kitty c", "\x1b[99u", {}, {'c'}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const SignalRun run = feed_with_signals(row.bytes, kUsualSignalCharacters);
    EXPECT_EQ(run.signals, row.signals);
    EXPECT_EQ(run.codes, row.codes);
  }
}

TEST(KeyInput, OnlyTheCharactersTheDriverSignalsOnAreSignals) {
  // stty intr ^Y: Ctrl+Y is the interrupt, and Ctrl+C a key.
  const SignalCharacters moved = {25, 0x1c, 0x1a};
  EXPECT_EQ(feed_with_signals("\x1b[121;5u", moved).signals,
            std::vector<TerminalSignal>{kInterruptSignal});
  EXPECT_EQ(feed_with_signals("\x1b[99;5u", moved).codes, std::vector<int>{3});
  // ISIG off, or none of kesp's modes in force: every one is a key.
  const SignalCharacters none = {-1, -1, -1};
  for (const char* bytes : {"\x1b[99;5u", "\x1b[92;5u", "\x1b[122;5u"}) {
    SCOPED_TRACE(bytes + 1);
    const SignalRun run = feed_with_signals(bytes, none);
    EXPECT_TRUE(run.signals.empty());
    EXPECT_EQ(run.codes.size(), 1u);
  }
  KeyInput input;
  key_input_reset(&input);
  EXPECT_EQ(input.signal_characters.interrupt, -1);
  EXPECT_EQ(input.signal_characters.quit, -1);
  EXPECT_EQ(input.signal_characters.suspend, -1);
}

}  // namespace
