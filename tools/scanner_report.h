// The reports of --info, -A and -V.
#pragma once

#include <s120/s120.h>

#include <cstdio>
#include <string>

#include "options.h"
#include "scan_plan.h"

namespace s120tool {

void PrintInfo(const AbilityInfo& ability, const AbilityInfoEx& abilityEx, std::FILE* out);
// scanimage -A: the scanner's options with their ranges, and the values this run would use.
void PrintAllOptions(const std::string& device, const AbilityInfo& ability,
                     const ToolOptions& options, const s120client::ScanPlan& plan, std::FILE* out);
// -v: one line on the scan, "scanning 1275 x 1753 pixels, Color, 8 bits, 150 dpi, area 0.00,0.00
// 216.07 x 297.18mm; tone: brightness 10".
std::string ScanSummary(const ToolOptions& options, const s120client::ScanPlan& plan);
// "brightness 10, contrast 0, gamma 1.00", "the curves of FILE", "threshold 128" for line art.
std::string ToneText(const ToolOptions& options);

}  // namespace s120tool
