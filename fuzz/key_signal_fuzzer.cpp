// Property: Ctrl+C, Ctrl+\ and Ctrl+Z in every encoding the decoder knows
// (the kitty keyboard protocol with any event, lock key, Shift or Alt, and
// modifyOtherKeys, with or without an Alt prefix) give the interrupt, quit
// and suspend action, whatever came before, and are then no key.
//
// The input: any bytes, with reads ending and the input going quiet where it
// says, then one encoding arriving in one read.
#include "console/key_input.h"
#include "key_properties.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;

struct SignalKey {
  int code;     // the key's character
  int shifted;  // with Shift
  TerminalSignal signal;
};

const SignalKey kSignalKeys[] = {
    {'c', 'C', kInterruptSignal}, {'\\', 0, kQuitSignal}, {'z', 'Z', kSuspendSignal}};

std::string choose_encoding(Choices* choices, const SignalKey& key) {
  // Ctrl, and perhaps Alt, Caps Lock and Num Lock; Shift where the key
  // keeps its control character with it.
  int held = 4;
  if (choose(choices, 2)) held |= 2;
  if (choose(choices, 2)) held |= 64;
  if (choose(choices, 2)) held |= 128;
  const bool shift = key.shifted != 0 && choose(choices, 2);
  if (shift) held |= 1;
  const std::string modifiers = std::to_string(1 + held);
  std::string encoding = choose(choices, 2) ? "\x1b" : "";
  if (choose(choices, 3) == 0) {
    const int code = shift && choose(choices, 2) ? key.shifted : key.code;
    return encoding + "\x1b[27;" + modifiers + ";" + std::to_string(code) + "~";
  }
  encoding += "\x1b[" + std::to_string(key.code);
  if (shift && choose(choices, 2)) encoding += ":" + std::to_string(key.shifted);
  encoding += ";" + modifiers;
  const unsigned event = choose(choices, 3);
  if (event > 0) encoding += ":" + std::to_string(event);
  return encoding + "u";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Choices choices = choices_of(data, size);
  const SignalKey& key = kSignalKeys[choose(&choices, 3)];
  const std::string encoding = choose_encoding(&choices, key);
  KeyInput input;
  key_input_reset(&input);
  input.signal_characters = {0x03, 0x1c, 0x1a};
  int64_t now = 0;
  for (char byte : choose_bytes(&choices, choose(&choices, 48))) {
    key_input_byte(&input, static_cast<unsigned char>(byte), now);
    const unsigned char breaks = choose_byte(&choices);
    if (breaks & 1) key_input_read_ended(&input);
    now += (breaks >> 1) * 4 * kNsPerMs;
    key_input_quiet(&input, now);
  }
  while (key_queue_waiting(&input.queue)) key_queue_take(&input.queue);
  std::vector<TerminalSignal> signals;
  for (char byte : encoding) {
    const TerminalSignal signal = key_input_byte(&input, static_cast<unsigned char>(byte), now);
    if (signal != kNoTerminalSignal) signals.push_back(signal);
  }
  FUZZ_CHECK(signals.size() == 1 && signals[0] == key.signal);
  FUZZ_CHECK(!key_decoder_pending(&input.decoder));
  // What the bytes before still had pending may have ended as a key; the
  // signal key itself never is one.
  std::vector<int> codes;
  while (key_queue_waiting(&input.queue)) codes.push_back(key_queue_take(&input.queue));
  for (int code : key_codes(codes)) FUZZ_CHECK(code != 0x03 && code != 0x1c && code != 0x1a);
  return 0;
}
