// The POSIX console's waits and key input. Every wait (the countdown's
// second, the question's poll) waits on the terminal and decodes bytes the
// moment they arrive, so that an Escape and the key typed just after it stay
// two keys, and the grace that tells a lone Escape from a sequence runs in
// real time. The keys wait in a small queue until key_waiting and read_key
// hand them out. Another reader in kesp's process group may take a byte that
// poll announced; the read then finds nothing, and the wait goes on.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include "console/console.h"
#include "console/console_posix.h"
#include "console/key_input.h"

namespace {

// Reads taken in by one key test at most, so that a flood of input cannot
// hold it: the rest is read during the next wait.
constexpr int kMaxReadsPerKeyTest = 16;

// Set once the terminal has hung up or its input has ended; no key is
// waiting from then on, and nothing polls it again. Losing the foreground
// never sets it.
bool g_input_closed = false;

KeyInput fresh_key_input() {
  KeyInput input;
  key_input_reset(&input);
  return input;
}

KeyInput g_keys = fresh_key_input();

// An Escape told by the kesp that holds the terminal, waiting for read_key.
bool g_told_escape = false;

// Sees whether an Escape has been told; read_key hands it out before any
// code but the second of a two-code key.
bool told_escape_waiting() {
  if (take_told_escape()) g_told_escape = true;
  return g_told_escape;
}

// The Escapes waiting in the queue that the other kesps in front have been
// told of.
int g_escapes_told = 0;

// The other kesps in front are told of an Escape the moment it is decoded,
// not when a key test of this one hands it out, up to a second later (more
// with keys waiting ahead of it): a guest whose wait ends within that time
// would run out, and its command run, although the Escape was typed while
// it waited.
void tell_new_escapes() {
  const int waiting = key_queue_escapes(&g_keys.queue);
  if (waiting > g_escapes_told) tell_others_escape();
  g_escapes_told = waiting;
}

bool input_usable() {
  return terminal_fd() >= 0 && !g_input_closed && owns_terminal();
}

// A poll that fails counts as no hang-up, so that input is never closed
// on a doubt.
bool terminal_hung_up() {
  struct pollfd hung_up = {terminal_fd(), POLLIN, 0};
  return poll(&hung_up, 1, 0) >= 0 && (hung_up.revents & POLLHUP) != 0;
}

enum ReadResult { ReadSome, ReadNothing, ReadNotNow };

// One read of what the terminal holds, after poll said it holds something.
// Nothing: another reader in kesp's process group took the bytes first
// (EAGAIN), and poll will wait again. Not now: kesp has just lost the
// foreground (EIO), which poll would report again at once, or the terminal
// hung up or its input ended, which closes the input for good.
ReadResult read_bytes() {
  unsigned char bytes[64];
  // Should the foreground be lost just before the read, SIGTTIN would stop
  // kesp; blocked, the read fails with EIO instead, and the wait goes on.
  sigset_t block;
  sigset_t previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTTIN);
  sigprocmask(SIG_BLOCK, &block, &previous);
  ssize_t got;
  do {
    got = read(terminal_fd(), bytes, sizeof bytes);
  } while (got < 0 && errno == EINTR);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  // A shared terminal reads nothing so when another reader took the bytes;
  // only its hang-up closes it.
  if (got == 0 && terminal_is_shared() && !terminal_hung_up()) return ReadNothing;
  if (got == 0) g_input_closed = true;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadNothing;
  if (got <= 0) return ReadNotNow;
  const int64_t now = monotonic_now_ns();
  g_keys.signal_characters = terminal_signal_characters();
  for (ssize_t i = 0; i < got; ++i) {
    const TerminalSignal signal = key_input_byte(&g_keys, bytes[i], now);
    if (signal != kNoTerminalSignal && send_terminal_signal(signal)) return ReadSome;
  }
  // A read that did not fill the buffer took all there was: the bytes that
  // arrived together.
  if (got < static_cast<ssize_t>(sizeof bytes)) key_input_read_ended(&g_keys);
  return ReadSome;
}

// Gives 1 when the terminal has input within timeout_ms (0: now), 0 when
// not or when a signal came first.
int input_ready(int timeout_ms) {
  return wait_until_ready(terminal_fd(), POLLIN, timeout_ms);
}

void nap_ns(int64_t length) {
  struct timespec pause = {static_cast<time_t>(length / kNsPerSecond),
                           static_cast<long>(length % kNsPerSecond)};
  nanosleep(&pause, nullptr);
}

// Waits once, up to the deadline at the most: on the terminal when its input
// is kesp's to read, taking in what arrives, else a plain sleep. A pending
// Escape or sequence cuts the wait short at the end of its grace. Returns
// early after a byte or a signal; a guest also after kGuestLookNs, so that
// the next wait's look sees whether it has been given the terminal. The
// owner waits on: its callers' deadlines come once a second, and each wait
// looks at the foreground and the modes first. The callers loop.
void wait_once(int64_t deadline) {
  change_terminal(kLook);
  const int64_t now = monotonic_now_ns();
  key_input_quiet(&g_keys, now);
  tell_new_escapes();
  int64_t wake = deadline;
  const int64_t grace_ends = key_input_grace_ends_ns(&g_keys);
  if (grace_ends != 0 && grace_ends < wake) wake = grace_ends;
  if (wake <= now) return;
  const int64_t left = wake - now;
  // A guest's looks fall on whole tenths of a second before the deadline,
  // so that a second of them is ten wake-ups, not eleven.
  const int64_t look = left % kGuestLookNs != 0 ? left % kGuestLookNs : kGuestLookNs;
  if (!input_usable()) {
    // Without a terminal, or after it hung up, there is nothing to look for.
    // A hang-up that a look saw first (the foreground then cannot be read)
    // leaves no read to find it: poll tells it here.
    if (terminal_fd() >= 0 && !g_input_closed && terminal_hung_up()) g_input_closed = true;
    nap_ns(terminal_fd() >= 0 && !g_input_closed ? look : left);
    return;
  }
  note_input_taken();
  // Rounded up to the next millisecond, so that the wait never spins; a
  // wait beyond poll's reach ends early, and the callers loop.
  const int64_t left_ms = (left - 1) / kNsPerMs + 1;
  const int timeout_ms = left_ms > INT32_MAX ? INT32_MAX : static_cast<int>(left_ms);
  if (input_ready(timeout_ms) && read_bytes() == ReadNotNow && !g_input_closed) {
    // The foreground lost: a guest's rest keeps the wait from spinning until
    // the cause has passed.
    nap_ns(look);
  }
  tell_new_escapes();
}

}  // namespace

// Set once poll has answered POLLNVAL for a descriptor that is open.
volatile sig_atomic_t g_poll_refuses_devices = 0;

int wait_until_ready(int fd, short event, int timeout_ms) {
  // A descriptor beyond select's reach stays with poll.
  if (!g_poll_refuses_devices || fd >= FD_SETSIZE) {
    struct pollfd ready = {fd, event, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) return 0;
    if ((ready.revents & POLLNVAL) == 0 || fd >= FD_SETSIZE || fcntl(fd, F_GETFD) == -1) return 1;
    g_poll_refuses_devices = 1;
  }
  fd_set wanted;
  FD_ZERO(&wanted);
  FD_SET(fd, &wanted);
  struct timeval limit = {static_cast<time_t>(timeout_ms / 1000),
                          static_cast<suseconds_t>(timeout_ms % 1000 * 1000)};
  const int count =
      select(fd + 1, event == POLLIN ? &wanted : nullptr, event == POLLOUT ? &wanted : nullptr,
             nullptr, timeout_ms < 0 ? nullptr : &limit);
  return count > 0 ? 1 : 0;
}

int key_waiting() {
  if (told_escape_waiting()) return 1;
  change_terminal(kLook);
  key_input_quiet(&g_keys, monotonic_now_ns());
  tell_new_escapes();
  if (key_queue_waiting(&g_keys.queue)) return 1;
  if (!input_usable()) return 0;
  note_input_taken();
  for (int reads = 0; reads < kMaxReadsPerKeyTest && input_ready(0) && read_bytes() == ReadSome;
       ++reads) {
  }
  tell_new_escapes();
  // An Escape that has just come is answered now, not a second later: its
  // short grace is waited out here. A sequence begun waits for the next wait.
  while (!key_queue_waiting(&g_keys.queue) && input_usable() &&
         key_decoder_grace_ms(&g_keys.decoder) == kEscapeGraceMs) {
    wait_once(key_input_grace_ends_ns(&g_keys));
  }
  return key_queue_waiting(&g_keys.queue);
}

int read_key() {
  if (told_escape_waiting() && g_keys.queue.second_code < 0) {
    g_told_escape = false;
    return kEscape;
  }
  for (;;) {
    key_input_quiet(&g_keys, monotonic_now_ns());
    tell_new_escapes();
    if (key_queue_waiting(&g_keys.queue)) {
      // An Escape read from the terminal ends the waits of every kesp in
      // front with this one; they were told of it when it came.
      const int code = key_queue_take(&g_keys.queue);
      tell_new_escapes();
      return code;
    }
    if (!input_usable()) return kKeyReadFailed;
    wait_once(INT64_MAX);
  }
}

void sleep_seconds(int seconds) {
  if (seconds <= 0) return;
  sleep_until_ns(running_now_ns() + seconds * kNsPerSecond);
}

// Waits with the time still to go worked out again from the clock after
// every byte and every signal, so that no interruption shortens or
// stretches the wait, and a stop lengthens it by its own length.
void sleep_until_ns(int64_t deadline) {
  for (;;) {
    const int64_t left = deadline - running_now_ns();
    if (left <= 0) return;
    wait_once(monotonic_now_ns() + left);
  }
}
