#include "console/key_queue.h"

#include "console/key_codes.h"

namespace {

bool is_escape(const QueuedKey& key) {
  return key.count == 1 && key.codes[0] == kEscape;
}

void remove_key(KeyQueue* queue, int index) {
  for (int i = index; i + 1 < queue->count; ++i) queue->keys[i] = queue->keys[i + 1];
  --queue->count;
}

// The codes waiting, the pending second code included.
int codes_waiting(const KeyQueue* queue) {
  int codes = queue->second_code >= 0 ? 1 : 0;
  for (int i = 0; i < queue->count; ++i) codes += queue->keys[i].count;
  return codes;
}

void push_key(KeyQueue* queue, const QueuedKey& key) {
  if (codes_waiting(queue) + key.count > kKeyQueueCodes) {
    if (!is_escape(key)) return;
    int newest_other = queue->count - 1;
    while (newest_other >= 0 && is_escape(queue->keys[newest_other])) --newest_other;
    // A queue of nothing but Escapes has no use for one more.
    if (newest_other < 0) return;
    // Whatever it was, one or two codes, its place now holds the Escape.
    remove_key(queue, newest_other);
  }
  queue->keys[queue->count++] = key;
}

}  // namespace

void key_queue_reset(KeyQueue* queue) {
  queue->count = 0;
  queue->second_code = -1;
}

void key_queue_push_codes(KeyQueue* queue, const int* codes, int count) {
  for (int i = 0; i < count;) {
    // The decoder never ends a call on the 0 of a pair; a lone 0 all the same
    // stays a key of one code.
    const bool pair = codes[i] == 0 && i + 1 < count;
    const QueuedKey key = {pair ? 2 : 1, {codes[i], pair ? codes[i + 1] : 0}};
    push_key(queue, key);
    i += key.count;
  }
}

int key_queue_waiting(const KeyQueue* queue) {
  return queue->second_code >= 0 || queue->count > 0;
}

int key_queue_take(KeyQueue* queue) {
  if (queue->second_code >= 0) {
    const int code = queue->second_code;
    queue->second_code = -1;
    return code;
  }
  if (queue->count == 0) return -1;
  const QueuedKey key = queue->keys[0];
  remove_key(queue, 0);
  if (key.count == 2) queue->second_code = key.codes[1];
  return key.codes[0];
}

int key_queue_escapes(const KeyQueue* queue) {
  int escapes = 0;
  for (int i = 0; i < queue->count; ++i) {
    if (is_escape(queue->keys[i])) ++escapes;
  }
  return escapes;
}
