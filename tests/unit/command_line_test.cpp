#include "app/command_line.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& line, size_t storage_size = kCommandLineStorage,
                               int argv_size = kMaxArguments + 1) {
  std::vector<char> storage(storage_size);
  std::vector<const char*> argv(static_cast<size_t>(argv_size));
  const int count =
      split_command_line(line.c_str(), storage.data(), storage.size(), argv.data(), argv_size);
  EXPECT_GE(count, 0);
  EXPECT_LT(count, argv_size);
  std::vector<std::string> args;
  if (count < 0 || count >= argv_size) return args;
  EXPECT_EQ(argv[static_cast<size_t>(count)], nullptr);
  for (int i = 0; i < count; ++i) args.push_back(argv[static_cast<size_t>(i)]);
  return args;
}

using Args = std::vector<std::string>;

TEST(CommandLineTest, SplitsAtBlanksAndTabsAndGroupsQuotedStretches) {
  struct Row {
    const char* name;
    std::string line;
    Args expected;
  };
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
      {"bytes above 127 are kept", "kesp \xe9t\xe9", {"kesp", "\xe9t\xe9"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(split(row.line), row.expected);
  }
}

TEST(CommandLineTest, KeepsWithinItsLimitsAndStopsCleanly) {
  std::string many = "kesp";
  for (int i = 1; i <= 100; ++i) many += " a" + std::to_string(i);
  const std::string longest = "kesp " + std::string(kCommandLineStorage - 1 - 5, 'x');
  struct Row {
    const char* name;
    std::string line;
    size_t storage_size;
    int argv_size;
    Args expected;
  };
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
  ASSERT_EQ(kept.size(), static_cast<size_t>(kMaxArguments));
  EXPECT_EQ(kept[kMaxArguments - 1], "a" + std::to_string(kMaxArguments - 1));
}

TEST(CommandLineTest, NeverWritesBeyondItsBuffers) {
  const std::string huge =
      "kesp 5 \"" + std::string(100 * 1024, 'c') + "\" " + std::string(100 * 1024, 'd');
  for (const size_t storage_size :
       {size_t{0}, size_t{1}, size_t{7}, size_t{100}, kCommandLineStorage}) {
    for (const int argv_size : {0, 1, 2, 3, kMaxArguments + 1}) {
      SCOPED_TRACE("storage " + std::to_string(storage_size) + ", vector " +
                   std::to_string(argv_size));
      constexpr size_t kGuard = 64;
      std::vector<char> storage(storage_size + kGuard, '#');
      std::vector<const char*> argv(static_cast<size_t>(argv_size) + kGuard, "guard");
      const int count =
          split_command_line(huge.c_str(), storage.data(), storage_size, argv.data(), argv_size);
      for (size_t i = storage_size; i < storage.size(); ++i) ASSERT_EQ(storage[i], '#') << i;
      for (size_t i = static_cast<size_t>(argv_size); i < argv.size(); ++i) {
        ASSERT_STREQ(argv[i], "guard") << i;
      }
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
        ASSERT_LT(arg + strlen(arg), storage.data() + storage_size);
      }
    }
  }
}

}  // namespace
