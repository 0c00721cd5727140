// The RegModify settings: register overrides read from the machine's settings store.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/settings_store.h"

namespace s120 {

inline constexpr char kRegModifyKey[] = "SOFTWARE\\Norvane\\Tiverel\\RegModify";
inline constexpr size_t kRegistryBufferBytes = 1024;

// Copies the data of `valueName` (any case) as NUL-terminated text into `buffer`, which holds
// kRegistryBufferBytes. The buffer's first byte is 0 unless the value was found.
bool ReadRegistryString(SettingsStore& store, std::string_view subkey, std::string_view valueName,
                        char* buffer);

// Decimal text to a 32-bit number: leading blanks, one sign, digits up to the first
// non-digit; no digits gives 0. Wraps modulo 2^32 instead of overflowing.
int32_t RegistryNumber(const char* text);

// True when the "Work" switch of RegModify exists and converts to a non-zero number.
bool RegModifyEnabled(SettingsStore& store);

// The number held by a RegModify value; nullopt when the value is absent.
std::optional<int32_t> ReadRegModifyNumber(SettingsStore& store, std::string_view name);

}  // namespace s120
