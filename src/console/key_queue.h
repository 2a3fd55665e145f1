// Keys decoded and not yet handed out, oldest first. The console fills it as
// bytes arrive and hands it out at whatever pace its caller asks for keys.
// A pure data structure: no clock, no terminal.
//
// It is bounded in codes, not keys, since the countdown looks at one code a
// second: every code waiting ahead of an Escape is a second more before the
// Escape takes effect. Five is the least that still lets three other keys
// wait ahead of an Escape and gives each of the question's five polls a code
// to look at. When it is full a new key is dropped, except an Escape, which
// takes the place of the newest key that is not one: an Escape is never the
// key that is lost, and never more than five codes away. Keys keep their
// order, and a two-code key is kept or dropped whole, so that its second
// code can never be read as a key of its own.
#pragma once

constexpr int kKeyQueueCodes = 5;

struct QueuedKey {
  int count;  // 1, or 2 for a two-code key
  int codes[2];
};

struct KeyQueue {
  QueuedKey keys[kKeyQueueCodes];
  int count;  // keys in keys[]
  // The second code of a two-code key whose 0 has been handed out; -1 when
  // there is none. It holds a place in the bound and is never dropped.
  int second_code;
};

void key_queue_reset(KeyQueue* queue);

// Adds the codes the key decoder gave for one byte: 0 and a second code for
// a two-code key, one code for any other key.
void key_queue_push_codes(KeyQueue* queue, const int* codes, int count);

// Non-zero when a code is there to take.
int key_queue_waiting(const KeyQueue* queue);

// The next code, or -1 when there is none.
int key_queue_take(KeyQueue* queue);

// The Escapes waiting, which the other kesps in front are told of as they
// come.
int key_queue_escapes(const KeyQueue* queue);
