#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "countdown/countdown.h"
#include "fake_console.h"
#include "key_sequences.h"
#include "runlog/runlog.h"

namespace {

using kesp_keys::escape_then_control_cases;
using kesp_keys::key_cases;
using kesp_keys::KeyCase;
using kesp_keys::one_sequence_cases;
using kesp_keys::sequence_cases;

constexpr size_t kNoQuiet = static_cast<size_t>(-1);
// Longer than any grace: whatever is pending is taken as it stands.
constexpr int kLongQuietMs = 1000;

// Feeds the bytes one by one, as the console reads them. At quiet_at, the
// input goes quiet for quiet_ms before the rest arrives, and the console
// gives up waiting for the rest when that is at least the decoder's grace;
// at the end it goes quiet for good.
std::vector<int> decode(const std::string& bytes, size_t quiet_at = kNoQuiet,
                        int quiet_ms = kLongQuietMs) {
  KeyDecoder decoder;
  key_decoder_reset(&decoder);
  std::vector<int> out;
  int codes[kMaxCodesPerByte];
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int grace_ms = key_decoder_grace_ms(&decoder);
    if (i == quiet_at && grace_ms >= 0 && quiet_ms >= grace_ms) {
      const int count = key_decoder_idle(&decoder, codes);
      out.insert(out.end(), codes, codes + count);
    }
    const int count = key_decoder_feed(&decoder, static_cast<unsigned char>(bytes[i]), codes).count;
    out.insert(out.end(), codes, codes + count);
  }
  const int count = key_decoder_idle(&decoder, codes);
  out.insert(out.end(), codes, codes + count);
  return out;
}

TEST(KeyDecoder, DecodesEverySequence) {
  for (const auto* table : {&key_cases(), &sequence_cases(), &escape_then_control_cases()}) {
    for (const auto& row : *table) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(decode(row.bytes), row.codes);
    }
  }
}

TEST(KeyDecoder, NoSecondCodeIsEverEscape) {
  for (const auto* table : {&key_cases(), &sequence_cases(), &escape_then_control_cases()}) {
    for (const auto& row : *table) {
      SCOPED_TRACE(row.name);
      const std::vector<int> codes = decode(row.bytes);
      for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] != 0) continue;
        ASSERT_LT(i + 1, codes.size());
        EXPECT_NE(codes[++i], 27);
      }
    }
  }
}

TEST(KeyDecoder, AnEscapeBeforeAControlByteIsAnEscapeHoweverTheyArrive) {
  // Together in one read (as a multiplexer that held the Escape sends them),
  // or apart: the same two keys, the Escape first.
  for (const auto& row : escape_then_control_cases()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode(row.bytes, 1, kEscapeGraceMs), row.codes);
    EXPECT_EQ(decode(row.bytes + "y"), [&] {
      std::vector<int> codes = row.codes;
      codes.push_back('y');
      return codes;
    }());
  }
}

TEST(KeyDecoder, ASlowLinkDoesNotSplitASequenceBegun) {
  // Split after ESC [ or ESC O at every later byte, with the input quiet in
  // between for longer than an Escape's grace but less than a sequence's:
  // the rest still completes the same key, or no key at all, never 27 and
  // never letters.
  const int slow_link_ms = kSequenceGraceMs - 1;
  ASSERT_GT(slow_link_ms, kEscapeGraceMs);
  for (const auto& row : one_sequence_cases()) {
    for (size_t quiet_at = 2; quiet_at < row.bytes.size(); ++quiet_at) {
      SCOPED_TRACE(row.name + ", quiet at byte " + std::to_string(quiet_at));
      EXPECT_EQ(decode(row.bytes, quiet_at, slow_link_ms), row.codes);
    }
  }
}

TEST(KeyDecoder, ASequenceCutOffIsOneKeyAndSwallowsNothing) {
  // Alt+[ and Alt+Shift+O send ESC [ and ESC O and nothing more. Once the
  // input stays quiet for the grace, what came is one two-code key, and the
  // key typed next is a key of its own, whatever it is.
  struct CutCase {
    const char* name;
    std::string cut;
    int second;
  };
  const std::vector<CutCase> cuts = {
      {"ESC [", "\x1b[", kUnknownKeyCode},
      {"ESC O", "\x1bO", letter_scan_code('o')},
      {"ESC [ with parameters", "\x1b[1;5", kUnknownKeyCode},
      {"ESC [ [", "\x1b[[", kUnknownKeyCode},
      {"ESC O with a modifier", "\x1bO5", kUnknownKeyCode},
  };
  for (const auto& cut : cuts) {
    for (const char* next : {"y", "n", "Y", "\x1b", "A", "~"}) {
      SCOPED_TRACE(std::string(cut.name) + " then " + next);
      std::vector<int> expected = {0, cut.second};
      expected.push_back(next[0] == '\x1b' ? 27 : next[0]);
      EXPECT_EQ(decode(cut.cut + next, cut.cut.size(), kSequenceGraceMs), expected);
      EXPECT_NE(cut.second, 27);
      EXPECT_NE(cut.second, 'y');
      EXPECT_NE(cut.second, 'n');
    }
  }
}

TEST(KeyDecoder, AnAltPrefixIsTheKeyWithoutAltAndSwallowsNothing) {
  struct AltCase {
    std::string sequence;  // the key's own sequence, after the Alt prefix
    int second;
  };
  const std::vector<AltCase> keys = {
      {"[A", 72}, {"OP", 59}, {"[11~", 59}, {"[1;5A", 72}, {"[24~", 134}, {"OA", 72},
  };
  for (const auto& key : keys) {
    const std::string alt = "\x1b\x1b" + key.sequence;
    SCOPED_TRACE(key.sequence);
    EXPECT_EQ(decode(alt), (std::vector<int>{0, key.second}));
    for (const char* next : {"y", "n", "\x1b"}) {
      SCOPED_TRACE(std::string("then ") + next);
      EXPECT_EQ(decode(alt + next),
                (std::vector<int>{0, key.second, next[0] == '\x1b' ? 27 : next[0]}));
    }
    // A slow link may split it anywhere after the two Escapes.
    for (size_t quiet_at = 3; quiet_at < alt.size(); ++quiet_at) {
      SCOPED_TRACE("quiet at byte " + std::to_string(quiet_at));
      EXPECT_EQ(decode(alt, quiet_at, kSequenceGraceMs - 1), (std::vector<int>{0, key.second}));
    }
    // Quiet after the two Escapes: they were an Escape, and what follows
    // comes as keys of its own.
    std::vector<int> apart = {27};
    for (char byte : key.sequence) apart.push_back(static_cast<unsigned char>(byte));
    EXPECT_EQ(decode(alt, 2, kEscapeGraceMs), apart);
  }
  // Two Escapes and quiet are one Escape, however the quiet ends.
  for (const char* next : {"", "y", "n", "\x1b"}) {
    SCOPED_TRACE(std::string("two Escapes, quiet, then ") + (next[0] == '\x1b' ? "Escape" : next));
    std::vector<int> expected = {27};
    if (next[0] != '\0') expected.push_back(next[0] == '\x1b' ? 27 : next[0]);
    EXPECT_EQ(decode(std::string("\x1b\x1b") + next, 2, kEscapeGraceMs), expected);
  }
}

TEST(KeyDecoder, GraceIsShortForEscapeLongerInASequenceAndWellUnderASecond) {
  EXPECT_LE(kEscapeGraceMs, 100);
  EXPECT_GT(kSequenceGraceMs, kEscapeGraceMs);
  EXPECT_LE(kSequenceGraceMs, 500);
  struct GraceCase {
    const char* name;
    std::string bytes;
    int grace_ms;
  };
  const std::vector<GraceCase> cases = {
      {"nothing", "", -1},
      {"an Escape", "\x1b", kEscapeGraceMs},
      // Alt before a sequence, or Escape itself: answered as soon as a lone
      // one.
      {"two Escapes", "\x1b\x1b", kEscapeGraceMs},
      {"two Escapes and [", "\x1b\x1b[", kSequenceGraceMs},
      {"ESC [", "\x1b[", kSequenceGraceMs},
      {"ESC [ with parameters", "\x1b[1;5", kSequenceGraceMs},
      {"a mouse report begun", "\x1b[M ", kSequenceGraceMs},
      {"a string begun", "\x1b]l", kSequenceGraceMs},
      // ST, or an Escape pressed that cut the string off.
      {"an Escape inside a string", "\x1b]lyes\x1b", kEscapeGraceMs},
      {"a whole key", "\x1b[A", -1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    KeyDecoder decoder;
    key_decoder_reset(&decoder);
    int codes[kMaxCodesPerByte];
    for (char byte : row.bytes) key_decoder_feed(&decoder, static_cast<unsigned char>(byte), codes);
    EXPECT_EQ(key_decoder_grace_ms(&decoder), row.grace_ms);
  }
}

TEST(KeyDecoder, AnEscapeFollowedByQuietIsALoneEscape) {
  // Once the grace time passed, the bytes after an Escape are keys of their
  // own, whatever they would have made together.
  for (const auto& row : one_sequence_cases()) {
    SCOPED_TRACE(row.name);
    const std::vector<int> codes = decode(row.bytes, 1, kEscapeGraceMs);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], 27);
    EXPECT_EQ(codes[1], static_cast<unsigned char>(row.bytes[1]));
  }
  EXPECT_EQ(decode("\x1bx", 1, kEscapeGraceMs), (std::vector<int>{27, 'x'}));
}

// The codes a whole run of bytes gives, as the countdown and the question
// get them.
class DecodedKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_fake_console(); }

  void script(const std::string& bytes) {
    fake_console().keys = decode(bytes);
    fake_console().next_key = 0;
    fake_console().sleeps = 0;
  }
  int countdown(const std::string& bytes) {
    script(bytes);
    StdoutCapture capture;
    return run_countdown(3, "", Small);
  }
  // The once-a-day question's answer: 1 for yes, 0 for no. polls is the
  // number of polls that passed without an answer.
  int question(const std::string& bytes, int* polls) {
    write_file("KESP.LOG", "0703124");
    script(bytes);
    StdoutCapture capture;
    const int answer = check_run_log("0703124");
    *polls = fake_console().sleeps;
    return answer;
  }

  static constexpr int kQuestionPolls = 5;

  ScratchDirectory scratch;
};

TEST_F(DecodedKeysTest, MouseReportsNeitherEndTheCountdownNorAnswerTheQuestion) {
  struct Report {
    const char* name;
    std::string bytes;
  };
  // Columns 89 and 78 put y and n into the X10 form's bytes.
  const std::vector<Report> reports = {
      {"X10 in column 89", "\x1b[M y5"}, {"X10 in column 78", "\x1b[M#n5"},
      {"extended", "\x1b[M \xc3\xa8y"},  {"SGR press and release", "\x1b[<0;89;5M\x1b[<0;78;5m"},
      {"rxvt", "\x1b[32;78;5M"},
  };
  for (const auto& report : reports) {
    SCOPED_TRACE(report.name);
    int polls = 0;
    EXPECT_EQ(countdown(report.bytes), 0);
    EXPECT_EQ(question(report.bytes, &polls), 0);
    EXPECT_EQ(polls, kQuestionPolls);
    // The key after a report is the first one looked at.
    EXPECT_EQ(countdown(report.bytes + "\x1b"), 1);
    EXPECT_EQ(question(report.bytes + "y", &polls), 1);
    EXPECT_EQ(polls, 0);
    EXPECT_EQ(question(report.bytes + "n", &polls), 0);
    EXPECT_EQ(polls, 0);
  }
}

TEST_F(DecodedKeysTest, EscapeAndTheAnswersCountHoweverTheyArrive) {
  struct Row {
    const char* name;
    std::string bytes;
    int countdown;  // its result
    int answer;     // 1 yes, 0 no at once, -1 no answer: no after five polls
  };
  const std::vector<Row> rows = {
      {"Escape and Enter in one read", "\x1b\r", 1, -1},
      {"Escape and Space in one read", "\x1b ", 1, -1},
      {"Escape and Backspace in one read", "\x1b\x7f", 1, -1},
      {"Escape and Ctrl+C in one read", "\x1b\x03", 1, -1},
      {"Escape and y together are Alt+Y", "\x1by", 0, -1},
      {"kitty Escape", "\x1b[27u", 1, -1},
      {"kitty Escape released only", "\x1b[27;1:3u", 0, -1},
      {"kitty y", "\x1b[121u", 0, 1},
      {"kitty Shift+n", "\x1b[110;2u", 0, 0},
      {"kitty y released only", "\x1b[121;1:3u", 0, -1},
      {"kitty Alt+y", "\x1b[121;3u", 0, -1},
      {"modifyOtherKeys Shift+Escape", "\x1b[27;2;27~", 1, -1},
      {"modifyOtherKeys Shift+Y", "\x1b[27;2;89~", 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(countdown(row.bytes), row.countdown);
    int polls = 0;
    EXPECT_EQ(question(row.bytes, &polls), row.answer == 1 ? 1 : 0);
    EXPECT_EQ(polls, row.answer == -1 ? kQuestionPolls : 0);
  }
}

TEST(KeyDecoder, PendingOnlyInsideASequence) {
  KeyDecoder decoder;
  key_decoder_reset(&decoder);
  int codes[kMaxCodesPerByte];
  EXPECT_FALSE(key_decoder_pending(&decoder));
  key_decoder_feed(&decoder, 0x1b, codes);
  EXPECT_TRUE(key_decoder_pending(&decoder));
  key_decoder_feed(&decoder, '[', codes);
  EXPECT_TRUE(key_decoder_pending(&decoder));
  EXPECT_EQ(key_decoder_feed(&decoder, 'B', codes).count, 2);
  EXPECT_FALSE(key_decoder_pending(&decoder));
  EXPECT_EQ(key_decoder_idle(&decoder, codes), 0);
  // The rest of a character beyond ASCII is not waited for: its key is out.
  EXPECT_EQ(key_decoder_feed(&decoder, 0xe2, codes).count, 1);
  EXPECT_FALSE(key_decoder_pending(&decoder));
  EXPECT_EQ(key_decoder_grace_ms(&decoder), -1);
}

}  // namespace

namespace {

// Feeds each read's bytes, telling the decoder where each read ended; the
// input goes quiet for good after the last.
std::vector<int> decode_reads(const std::vector<std::string>& reads) {
  KeyDecoder decoder;
  key_decoder_reset(&decoder);
  std::vector<int> out;
  int codes[kMaxCodesPerByte];
  for (const std::string& read : reads) {
    for (char byte : read) {
      const int count = key_decoder_feed(&decoder, static_cast<unsigned char>(byte), codes).count;
      out.insert(out.end(), codes, codes + count);
    }
    key_decoder_read_ended(&decoder);
  }
  const int count = key_decoder_idle(&decoder, codes);
  out.insert(out.end(), codes, codes + count);
  return out;
}

TEST(KeyDecoder, AnX10MouseReportEndsWithTheBytesThatCameWithIt) {
  struct ReadCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<int> codes;
  };
  const std::vector<ReadCase> cases = {
      // An extended report of column 200 split before its row: the row
      // comes in a read of its own, and row 89 is a y.
      {"an extended report split before its row", {"\x1b[M \xc3\xa8", "y"}, {}},
      {"an extended report split before its row, then y", {"\x1b[M \xc3\xa8", "y", "y"}, {'y'}},
      // A raw report in column 165 and row 128 reads the same: its last two
      // bytes are a two-byte field, and the byte after them its row.
      {"column 165 and row 128, then y", {"\x1b[M \xc5\xa0", "y", "y"}, {'y'}},
      {"column 165 and row 128, then Escape", {"\x1b[M \xc5\xa0", "\x1b"}, {27}},
      // A byte the extended form cannot have there shows the raw form.
      {"column 165 and row 21, then y", {"\x1b[M \xc5\x35", "y"}, {'y'}},
      {"column 192, then y", {"\x1b[M \xe0\xa0", "y"}, {'y'}},
      {"columns and rows from 162 on, then n", {"\x1b[M\xc2\xc3\xa0", "n"}, {'n'}},
      {"a last raw byte that could begin a field, then y", {"\x1b[M !\xc3", "\xa9y"}, {0xa9, 'y'}},
      // Read together, the longer extended form wins.
      {"an extended report and its last field in one read", {"\x1b[M \xc5\xa0y"}, {}},
      {"an extended report in one read, then y", {"\x1b[M \xc5\xa0y", "y"}, {'y'}},
      // Fewer than three bytes: the rest is still to come.
      {"a report split by a slow link", {"\x1b[M ", "!!", "y"}, {'y'}},
      {"a two-byte field split by a slow link", {"\x1b[M \xc5", "\xa0y", "n"}, {'n'}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_reads(row.reads), row.codes);
  }
}

TEST(KeyDecoder, AControlByteCutsOffEverySequenceAndIsAKeyOfItsOwn) {
  // Whatever the state, the sequence begun is one unknown key and the
  // control byte (an Escape above all) is itself.
  for (const char* begun : {"\x1b[", "\x1b[1;5", "\x1b[[", "\x1bO", "\x1bO5", "\x1b[4;1$"}) {
    for (const auto& row : escape_then_control_cases()) {
      const std::string control = row.bytes.substr(1);
      // The blank is an intermediate byte, part of a sequence.
      if (control == " ") continue;
      SCOPED_TRACE(std::string(begun + 1) + " then " + row.name);
      std::vector<int> expected = {0, kUnknownKeyCode};
      const std::vector<int> alone = decode(control);
      expected.insert(expected.end(), alone.begin(), alone.end());
      EXPECT_EQ(decode(begun + control), expected);
    }
    SCOPED_TRACE(std::string(begun + 1) + " then Escape");
    EXPECT_EQ(decode(std::string(begun) + "\x1b"), (std::vector<int>{0, kUnknownKeyCode, 27}));
  }
}

}  // namespace

namespace {

TEST(KeyDecoder, ItsCountersStopAtTheirCaps) {
  // Each separator or intermediate byte moves a counter on; 2^31 of them in
  // one sequence would wrap one round to a negative index. Far fewer show
  // whether the counter stops at its cap, and what follows still decodes.
  struct RunCase {
    const char* name;
    std::string before;
    char repeated;
    std::string after;
    std::vector<int> codes;
  };
  const std::vector<RunCase> cases = {
      {"parameters", "\x1b[", ';', "7~", {0, kUnknownKeyCode}},
      {"parameters of modifyOtherKeys", "\x1b[27;5", ';', "99~", {0, kUnknownKeyCode}},
      {"fields", "\x1b[2", ':', "5~", {0, kKeyInsert}},
      {"intermediates", "\x1b[", ' ', "A", {}},
      {"intermediates after parameters", "\x1b[4;1", '$', "y", {}},
  };
  constexpr int kRun = 100000;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    KeyDecoder decoder;
    key_decoder_reset(&decoder);
    std::vector<int> out;
    int codes[kMaxCodesPerByte];
    auto feed = [&](char byte) {
      const int count = key_decoder_feed(&decoder, static_cast<unsigned char>(byte), codes).count;
      out.insert(out.end(), codes, codes + count);
    };
    for (char byte : row.before) feed(byte);
    for (int i = 0; i < kRun; ++i) feed(row.repeated);
    EXPECT_LE(decoder.parameter_index, kKeyParameters);
    EXPECT_LE(decoder.field_index, kKeyFields);
    EXPECT_LE(decoder.intermediates, kSequenceLengthCap);
    EXPECT_LE(decoder.length, kSequenceLengthCap);
    for (char byte : row.after) feed(byte);
    out.insert(out.end(), codes, codes + key_decoder_idle(&decoder, codes));
    EXPECT_EQ(out, row.codes);
  }
}

}  // namespace
