// Property: no y, Y, n or N from a whole terminal report (mouse reports in
// every form and position, DECRPM, DA, CPR, OSC, DCS, APC), whatever
// surrounds it.
//
// The input: bytes before, a report, bytes after. The bytes around it can
// themselves give no answer: they hold no y, Y, n or N, and no u or ~,
// which end the kitty and modifyOtherKeys forms of those letters. Reads end
// and the input goes quiet anywhere around the report; a slow link may end
// reads inside it too, with no quiet as long as a grace.
// And a y typed just after a report, once the report has been read, is a y:
// the report swallows nothing, but for an X10 report that also reads as an
// extended one still missing its row.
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
  for (char byte : report) {
    feed_byte(&fed, static_cast<unsigned char>(byte));
    if (choose_byte(&choices) & 1) key_decoder_read_ended(&fed.decoder);
  }
  const unsigned char after = choose_byte(&choices);
  if (after & 1) key_decoder_read_ended(&fed.decoder);
  if (after & 2) go_quiet(&fed);
  // A y typed just after the report, in a read of its own, is a y.
  FedDecoder typed_after = fed;
  key_decoder_read_ended(&typed_after.decoder);
  // Only an X10 report whose last two bytes also read as the extended form's
  // two-byte field takes the next byte as its row, until the grace passes.
  if (key_decoder_pending(&typed_after.decoder)) {
    FUZZ_CHECK(report.compare(0, 3, "\x1b[M") == 0);
    go_quiet(&typed_after);
  }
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
