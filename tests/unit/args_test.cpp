/*
 * Pins down how text from the command line becomes numbers and capitals. Most tests walk a table,
 * hand each text to one parser and compare the result, with the text in the trace so that a
 * failing row names itself. Long texts and bytes from 128 up are there to catch overruns, overflow
 * and sign mistakes.
 */
#include "args/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TextToNumber {
  std::string text;
  int32_t expected;
};

// A field takes at most three digits and another character ends it: "1234:00" is 123 hours,
// 442800, and "1.5:00" is 1 hour and 5 minutes. In "+1:2:3" the plus ends an empty hours field,
// leaving 1 minute and 2 seconds, 62. Anything after the third field is ignored.
TEST(ParseDuration, FollowsTheFieldRules) {
  const std::vector<TextToNumber> cases = {
      {"10:00:00", 36000},
      {"00:10:00", 600},
      {"00:00:10", 10},
      {"00:10:10", 610},
      {"1:2:3", 3723},
      {"12:34", 45240},
      {"1:", 3600},
      {":30", 1800},
      {"::30", 30},
      {"::", 0},
      {"", 0},
      {"0:0:90", 90},
      {"0:90:0", 5400},
      {"999:999:999", 3657339},
      {"1234:00", 442800},
      {"0001:00:00", 0},
      {"1a:2", 3602},
      {"1.5:00", 3900},
      {"+1:2:3", 62},
      {"1:2:3:4", 3723},
      {"1:2:3::", 3723},
      {"10:00:00 ", 36000},
      {"90", 324000},
      {"a:b", 0},
      {"007:007:007", 7 * 3600 + 7 * 60 + 7},
      {"\xff"
       "1:2",
       62},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE("text \"" + row.text + "\"");
    EXPECT_EQ(parse_duration(row.text.c_str()), row.expected);
  }
}

TEST(ParseDuration, StaysInRangeForAnyLongText) {
  const std::string nines(100000, '9');
  // Digits without a colon run on into the next field, so this is the largest result, 3657339, far
  // inside 32 bits.
  EXPECT_EQ(parse_duration(nines.c_str()), 999 * 3600 + 999 * 60 + 999);
  const std::string colons(100000, ':');
  EXPECT_EQ(parse_duration(colons.c_str()), 0);
}

// No match is -1 because 0 is Sunday. The last three rows would read as SAT, SUN and SUN if the
// top bit of a byte were lost: 0xc1 less 0x80 is 0x41, 'A'.
TEST(ParseWeekday, RecognisesTheFirstThreeLettersInAnyCase) {
  const std::vector<TextToNumber> cases = {
      {"SAT", 6},
      {"sat", 6},
      {"Saturday", 6},
      {"SATX", 6},
      {"wednesday", 3},
      {"Wed", 3},
      {"TUES", 2},
      {"Thu.", 4},
      {"sun", 0},
      {"Friday the 13th", 5},
      {"Monkey", 1},
      {"Sa", -1},
      {"S", -1},
      {"", -1},
      {" SAT", -1},
      {"7", -1},
      {"This Is A Test", -1},
      {"S\xc1T", -1},
      {"\xd3UN", -1},
      {"SU\xce", -1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE("text \"" + row.text + "\"");
    EXPECT_EQ(parse_weekday(row.text.c_str()), row.expected);
  }
}

TEST(ParseWeekday, DecidesLongTextsByTheirFirstThreeCharactersAndLeavesThemAlone) {
  for (size_t length : {79u, 80u, 99u, 100u, 100000u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    std::string text = "fri" + std::string(length - 3, 'x');
    const std::string before = text;
    EXPECT_EQ(parse_weekday(text.c_str()), 5);
    EXPECT_EQ(text, before);
    std::string other = "xyz" + std::string(length - 3, 'a');
    EXPECT_EQ(parse_weekday(other.c_str()), -1);
  }
}

// The last two rows hold the characters right beside the letter ranges, where a comparison off by
// one would show.
TEST(UpcaseInPlace, ChangesOnlyAsciiLowerCaseLetters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"This Is A Test", "THIS IS A TEST"},
      {"wed 12:00", "WED 12:00"},
      {"", ""},
      {"`az{", "`AZ{"},
      {"@AZ[", "@AZ["},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE("text \"" + row.first + "\"");
    std::string text = row.first;
    upcase_in_place(&text[0]);
    EXPECT_EQ(text, row.second);
  }
}

TEST(UpcaseInPlace, LeavesEveryByteFrom128UpUnchanged) {
  std::string text;
  for (int byte = 128; byte <= 255; ++byte) text.push_back(static_cast<char>(byte));
  const std::string before = text;
  upcase_in_place(&text[0]);
  EXPECT_EQ(text, before);
}

TEST(UpcaseInPlace, ConvertsTextsLongerThanItsWorkingBuffer) {
  // Lengths around 80 and 160 would show a character lost or left unconverted where one piece
  // meets the next.
  for (size_t length : {79u, 80u, 81u, 159u, 160u, 100000u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    std::string text(length, 'q');
    upcase_in_place(&text[0]);
    EXPECT_EQ(text, std::string(length, 'Q'));
  }
}

// Values wrap modulo 2^32 and are then read as signed: 4294967295 gives -1. Leading ASCII white
// space is skipped, but not 0xa0 or 0x85, which some locales count as blanks, and a blank after
// the sign ends the number.
TEST(ParsePlainNumber, ReadsSignDigitsAndWrapsIn32Bits) {
  const std::vector<TextToNumber> cases = {
      {"30", 30},
      {"+30", 30},
      {"-30", -30},
      {"30abc", 30},
      {" 30", 30},
      {"\t\n\v\f\r 30", 30},
      {"abc", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"-0", 0},
      {"--5", 0},
      {"+-5", 0},
      {"- 5", 0},
      {"\xa0"
       "30",
       0},
      {"\x85"
       "30",
       0},
      {"3\xb2", 3},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},
      {"4294967295", -1},
      {"4294967296", 0},
      {"4294967297", 1},
      {"-4294967297", -1},
      {"99999999999999999999", static_cast<int32_t>(1661992959u)},
      {"0000000000000000000000042", 42},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE("text \"" + row.text + "\"");
    EXPECT_EQ(parse_plain_number(row.text.c_str()), row.expected);
  }
}

}  // namespace
