// Text of the driver's fixed-width character fields (AbilityInfo's model name and version, …),
// which need not hold a terminator.
#pragma once

#include <cstring>
#include <string>

namespace s120client {

inline std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace s120client
