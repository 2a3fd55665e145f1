/*
 * Checks the bounded queue between the key decoder and the code that takes keys: order, what is
 * dropped when it is full, and the special place of Escape. Keys are pushed whole, as one or two
 * codes, but taken one code at a time, so a key can be half taken while others arrive. The table
 * covers pushing everything and then taking everything, and the last test covers the half-taken
 * key.
 */
#include "console/key_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/key_codes.h"

namespace {

// Pushes each key (its codes, as the decoder gives them for one byte), then
// takes every code there is.
std::vector<int> through_queue(const std::vector<std::vector<int>>& keys) {
  KeyQueue queue;
  key_queue_reset(&queue);
  for (const auto& codes : keys) {
    // One call carries all the codes that one byte gave, which may be several keys: {0, 0, 'q'} is
    // a two-code key and then a letter.
    key_queue_push_codes(&queue, codes.data(), static_cast<int>(codes.size()));
  }
  std::vector<int> out;
  while (key_queue_waiting(&queue)) out.push_back(key_queue_take(&queue));
  // An empty queue answers -1, which no key code uses, so it can't be mistaken for the 0 that
  // begins a two-code key.
  EXPECT_EQ(key_queue_take(&queue), -1);
  return out;
}

std::vector<std::vector<int>> repeated(std::vector<int> key, int times) {
  return std::vector<std::vector<int>>(static_cast<size_t>(times), key);
}

// These operators let a row read as a sequence of pushes. They sit in the same namespace as the
// tests because argument lookup for std::vector would search only std.
std::vector<std::vector<int>> operator+(std::vector<std::vector<int>> a,
                                        const std::vector<std::vector<int>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<int> codes_of(std::vector<int> key, int times) {
  std::vector<int> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), key.begin(), key.end());
  return out;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<int> kX = {'x'};
const std::vector<int> kEscapePress = {kEscape};
const std::vector<int> kUp = {0, 72};

struct QueueCase {
  const char* name;
  std::vector<std::vector<int>> pushed;
  std::vector<int> taken;
};

TEST(KeyQueue, KeepsOrderAndBoundAndNeverDropsAnEscape) {
  const int full = kKeyQueueCodes;
  // Several rows are worked out for exactly five codes, such as two arrows and an Escape, so
  // another size must stop the test here.
  ASSERT_EQ(full, 5);
  // With a, x, x, x, x queued, an Escape removes the last x and goes to the end: a, x, x, x, 27.
  // With a and two arrows queued, it removes the whole second arrow, never half of it, which
  // leaves a, 0, 72, 27 and room for one more Escape.
  const std::vector<QueueCase> cases = {
      {"empty", {}, {}},
      {"keys in order", {{'a'}, kUp, kEscapePress, {'b'}}, {'a', 0, 72, 27, 'b'}},
      {"several codes from one byte", {{0, 0, 'q'}}, {0, 0, 'q'}},
      {"a trailing 0 is a key of one code", {{'a', 0}}, {'a', 0}},
      {"three keys ahead of an Escape", repeated(kX, 3) + repeated(kEscapePress, 1),
       codes_of(kX, 3) + kEscapePress},
      {"four keys ahead of an Escape", repeated(kX, 4) + repeated(kEscapePress, 1),
       codes_of(kX, 4) + kEscapePress},
      {"a held key fills the queue and no more", repeated(kX, 100), codes_of(kX, full)},
      {"a full queue drops a new key and keeps the old ones",
       repeated(kX, full) + repeated({'z'}, 1), codes_of(kX, full)},
      {"an Escape after a held key takes the newest key's place",
       repeated({'a'}, 1) + repeated(kX, 100) + repeated(kEscapePress, 1),
       std::vector<int>{'a'} + codes_of(kX, full - 2) + kEscapePress},
      {"the keys after that Escape are dropped, another Escape is not",
       repeated(kX, 100) + repeated(kEscapePress, 1) + repeated(kX, 5) + repeated(kEscapePress, 1),
       codes_of(kX, full - 2) + kEscapePress + kEscapePress},
      {"an Escape replaces the newest key that is not one",
       repeated(kX, 2) + repeated(kEscapePress, 1) + repeated({'z'}, 2) + repeated(kEscapePress, 1),
       codes_of(kX, 2) + kEscapePress + std::vector<int>{'z'} + kEscapePress},
      {"a full queue of Escapes", repeated(kEscapePress, full + 3), codes_of(kEscapePress, full)},
      {"a held arrow key, then Escape", repeated(kUp, 100) + repeated(kEscapePress, 1),
       codes_of(kUp, 2) + kEscapePress},
      {"an Escape in place of an arrow frees two codes",
       repeated({'a'}, 1) + repeated(kUp, 2) + repeated(kEscapePress, 2),
       std::vector<int>{'a'} + kUp + kEscapePress + kEscapePress},
      {"an arrow does not fit in one code left", repeated(kX, 4) + repeated(kUp, 1),
       codes_of(kX, 4)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(through_queue(row.pushed), row.taken);
  }
}

TEST(KeyQueue, TheSecondCodeOfAKeyComesNextAndHoldsItsPlace) {
  KeyQueue queue;
  key_queue_reset(&queue);
  for (int i = 0; i < 3; ++i) key_queue_push_codes(&queue, kUp.data(), 2);
  // Two arrows fit in five codes, the third does not.
  EXPECT_EQ(key_queue_take(&queue), 0);
  // Its 72 is still owed and counts: of the five places, one is it and two
  // the arrow behind it, so a letter and an Escape fit, a second letter
  // does not, and another Escape takes that letter's place.
  key_queue_push_codes(&queue, kX.data(), 1);
  // This letter takes the fifth place: one for the owed 72, two for the arrow and two for letters.
  // The Escape then replaces it, and the letter after the Escape finds the queue full and is
  // dropped.
  key_queue_push_codes(&queue, kX.data(), 1);
  key_queue_push_codes(&queue, kEscapePress.data(), 1);
  key_queue_push_codes(&queue, kX.data(), 1);
  std::vector<int> out;
  while (key_queue_waiting(&queue)) out.push_back(key_queue_take(&queue));
  EXPECT_EQ(out, (std::vector<int>{72, 0, 72, 'x', 27}));

  // Nothing drops the owed code, not even Escapes that find no other key.
  key_queue_reset(&queue);
  key_queue_push_codes(&queue, kUp.data(), 2);
  EXPECT_EQ(key_queue_take(&queue), 0);
  // The owed 72 keeps one of the five places, so four of the ten Escapes fit and the rest are
  // dropped.
  for (int i = 0; i < 10; ++i) key_queue_push_codes(&queue, kEscapePress.data(), 1);
  out.clear();
  while (key_queue_waiting(&queue)) out.push_back(key_queue_take(&queue));
  EXPECT_EQ(out, (std::vector<int>{72, 27, 27, 27, 27}));
}

}  // namespace
