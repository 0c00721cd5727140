// The fixed capability records that a caller asks for, and the reported model names.
#pragma once

#include <cstdint>

#include <s120/s120.h>

namespace s120 {

inline constexpr char kDriverVersion[] = "1.27";
inline constexpr uint16_t kMaxWidth300 = 2552;   // widest window, 1/300 inch
inline constexpr uint16_t kMaxLength300 = 3510;  // longest window, 1/300 inch

// Model name for a ModelIndex; any index outside 1..8 names the base model.
const char* ModelName(uint8_t modelIndex);

// Clear the record, then write the constants.
void FillScannerAbility(AbilityInfo& info, uint8_t modelIndex);
void FillScannerAbilityEx(AbilityInfoEx& info, uint8_t modelIndex);

}  // namespace s120
