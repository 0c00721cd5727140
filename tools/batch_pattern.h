// File names of batch pages: a pattern with at most one %d conversion (flags 0 and a width
// allowed, as in out%03d.tif) and %% for a literal percent sign. The pattern is expanded here,
// never handed to printf.
#pragma once

#include <string>

namespace s120tool {

// Throws UsageError when the pattern has another conversion or more than one %d.
void CheckBatchPattern(const std::string& pattern);
// Whether the pattern numbers its pages.
bool PatternHasNumber(const std::string& pattern);
// The file name of page `number`.
std::string ExpandBatchPattern(const std::string& pattern, int number);

}  // namespace s120tool
