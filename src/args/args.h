// Turning command-line texts into numbers. None of these functions prints,
// keeps state or reports an error: every text yields a number and the run
// sequence decides what the number means. Character classes are plain ASCII
// and never depend on a locale.
#pragma once

#include <stdint.h>

// Working storage of parse_weekday: its copy of the text keeps at most the
// first kWeekdayCopyChars characters.
constexpr int kWeekdayCopyChars = 99;

// upcase_in_place works through a buffer of this many bytes, so a text is
// converted in runs of at most kUpcaseWorkSize - 1 characters.
constexpr int kUpcaseWorkSize = 80;

// The longest duration parse_duration can give: 999 hours, 999 minutes and
// 999 seconds.
constexpr int32_t kLongestParsedDuration = 999 * 3600 + 999 * 60 + 999;

// Seconds written as fields separated by colons: hours, minutes, seconds.
// A field has at most three digits; any single character that is not a digit
// ends a field and is consumed as its separator. Accepts a text of any length.
// Gives 0 to kLongestParsedDuration.
int32_t parse_duration(const char* text);

// 0 (Sunday) to 6 (Saturday) when the first three characters spell a weekday
// name in any letter case, otherwise -1. The caller's text is never changed.
int parse_weekday(const char* text);

// Replaces a to z by A to Z; every other byte, 128 to 255 included, stays.
// Texts of any length are converted, in runs that fit the working buffer.
void upcase_in_place(char* text);

// A plain decimal number as a C library would read it without a locale:
// leading blank, tab, line feed, vertical tab, form feed or carriage return
// skipped, one optional sign, then digits in 32-bit arithmetic that wraps.
// A text without digits gives 0.
int32_t parse_plain_number(const char* text);
