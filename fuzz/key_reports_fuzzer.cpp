// Property: no y, Y, n or N from a whole terminal report (mouse reports in
// every form and position, DECRPM, DA, CPR, OSC, DCS, APC), whatever
// surrounds it.
//
// The input: bytes before, a report arriving in one read, bytes after. The
// bytes around it can themselves give no answer: they hold no y, Y, n or N,
// and no u or ~, which end the kitty and modifyOtherKeys forms of those
// letters. Reads end and the input goes quiet anywhere around the report.
// And a y typed just after a report, once the report has been read, is a y:
// the report swallows nothing.
#include "key_properties.h"

namespace {

std::string choose_surroundings(Choices* choices) {
  std::string bytes;
  for (char byte : choose_bytes(choices, choose(choices, 32))) {
    if (!answers_question(static_cast<unsigned char>(byte)) && byte != 'u' && byte != '~') {
      bytes.push_back(byte);
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Choices choices = choices_of(data, size);
  const std::string report = choose_report(&choices);
  FedDecoder fed;
  fed_decoder_reset(&fed);
  feed_with_breaks(&fed, &choices, choose_surroundings(&choices));
  feed_all(&fed, report);
  const unsigned char after = choose_byte(&choices);
  if (after & 1) key_decoder_read_ended(&fed.decoder);
  if (after & 2) go_quiet(&fed);
  // A y typed just after the report, in a read of its own, is a y.
  FedDecoder typed_after = fed;
  key_decoder_read_ended(&typed_after.decoder);
  const size_t before_y = typed_after.codes.size();
  feed_byte(&typed_after, 'y');
  key_decoder_read_ended(&typed_after.decoder);
  go_quiet(&typed_after);
  FUZZ_CHECK(typed_after.codes.size() == before_y + 1 && typed_after.codes.back() == 'y');
  feed_with_breaks(&fed, &choices, choose_surroundings(&choices));
  go_quiet(&fed);
  for (int code : key_codes(fed.codes)) {
    if (answers_question(code)) {
      fprintf(stderr, "report answered %c\n", code);
      FUZZ_CHECK(!answers_question(code));
    }
  }
  return 0;
}
