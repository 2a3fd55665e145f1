// kesp's own texts, byte for byte, as the tests expect them on standard
// output. Line ends are "\n"; through a terminal they arrive as
// "\r\n" (see with_crlf).
#pragma once

#include <string>

namespace kesp_texts {

// KESP_EXPECTED_BANNER comes from tests/support/banner.txt, the one copy
// that the shell checks of the packages read as well.
inline const std::string kBannerLine = KESP_EXPECTED_BANNER;

// What every run that gets that far ends with.
inline const std::string kBanner = "\n" + kBannerLine + "\n";

inline const std::string kUsageText =
    kBanner +
    "\n"
    "Usage: KESP [-]hours:minutes:seconds | seconds  [day] "
    "[\"string\"]\n"
    "\n"
    "    KESP 10:00:00 will hold for 10 hours\n"
    "    KESP 00:10:00 will hold for 10 minutes\n"
    "    KESP 00:00:10 will hold for 10 seconds\n"
    "    No colon: seconds assumed\n"
    "    Prepending a minus to time will run it in small mode\n"
    "    Optional string will be printed on countdown screen\n"
    "    Optional string must be in quotes\n"
    "\n"
    "KESP 00:10:10 SAT\n"
    "    Will hold for 10 minutes and 10 seconds on a Saturday only\n"
    "KESP 300 wed \"This Is A Test\"\n"
    "    Will hold for 5 minutes on a Wednesday only\n"
    "    and print This Is A Test above the countdown\n";

inline const std::string kNotToday = "Not today\n";

inline const std::string kQuestionLine1 = "Kesp has run today already.  Run again?";
inline const std::string kQuestionLine2 = "    Press 'y' for yes, 'n' for no";
inline const std::string kQuestionLine3 = " (Defaults to 'no' in five seconds)";
inline const std::string kQuestion =
    kQuestionLine1 + "\n" + kQuestionLine2 + "\n" + kQuestionLine3 + "\n";

inline const std::string kWriteFailure = "error writing log file\n";

// One second of the one-line countdown: no line end, a carriage return.
inline std::string small_line(const std::string& time_text, const std::string& caption) {
  return "Holding for " + time_text + " " + caption + "\r";
}

// One second of the full-screen countdown as plain text (a redirected
// standard output gets no cursor moves).
inline std::string full_screen_lines(const std::string& time_text, const std::string& caption) {
  return caption + "\n" + time_text + "\n";
}

}  // namespace kesp_texts

namespace kesp_e2e {
using namespace kesp_texts;
}  // namespace kesp_e2e
