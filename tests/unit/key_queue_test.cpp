#include "console/key_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/key_decoder.h"

namespace {

// Pushes each key (its codes, as the decoder gives them for one byte), then
// takes every code there is.
std::vector<int> through_queue(const std::vector<std::vector<int>>& keys) {
  KeyQueue queue;
  key_queue_reset(&queue);
  for (const auto& codes : keys) {
    key_queue_push_codes(&queue, codes.data(), static_cast<int>(codes.size()));
  }
  std::vector<int> out;
  while (key_queue_waiting(&queue)) out.push_back(key_queue_take(&queue));
  EXPECT_EQ(key_queue_take(&queue), -1);
  return out;
}

std::vector<std::vector<int>> repeated(std::vector<int> key, int times) {
  return std::vector<std::vector<int>>(static_cast<size_t>(times), key);
}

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
const std::vector<int> kEscape = {kEscapeKey};
const std::vector<int> kUp = {0, 72};

struct QueueCase {
  const char* name;
  std::vector<std::vector<int>> pushed;
  std::vector<int> taken;
};

TEST(KeyQueue, KeepsOrderAndBoundAndNeverDropsAnEscape) {
  const int full = kKeyQueueSize;
  const std::vector<QueueCase> cases = {
      {"empty", {}, {}},
      {"keys in order", {{'a'}, kUp, kEscape, {'b'}}, {'a', 0, 72, 27, 'b'}},
      {"several codes from one byte", {{0, 0, 'q'}}, {0, 0, 'q'}},
      {"three keys ahead of an Escape", repeated(kX, 3) + repeated(kEscape, 1),
       codes_of(kX, 3) + kEscape},
      {"a held key fills the queue and no more", repeated(kX, 100), codes_of(kX, full)},
      {"an Escape after a held key takes the newest key's place",
       repeated(kX, 100) + repeated(kEscape, 1), codes_of(kX, full - 1) + kEscape},
      {"the keys after that Escape are dropped, another Escape is not",
       repeated(kX, 100) + repeated(kEscape, 1) + repeated(kX, 5) + repeated(kEscape, 1),
       codes_of(kX, full - 2) + kEscape + kEscape},
      {"a full queue of Escapes", repeated(kEscape, full + 3), codes_of(kEscape, full)},
      {"two-code keys are dropped whole", repeated(kUp, full + 2) + repeated(kEscape, 1),
       codes_of(kUp, full - 1) + kEscape},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(through_queue(row.pushed), row.taken);
  }
}

TEST(KeyQueue, TheSecondCodeOfAKeyComesNextEvenWhenFull) {
  KeyQueue queue;
  key_queue_reset(&queue);
  for (int i = 0; i < kKeyQueueSize; ++i) key_queue_push_codes(&queue, kUp.data(), 2);
  EXPECT_EQ(key_queue_take(&queue), 0);
  // One place came free: a new key takes it, behind the half-taken one.
  key_queue_push_codes(&queue, kEscape.data(), 1);
  EXPECT_TRUE(key_queue_waiting(&queue));
  EXPECT_EQ(key_queue_take(&queue), 72);
}

}  // namespace
