/*
 * Feeds the key input bytes at made-up arrival times and checks which key codes come out. No real
 * clock is read: the tests pass in each time in nanoseconds, so a pause of 49 ms can be told from
 * one of 50 ms exactly. One test compares tables of arrivals with the codes they give, and the
 * other follows the end of the grace as bytes arrive and a sequence is ended by force.
 */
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
