#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<int> codes;
};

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
    const int count = key_decoder_feed(&decoder, static_cast<unsigned char>(bytes[i]), codes);
    out.insert(out.end(), codes, codes + count);
  }
  const int count = key_decoder_idle(&decoder, codes);
  out.insert(out.end(), codes, codes + count);
  return out;
}

bool is_one_csi_or_ss3_key(const KeyCase& row) {
  return row.bytes.size() >= 3 && row.bytes[0] == '\x1b' &&
         (row.bytes[1] == '[' || row.bytes[1] == 'O') && row.codes.size() == 2;
}

const std::vector<KeyCase>& key_cases() {
  static const std::vector<KeyCase> cases = {
      {"lone Escape", "\x1b", {27}},
      {"letter", "a", {'a'}},
      {"y then n", "yn", {'y', 'n'}},
      {"a character of two bytes is one key", "\xc3\xa9", {0xc3}},
      {"the euro sign is one key", "\xe2\x82\xac", {0xe2}},
      {"an emoji is one key", "\xf0\x9f\x98\x80y", {0xf0, 'y'}},
      {"characters one after another", "\xc3\xa9\xc3\xa9", {0xc3, 0xc3}},
      {"a character cut off by a letter", "\xe2\x82n", {0xe2, 'n'}},
      {"a character cut off by an Escape", "\xc3\x1b", {0xc3, 27}},
      {"a stray continuation byte is a key", "\xa9\xa9", {0xa9, 0xa9}},
      {"a byte that begins no character is a key", "\xff\xa9", {0xff, 0xa9}},
      {"F5 begins no character", "\xf5\x80", {0xf5, 0x80}},
      {"overlong second byte", "\xe0\x80", {0xe0, 0x80}},
      {"beyond U+10FFFF", "\xf4\x90", {0xf4, 0x90}},
      {"NUL", std::string(1, '\0'), {0, 3}},
      {"Up", "\x1b[A", {0, 72}},
      {"Down", "\x1b[B", {0, 80}},
      {"Right", "\x1b[C", {0, 77}},
      {"Left", "\x1b[D", {0, 75}},
      {"Home CSI H", "\x1b[H", {0, 71}},
      {"End CSI F", "\x1b[F", {0, 79}},
      {"Home tilde 1", "\x1b[1~", {0, 71}},
      {"Insert", "\x1b[2~", {0, 82}},
      {"Delete", "\x1b[3~", {0, 83}},
      {"End tilde 4", "\x1b[4~", {0, 79}},
      {"PgUp", "\x1b[5~", {0, 73}},
      {"PgDn", "\x1b[6~", {0, 81}},
      {"Up SS3", "\x1bOA", {0, 72}},
      {"Home SS3", "\x1bOH", {0, 71}},
      {"F1 SS3", "\x1bOP", {0, 59}},
      {"F2 SS3", "\x1bOQ", {0, 60}},
      {"F3 SS3", "\x1bOR", {0, 61}},
      {"F4 SS3", "\x1bOS", {0, 62}},
      {"F1 tilde", "\x1b[11~", {0, 59}},
      {"F5", "\x1b[15~", {0, 63}},
      {"F6", "\x1b[17~", {0, 64}},
      {"F7", "\x1b[18~", {0, 65}},
      {"F8", "\x1b[19~", {0, 66}},
      {"F9", "\x1b[20~", {0, 67}},
      {"F10", "\x1b[21~", {0, 68}},
      {"F11", "\x1b[23~", {0, 133}},
      {"F12", "\x1b[24~", {0, 134}},
      {"Linux console F1", "\x1b[[A", {0, 59}},
      {"Linux console F5", "\x1b[[E", {0, 63}},
      {"Ctrl+Up", "\x1b[1;5A", {0, 72}},
      {"Shift+F5", "\x1b[15;2~", {0, 63}},
      {"SS3 with modifier", "\x1bO5P", {0, 59}},
      {"Shift+Tab", "\x1b[Z", {0, 15}},
      {"Alt+a",
       "\x1b"
       "a",
       {0, 30}},
      {"Alt+Y", "\x1bY", {0, 21}},
      {"Alt+n", "\x1bn", {0, 49}},
      {"Alt+z", "\x1bz", {0, 44}},
      {"Alt+Z", "\x1bZ", {0, 44}},
      {"Alt+]", "\x1b]", {0, kUnknownKeyCode}},
      {"Alt+1",
       "\x1b"
       "1",
       {0, kUnknownKeyCode}},
      {"unknown CSI", "\x1b[99~", {0, kUnknownKeyCode}},
      {"huge parameter", "\x1b[99999999999999999999~", {0, kUnknownKeyCode}},
      {"a parameter that would wrap round to F1", "\x1b[4294967307~", {0, kUnknownKeyCode}},
      {"an intermediate blank", "\x1b[1 q", {0, kUnknownKeyCode}},
      {"Ctrl+Up, then a Linux console F1", "\x1b[1;5A\x1b[[A", {0, 72, 0, 59}},
      {"a modifier, then Alt+Shift+O", "\x1bO5P\x1bO", {0, 59, 0, 24}},
      {"paste bracket", "\x1b[200~x\x1b[201~", {0, kUnknownKeyCode, 'x', 0, kUnknownKeyCode}},
      {"SGR mouse", "\x1b[<0;10;5M", {0, kUnknownKeyCode}},
      {"broken CSI then key", "\x1b[1\ty", {0, kUnknownKeyCode, '\t', 'y'}},
      {"broken SS3", "\x1bO\x7f", {0, kUnknownKeyCode, 0x7f}},
      {"Escape twice at once is one Escape", "\x1b\x1b", {27}},
      {"Escape three times", "\x1b\x1b\x1b", {27, 27}},
      {"Alt+Up", "\x1b\x1b[A", {0, 72}},
      {"Alt+F1 SS3", "\x1b\x1bOP", {0, 59}},
      {"Alt+F1 tilde", "\x1b\x1b[11~", {0, 59}},
      {"Alt+Ctrl+Up", "\x1b\x1b[1;5A", {0, 72}},
      {"Alt+Linux console F2", "\x1b\x1b[[B", {0, 60}},
      {"Alt+Escape then y", "\x1b\x1by", {27, 'y'}},
      {"Alt+Escape then n", "\x1b\x1bn", {27, 'n'}},
      {"Alt+Escape then a character", "\x1b\x1b\xc3\xa9", {27, 0xc3}},
      {"arrow then Escape", "\x1b[A\x1b", {0, 72, 27}},
      {"keys around an arrow", "q\x1b[Bw", {'q', 0, 80, 'w'}},
  };
  return cases;
}

TEST(KeyDecoder, DecodesEverySequence) {
  for (const auto& row : key_cases()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode(row.bytes), row.codes);
  }
}

TEST(KeyDecoder, NoSequenceEverGivesEscapeOrItsLetters) {
  for (const auto& row : key_cases()) {
    // Escape pressed twice at once, or Alt+Escape, is the one Escape here.
    if (row.bytes.size() < 2 || row.bytes[0] != '\x1b' || row.codes[0] == 27) continue;
    SCOPED_TRACE(row.name);
    const std::vector<int> codes = decode(row.bytes);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], 0);
    EXPECT_NE(codes[1], 27);
  }
}

TEST(KeyDecoder, ASlowLinkDoesNotSplitASequenceBegun) {
  // Split after ESC [ or ESC O at every later byte, with the input quiet in
  // between for longer than an Escape's grace but less than a sequence's:
  // the rest still completes one key, never 27 and never letters.
  const int slow_link_ms = kSequenceGraceMs - 1;
  ASSERT_GT(slow_link_ms, kEscapeGraceMs);
  for (const auto& row : key_cases()) {
    if (!is_one_csi_or_ss3_key(row)) continue;
    for (size_t quiet_at = 2; quiet_at < row.bytes.size(); ++quiet_at) {
      SCOPED_TRACE(std::string(row.name) + ", quiet at byte " + std::to_string(quiet_at));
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
  KeyDecoder decoder;
  key_decoder_reset(&decoder);
  int codes[kMaxCodesPerByte];
  EXPECT_EQ(key_decoder_grace_ms(&decoder), -1);
  key_decoder_feed(&decoder, 0x1b, codes);
  EXPECT_EQ(key_decoder_grace_ms(&decoder), kEscapeGraceMs);
  // A second Escape may be Alt before a sequence, or Escape itself: still
  // answered as soon as a lone one.
  key_decoder_feed(&decoder, 0x1b, codes);
  EXPECT_EQ(key_decoder_grace_ms(&decoder), kEscapeGraceMs);
  key_decoder_feed(&decoder, '[', codes);
  EXPECT_EQ(key_decoder_grace_ms(&decoder), kSequenceGraceMs);
  EXPECT_LE(kEscapeGraceMs, 100);
  EXPECT_GT(kSequenceGraceMs, kEscapeGraceMs);
  EXPECT_LE(kSequenceGraceMs, 500);
  key_decoder_feed(&decoder, 'A', codes);
  EXPECT_EQ(key_decoder_grace_ms(&decoder), -1);
}

TEST(KeyDecoder, AnEscapeFollowedByQuietIsALoneEscape) {
  // Once the grace time passed, the bytes after an Escape are keys of their
  // own, whatever they would have made together.
  for (const auto& row : key_cases()) {
    if (!is_one_csi_or_ss3_key(row)) continue;
    SCOPED_TRACE(row.name);
    const std::vector<int> codes = decode(row.bytes, 1, kEscapeGraceMs);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], 27);
    EXPECT_EQ(codes[1], static_cast<unsigned char>(row.bytes[1]));
  }
  EXPECT_EQ(decode("\x1bx", 1, kEscapeGraceMs), (std::vector<int>{27, 'x'}));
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
  EXPECT_EQ(key_decoder_feed(&decoder, 'B', codes), 2);
  EXPECT_FALSE(key_decoder_pending(&decoder));
  EXPECT_EQ(key_decoder_idle(&decoder, codes), 0);
  // The rest of a character beyond ASCII is not waited for: its key is out.
  EXPECT_EQ(key_decoder_feed(&decoder, 0xe2, codes), 1);
  EXPECT_FALSE(key_decoder_pending(&decoder));
  EXPECT_EQ(key_decoder_grace_ms(&decoder), -1);
}

}  // namespace
