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

}  // namespace s120tool
