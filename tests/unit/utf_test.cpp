/*
 * Checks the UTF-8 and UTF-16 conversions of text/utf.h against tables of edge cases and by
 * converting a wide sample of code points there and back. The helpers at the top turn calls that
 * handle one byte or one character at a time into whole-string conversions, which the tests
 * compare with whole expected strings. The helpers hold expectations of their own, so a test can
 * fail inside one as well as at its final comparison. No state passes between tests: each decode
 * resets a decoder of its own, feeds it every byte and then finishes it.
 */
#include "text/utf.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

// UTF-8 bytes fed in pieces cut at the given lengths (the rest in a last
// piece), then the end of the text; gives the characters.
std::u32string decode(const std::string& bytes, const std::vector<size_t>& pieces = {}) {
  Utf8Decoder decoder;
  utf8_decoder_reset(&decoder);
  std::u32string out;
  size_t at = 0;
  // Each cut is an end position counted from the start of bytes. The appended size makes the last
  // piece run to the end, and a cut no greater than at feeds nothing.
  std::vector<size_t> cuts = pieces;
  cuts.push_back(bytes.size());
  for (const size_t cut : cuts) {
    for (; at < cut && at < bytes.size(); ++at) {
      // One byte can yield two characters: after C3, the byte "a" gives U+FFFD for the broken
      // start and then itself.
      char32_t characters[2];
      const int count =
          utf8_decoder_feed(&decoder, static_cast<unsigned char>(bytes[at]), characters);
      EXPECT_GE(count, 0);
      EXPECT_LE(count, 2);
      out.append(characters, static_cast<size_t>(count));
    }
  }
  char32_t last;
  // A pending incomplete character, such as F0 9F 98, comes out as one U+FFFD. The second finish
  // must give 0, so the first has to clear what was pending.
  if (utf8_decoder_finish(&decoder, &last) == 1) out += last;
  EXPECT_EQ(utf8_decoder_finish(&decoder, &last), 0);
  return out;
}

std::string encode_utf8(const std::u32string& characters) {
  std::string out;
  for (const char32_t c : characters) {
    char bytes[kMaxUtf8Length];
    const size_t length = utf8_encode(c, bytes);
    EXPECT_GE(length, 1u);
    EXPECT_LE(length, kMaxUtf8Length);
    out.append(bytes, length);
  }
  return out;
}

std::u16string encode_utf16(const std::u32string& characters) {
  std::u16string out;
  for (const char32_t c : characters) {
    char16_t units[2];
    // utf16_encode fills units before append runs, since all arguments are evaluated before the
    // call.
    out.append(units, utf16_encode(c, units));
  }
  return out;
}

std::u32string decode_utf16(const std::u16string& units) {
  std::u32string out;
  // units must hold no U+0000: utf16_next stays where it is on a zero unit, as checked after the
  // loop, so the loop would not reach end.
  const char16_t* p = units.c_str();
  const char16_t* const end = p + units.size();
  while (p < end) {
    const char16_t* before = p;
    out += utf16_next(&p);
    EXPECT_GT(p, before);
  }
  EXPECT_EQ(utf16_next(&p), 0u);
  EXPECT_EQ(p, end);
  return out;
}

constexpr char32_t R = kReplacementCharacter;

TEST(Utf8DecoderTest, DecodesWholeCharactersAndReplacesEachBrokenPart) {
  struct Row {
    const char* name;
    std::string bytes;
    std::u32string expected;
  };
  // One U+FFFD stands for the longest start that could still have become a character. E2 82 before
  // "a" gives one; E0 80 AF gives three, because 80 cannot follow E0 and so each byte fails alone.
  // Some literals are split because a \x escape takes in every hex digit after it: "\x80b" would
  // be a single escape.
  const std::vector<Row> cases = {
      {"ASCII", "Tea 5", U"Tea 5"},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       U"\u00e9\u20ac\U0001F600"},
      {"the ends of each length",
       "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80"
       "\xf4\x8f\xbf\xbf",
       U"\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       {U'a', R, U'b'}},
      {"a lead byte cut off by ASCII",
       "\xc3"
       "a",
       {R, U'a'}},
      {"three bytes cut off after two",
       "\xe2\x82"
       "a",
       {R, U'a'}},
      {"a lead cut off by another lead", "\xe2\xc3\xa9", {R, U'\u00e9'}},
      {"an overlong two-byte form", "\xc0\xaf", {R, R}},
      {"an overlong three-byte form", "\xe0\x80\xaf", {R, R, R}},
      {"a surrogate", "\xed\xa0\x80", {R, R, R}},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", {R, R, R, R}},
      {"bytes that are never UTF-8", "\xf5\xfe\xff", {R, R, R}},
      {"leads F5 to F7 before continuation bytes",
       "\xf5\x80\x80\x80\xf6\x80\x80\x80\xf7\xbf\xbf\xbf", std::u32string(12, R)},
      {"an overlong form just below each length's first", "\xc1\xbf\xe0\x9f\xbf\xf0\x8f\xbf\xbf",
       std::u32string(9, R)},
      {"an incomplete character at the end", "ab\xf0\x9f\x98", {U'a', U'b', R}},
      {"Latin-1 text", "caf\xe9", {U'c', U'a', U'f', R}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode(row.bytes), row.expected);
  }
}

// The length of a character from the lead byte's own range and the range of
// the byte after it; each edge on both sides. A terminator ends any
// character it cuts off.
TEST(Utf8CharacterLengthTest, FollowsTheLeadAndItsFirstContinuation) {
  struct Row {
    std::string bytes;
    size_t length;
  };
  // A length of 0 means that no well-formed character starts there. ED 9F BF is U+D7FF and gives
  // 3, while ED A0 80 would be the surrogate U+D800 and gives 0.
  const std::vector<Row> cases = {
      {"\x7f", 1},
      {"\x80", 0},
      {"\xc1\xbf", 0},
      {"\xc2\x80", 2},
      {"\xdf\xbf", 2},
      {"\xdf\xc0", 0},
      {"\xe0\x9f\xbf", 0},
      {"\xe0\xa0\x80", 3},
      {"\xed\x9f\xbf", 3},
      {"\xed\xa0\x80", 0},
      {"\xef\xbf\xbf", 3},
      {"\xf0\x8f\xbf\xbf", 0},
      {"\xf0\x90\x80\x80", 4},
      {"\xf4\x8f\xbf\xbf", 4},
      {"\xf4\x90\x80\x80", 0},
      {"\xf5\x80\x80\x80", 0},
      {"\xf7\xbf\xbf\xbf", 0},
      {"\xf8\x88\x80\x80\x80", 0},
      {"\xf0\x9f\x98", 0},
      {"\xe2\x82\xac", 3},
  };
  for (const auto& row : cases) {
    std::string shown;
    for (const char byte : row.bytes) {
      // Room for a space, two digits and the terminator. Without the cast to unsigned char, a
      // negative char would print as eight digits and be cut short.
      char hex[4];
      snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(byte));
      shown += hex;
    }
    SCOPED_TRACE("bytes" + shown);
    EXPECT_EQ(utf8_character_length(reinterpret_cast<const unsigned char*>(row.bytes.c_str())),
              row.length);
  }
}

// Each code point at the edge of a length, in both forms.
TEST(UtfEncodeTest, EachLengthStartsAndEndsWhereItShould) {
  struct Row {
    char32_t code_point;
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Row> cases = {
      {0x7f, "\x7f", u"\x007f"},
      {0x80, "\xc2\x80", u"\x0080"},
      {0x7ff, "\xdf\xbf", u"\x07ff"},
      {0x800, "\xe0\xa0\x80", u"\x0800"},
      {0xffff, "\xef\xbf\xbf", u"\xffff"},
      {0x10000, "\xf0\x90\x80\x80", u"\xd800\xdc00"},
      {0x10ffff, "\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
  };
  for (const auto& row : cases) {
    char name[16];
    snprintf(name, sizeof name, "U+%04lX", static_cast<unsigned long>(row.code_point));
    SCOPED_TRACE(name);
    EXPECT_EQ(encode_utf8({row.code_point}), row.utf8);
    EXPECT_EQ(encode_utf16({row.code_point}), row.utf16);
  }
}

// A character cut in two between pieces comes out whole, wherever the cut.
TEST(Utf8DecoderTest, CarriesACharacterOverFromOnePieceToTheNext) {
  const std::string text =
      "Caf\xc3\xa9 \xd0\x9f\xd1\x80\xd0\xb8 \xe2\x82\xac"
      "5 \xf0\x9f\x98\x80!";
  const std::u32string expected = U"Caf\u00e9 \u041f\u0440\u0438 \u20ac5 \U0001F600!";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    // Starting at cut keeps the two positions in ascending order; equal ones make an empty middle
    // piece.
    for (size_t second = cut; second <= text.size(); ++second) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + " and " + std::to_string(second));
      EXPECT_EQ(decode(text, {cut, second}), expected);
    }
  }
}

TEST(Utf16Test, NextCharacterPairsSurrogatesAndReplacesLoneOnes) {
  struct Row {
    const char* name;
    std::u16string units;
    std::u32string expected;
  };
  // A high surrogate followed by another is replaced alone, and the second can still pair with the
  // low one after it.
  const std::vector<Row> cases = {
      {"basic plane", u"Caf\u00e9 \u20ac", U"Caf\u00e9 \u20ac"},
      {"a pair",
       u"\xd83d\xde00"
       u"a",
       U"\U0001F600a"},
      {"the last pair", u"\xdbff\xdfff", U"\U0010FFFF"},
      {"a lone high surrogate",
       u"\xd83d"
       u"a",
       {R, U'a'}},
      {"a lone low surrogate", u"\xde00", {R}},
      {"two high surrogates then a low", u"\xd83d\xd83d\xde00", {R, U'\U0001F600'}},
      {"a high surrogate at the end", u"a\xd83d", {U'a', R}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_utf16(row.units), row.expected);
  }
}

// Well-formed text converts back to itself, in both directions.
TEST(Utf16Test, WellFormedTextConvertsBackToItself) {
  std::u32string characters;
  // Takes every code point below 0x800, then every 97th to keep the text short. That step passes
  // over U+10FFFF, which is therefore added after the loop.
  for (char32_t c = 0x01; c < 0x110000; c += c < 0x800 ? 1 : 97) {
    // Surrogates would come back as U+FFFD and break the comparison.
    if (c >= 0xd800 && c <= 0xdfff) continue;
    characters += c;
  }
  characters += U'\U0010FFFF';
  const std::string utf8 = encode_utf8(characters);
  EXPECT_EQ(decode(utf8), characters);
  const std::u16string utf16 = encode_utf16(characters);
  EXPECT_EQ(decode_utf16(utf16), characters);

  // Code points that have no UTF form are written as U+FFFD.
  EXPECT_EQ(decode(encode_utf8({0xd800, 0x110000})), std::u32string({R, R}));
  EXPECT_EQ(decode_utf16(encode_utf16({0xdfff, 0x110000})), std::u32string({R, R}));
}

}  // namespace
