/*
 * Tests the two functions that split a command line into arguments, one taking bytes and one
 * taking UTF-16. Both write the arguments one after another into a caller's storage, point argv at
 * them and end argv with a null. The helpers run a split in buffers of chosen sizes and copy the
 * result out, so most tests are tables of a line and its expected arguments. Ordinary lines go
 * through both splits; broken surrogates and cuts between characters concern the wide one. The
 * last test surrounds the buffers with guard values and tries many sizes.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Runs one of the two splits and gives the arguments it stored.
template <typename Unit>
std::vector<std::string> split_with(int (*split_line)(const Unit*, char*, size_t, const char**,
                                                      int),
                                    const std::basic_string<Unit>& line, size_t storage_size,
                                    int argv_size) {
  std::vector<char> storage(storage_size);
  std::vector<const char*> argv(static_cast<size_t>(argv_size));
  // argv_size counts the closing null too, so a vector of 5 holds four arguments at most.
  const int count =
      split_line(line.c_str(), storage.data(), storage.size(), argv.data(), argv_size);
  EXPECT_GE(count, 0);
  EXPECT_LT(count, argv_size);
  std::vector<std::string> args;
  // The EXPECT checks above report a bad count but do not stop, so this return keeps the indexing
  // below in range.
  if (count < 0 || count >= argv_size) return args;
  EXPECT_EQ(argv[static_cast<size_t>(count)], nullptr);
  // The pointers lead into storage, which dies with this call, so each argument is copied into a
  // string of its own.
  for (int i = 0; i < count; ++i) args.push_back(argv[static_cast<size_t>(i)]);
  return args;
}

std::vector<std::string> split(const std::string& line, size_t storage_size = kCommandLineStorage,
                               int argv_size = kMaxArguments + 1) {
  return split_with(split_command_line, line, storage_size, argv_size);
}

// The same split through the wide entry point: the line as Windows hands it
// over, in UTF-16.
std::vector<std::string> split_wide(const std::u16string& line,
                                    size_t storage_size = kWideCommandLineStorage,
                                    int argv_size = kMaxArguments + 1) {
  return split_with(split_wide_command_line, line, storage_size, argv_size);
}

// The test's own UTF-8 to UTF-16, for well-formed text only.
std::u16string utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length, and the mask below strips its length bits. For U+00E9,
    // bytes c3 a9, the length is 2 and c goes from 0x03 to 0x03 << 6 | 0x29 = 0xe9.
    const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1f
                 : length == 3 ? lead & 0x0f
                               : lead & 0x07;
    for (size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    i += length;
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // A character beyond 0xffff becomes two halves of ten bits each. U+1F600 less 0x10000 is
      // 0xf600: the upper bits 0x3d give 0xd83d, the lower bits 0x200 give 0xde00.
      out += static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
    }
  }
  return out;
}

// Whole characters only: every sequence complete and in its shortest form.
bool is_whole_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
    } else {
      // Ends here for a continuation byte with no lead, for 0xc0 and 0xc1, which could start only
      // a two-byte form of an ASCII character, and for 0xf5 and up, which would lie beyond
      // U+10FFFF.
      return false;
    }
    // A sequence cut off by the end of the text must be found before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

using Args = std::vector<std::string>;

// Every row goes through both splits: as bytes, and as the UTF-16 that
// Windows hands over, whose arguments come out as UTF-8.
TEST(CommandLineTest, SplitsAtBlanksAndTabsAndGroupsQuotedStretches) {
  struct Row {
    const char* name;
    std::string line;
    Args expected;
    bool also_wide = true;  // false for bytes that are no UTF-8
  };
  // A quote switches grouping on or off and is not stored, so four quotes in a row make one empty
  // argument. A backslash matters only right before a quote, where the two give a literal quote.
  // In a\\"b c" the first backslash stays, the second takes the quote, no stretch opens and the
  // blank splits; the last quote then opens an empty stretch that adds nothing to c.
  const std::vector<Row> cases = {
      {"the usage example",
       "kesp 300 wed \"This Is A Test\"",
       {"kesp", "300", "wed", "This Is A Test"}},
      {"a quoted program path",
       "\"C:\\Program Files\\kesp\\kesp.exe\" -0:05:00 WED \"Backup starts\"",
       {"C:\\Program Files\\kesp\\kesp.exe", "-0:05:00", "WED", "Backup starts"}},
      {"runs of blanks and tabs", "  kesp \t 10\t\tx   ", {"kesp", "10", "x"}},
      {"tabs inside quotes stay", "kesp 1 \"a\tb  c\"", {"kesp", "1", "a\tb  c"}},
      {"the empty line", "", {}},
      {"only blanks and tabs", " \t \t", {}},
      {"empty quotes are an empty argument", "kesp \"\" x", {"kesp", "", "x"}},
      {"empty quotes at the end", "kesp 5 \"\"", {"kesp", "5", ""}},
      {"two pairs of empty quotes", "kesp \"\"\"\"", {"kesp", ""}},
      {"quotes inside a word", "kesp ab\"c d\"e", {"kesp", "abc de"}},
      {"adjacent quoted stretches", "kesp \"a\"\"b\" \"c\"d", {"kesp", "ab", "cd"}},
      {"backslash before a quote", "kesp say\\\"hi\\\"", {"kesp", "say\"hi\""}},
      {"escaped quotes inside quotes", "kesp \"a \\\"b\\\" c\"", {"kesp", "a \"b\" c"}},
      {"an escaped quote does not group", "kesp \\\"a b\\\"", {"kesp", "\"a", "b\""}},
      // Only the backslash right before the quote is taken with it: the
      // runtime's rule would halve the pair and let the quote open a stretch.
      {"two backslashes before a quote", "kesp a\\\\\"b c\"", {"kesp", "a\\\"b", "c"}},
      {"trailing backslashes", "kesp C:\\dir\\ x\\\\", {"kesp", "C:\\dir\\", "x\\\\"}},
      {"a backslash ends the line", "kesp a\\", {"kesp", "a\\"}},
      {"a backslash before the closing quote escapes it",
       "kesp \"C:\\dir\\\" 5",
       {"kesp", "C:\\dir\" 5"}},
      {"backslashes elsewhere are literal",
       "kesp \\\\server\\share \\n",
       {"kesp", "\\\\server\\share", "\\n"}},
      {"an unterminated quote runs to the end",
       "kesp 5 \"open caption\t ",
       {"kesp", "5", "open caption\t "}},
      {"a lone quote", "kesp \"", {"kesp", ""}},
      {"no wildcard expansion", "kesp *.txt ? [a]", {"kesp", "*.txt", "?", "[a]"}},
      {"nothing else is special",
       "kesp %PATH% ^& 'a b' $HOME",
       {"kesp", "%PATH%", "^&", "'a", "b'", "$HOME"}},
      {"a line feed is no separator", "kesp a\nb", {"kesp", "a\nb"}},
      {"bytes above 127 are kept", "kesp \xe9t\xe9", {"kesp", "\xe9t\xe9"}, false},
      {"Latin, Cyrillic and the euro sign",
       "kesp -3 \"Caf\u00e9 \u041f\u0440\u0438\u0432\u0435\u0442 \u20ac5\"",
       {"kesp", "-3", "Caf\u00e9 \u041f\u0440\u0438\u0432\u0435\u0442 \u20ac5"}},
      {"a character outside the basic plane",
       "kesp 5 \U0001F600x \"a \U0001F4A1\"",
       {"kesp", "5", "\U0001F600x", "a \U0001F4A1"}},
      {"non-ASCII blanks are no separators",
       "kesp a\u00a0b\u3000c \u2003",
       {"kesp", "a\u00a0b\u3000c", "\u2003"}},
      {"quotes and backslashes next to non-ASCII",
       "kesp \u00e9\\\"\u00e8 \"\u00fc \u00fc\"\u00f6",
       {"kesp", "\u00e9\"\u00e8", "\u00fc \u00fc\u00f6"}},
      {"a non-ASCII program path",
       "\"C:\\\u041f\u0440\u043e\u0433\\kesp.exe\" 1",
       {"C:\\\u041f\u0440\u043e\u0433\\kesp.exe", "1"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(split(row.line), row.expected);
    // utf16() needs well-formed text. In the row left out, \xe9 would be taken for the lead of a
    // three-byte character and swallow the two bytes after it.
    if (row.also_wide) {
      SCOPED_TRACE("as UTF-16");
      EXPECT_EQ(split_wide(utf16(row.line)), row.expected);
    }
  }
}

TEST(CommandLineTest, WideLinesWithBrokenSurrogatesGiveReplacementCharacters) {
  // U+FFFD in UTF-8, which stands in the result for each half without a partner.
  const std::string replacement = "\xef\xbf\xbd";
  struct Row {
    const char* name;
    std::u16string line;
    Args expected;
  };
  // A high half pairs only with a low half right after it. Of three high halves and one low, the
  // first two are replaced and the third makes the character. A blank after a lone half still
  // separates. The literal in the first row is in two pieces because the hex escape would
  // otherwise take the b as one more digit.
  const std::vector<Row> cases = {
      {"a lone high surrogate",
       u"kesp a\xd83d"
       u"b",
       {"kesp", "a" + replacement + "b"}},
      {"a lone low surrogate", u"kesp \xde00", {"kesp", replacement}},
      {"a high surrogate before a separator", u"kesp \xd83d \"x\"", {"kesp", replacement, "x"}},
      {"a high surrogate at the end", u"kesp 1 \xd83d", {"kesp", "1", replacement}},
      {"two high surrogates, then a pair",
       u"kesp \xd83d\xd83d\xd83d\xde00",
       {"kesp", replacement + replacement + "\xf0\x9f\x98\x80"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(split_wide(row.line), row.expected);
  }
}

TEST(CommandLineTest, KeepsWithinItsLimitsAndStopsCleanly) {
  std::string many = "kesp";
  for (int i = 1; i <= 100; ++i) many += " a" + std::to_string(i);
  // The line is kCommandLineStorage - 1 characters long. Its blank makes room for the terminator
  // of "kesp", and one byte more ends the second argument, so the storage is filled to its last
  // byte.
  const std::string longest = "kesp " + std::string(kCommandLineStorage - 1 - 5, 'x');
  struct Row {
    const char* name;
    std::string line;
    size_t storage_size;
    int argv_size;
    Args expected;
  };
  // Storage counts a terminator for each argument: "ab cd" needs 3 + 3 = 6 bytes. With 5 bytes,
  // "ab cd ef" keeps "ab" and "c", and the cut ends the split, so "ef" is lost too. With 3 bytes
  // "ab" fills everything and no empty argument follows, while 1 byte still gives one empty
  // argument.
  const std::vector<Row> cases = {
      {"arguments beyond the vector are dropped", many, 64, 5, {"kesp", "a1", "a2", "a3"}},
      {"storage that fits exactly", "ab cd", 6, 8, {"ab", "cd"}},
      {"the last argument is cut", "ab cd ef", 5, 8, {"ab", "c"}},
      {"no room after a whole argument", "ab cd", 3, 8, {"ab"}},
      {"room for a terminator only", "ab cd", 1, 8, {""}},
      {"no storage at all", "ab cd", 0, 8, {}},
      {"a vector with room for the end mark only", "ab cd", 64, 1, {}},
      {"the longest Windows command line fits whole",
       longest,
       kCommandLineStorage,
       kMaxArguments + 1,
       {"kesp", std::string(kCommandLineStorage - 1 - 5, 'x')}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(split(row.line, row.storage_size, row.argv_size), row.expected);
  }
  const Args kept = split(many);
  // An ASSERT, because the next line indexes by this size. "kesp" is argument 0, so the last one
  // kept has the number kMaxArguments - 1.
  ASSERT_EQ(kept.size(), static_cast<size_t>(kMaxArguments));
  EXPECT_EQ(kept[kMaxArguments - 1], "a" + std::to_string(kMaxArguments - 1));
}

// The wide split cuts an argument between characters, never inside one.
TEST(CommandLineTest, WideSplitCutsOnlyBetweenCharacters) {
  std::u16string euros = u"kesp ";
  std::string euros_expected;
  // The euro sign is the worst case for the size of the storage: one UTF-16 unit grows to three
  // bytes, whereas a surrogate pair spends two units on four bytes. The line stops at
  // kWideCommandLineUnits - 1 units.
  while (euros.size() < kWideCommandLineUnits - 1) {
    euros += u'\x20ac';
    euros_expected += "\xe2\x82\xac";
  }
  struct Row {
    const char* name;
    std::u16string line;
    size_t storage_size;
    Args expected;
  };
  // "ab" and its terminator take 3 bytes and the next terminator 1, so a size of 5 leaves one byte
  // for a two-byte character and the argument stays empty. Once a character does not fit the split
  // is over: with 6 bytes the c after the euro sign would have room, but is not taken.
  const std::vector<Row> cases = {
      {"a two-byte character that fits exactly", u"ab \xe9", 6, {"ab", "\xc3\xa9"}},
      {"a two-byte character one byte short", u"ab \xe9", 5, {"ab", ""}},
      {"a three-byte character one byte short", u"ab x\x20ac", 7, {"ab", "x"}},
      {"a three-byte character two bytes short", u"ab x\x20ac", 6, {"ab", "x"}},
      {"a four-byte character one byte short", u"ab \xd83d\xde00", 7, {"ab", ""}},
      {"a four-byte character that fits exactly",
       u"ab \xd83d\xde00",
       8,
       {"ab", "\xf0\x9f\x98\x80"}},
      {"a small character after one that did not fit",
       u"ab \x20ac"
       u"c",
       6,
       {"ab", ""}},
      {"the longest line of three-byte characters fits whole",
       euros,
       kWideCommandLineStorage,
       {"kesp", euros_expected}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(split_wide(row.line, row.storage_size), row.expected);
  }
}

TEST(CommandLineTest, NeverWritesBeyondItsBuffers) {
  std::string huge = "kesp 5 \"" + std::string(100 * 1024, 'c') + "\" ";
  // One round is 1 + 2 + 3 + 4 = 10 bytes of UTF-8, so different storage sizes run out at
  // different places within a character.
  for (int i = 0; i < 20 * 1024; ++i) huge += "d\u00e9\u20ac\U0001F600";
  const std::u16string huge_wide = utf16(huge);
  for (const bool wide : {false, true}) {
    for (const size_t storage_size : {size_t{0}, size_t{1}, size_t{7}, size_t{100},
                                      kCommandLineStorage, kWideCommandLineStorage}) {
      for (const int argv_size : {0, 1, 2, 3, kMaxArguments + 1}) {
        SCOPED_TRACE(std::string(wide ? "wide, " : "bytes, ") + "storage " +
                     std::to_string(storage_size) + ", vector " + std::to_string(argv_size));
        constexpr size_t kGuard = 64;
        // The guards lie behind the sizes that the split is told about, so a write past either
        // limit changes a guard instead of other memory.
        std::vector<char> storage(storage_size + kGuard, '#');
        std::vector<const char*> argv(static_cast<size_t>(argv_size) + kGuard, "guard");
        const int count = wide ? split_wide_command_line(huge_wide.c_str(), storage.data(),
                                                         storage_size, argv.data(), argv_size)
                               : split_command_line(huge.c_str(), storage.data(), storage_size,
                                                    argv.data(), argv_size);
        for (size_t i = storage_size; i < storage.size(); ++i) ASSERT_EQ(storage[i], '#') << i;
        for (size_t i = static_cast<size_t>(argv_size); i < argv.size(); ++i) {
          ASSERT_STREQ(argv[i], "guard") << i;
        }
        // With a vector of no entries not even the closing null may be written, so there is no
        // argv[count] to look at.
        if (argv_size == 0) {
          EXPECT_EQ(count, 0);
          continue;
        }
        ASSERT_GE(count, 0);
        ASSERT_LT(count, argv_size);
        EXPECT_EQ(argv[static_cast<size_t>(count)], nullptr);
        for (int i = 0; i < count; ++i) {
          const char* arg = argv[static_cast<size_t>(i)];
          ASSERT_GE(arg, storage.data());
          // Strictly below the end: the terminator as well has to lie inside the storage.
          ASSERT_LT(arg + strlen(arg), storage.data() + storage_size);
          // The byte split accepts any bytes, so its arguments need not be UTF-8 even when nothing
          // is cut.
          if (wide) {
            EXPECT_TRUE(is_whole_utf8(arg)) << "argument " << i;
          }
        }
      }
    }
  }
}

}  // namespace
