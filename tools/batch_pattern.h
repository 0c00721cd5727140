// File names of batch pages: a pattern with at most one %d conversion, the page number (flags 0
// and a width allowed, as in out%03d.tif), strftime's conversions of the date and time (%Y %m
// %e %H %M %S %F %T %j %a %b …; %d is the page number, as in scanimage, so the day of the month
// is %e or part of %F; %s is refused, as a printf habit that would name every page alike), and
// %% for a literal percent sign. The pattern is expanded here, never
// handed to printf; conversions whose text could hold a slash or a line break (%D %x %c %n %t)
// are refused, so a date never makes a directory.
#pragma once

#include <ctime>
#include <string>

namespace s120tool {

// Throws UsageError when the pattern has another conversion or more than one %d.
void CheckBatchPattern(const std::string& pattern);
// Whether the pattern numbers its pages.
bool PatternHasNumber(const std::string& pattern);
// The file name of page `number`, with the date and time fields at `time` (local time).
std::string ExpandBatchPattern(const std::string& pattern, int number, const std::tm& time);
// The same at the present time.
std::string ExpandBatchPattern(const std::string& pattern, int number);

}  // namespace s120tool
