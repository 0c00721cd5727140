/*
 * Finds a value by enumerating its key's values, then reads its text as a decimal number.
 * ReadRegModifyNumber joins the two steps, and RegModifyEnabled uses it for the switch. A key that
 * does not open, a failed query and a failed enumeration all look like an absent value to the
 * callers.
 */
#include "model/registry_settings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace s120 {

namespace {

constexpr uint32_t kValueNameCapacity = 260;

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool ReadRegistryString(SettingsStore& store, std::string_view subkey, std::string_view valueName,
                        char* buffer) {
    buffer[0] = 0;
    std::unique_ptr<SettingsKey> key = store.OpenKey(subkey);
    if (!key)
        return false;

    uint32_t valueCount = 0;
    uint32_t maxDataLength = 0;
    if (!key->QueryInfo(valueCount, maxDataLength) || valueCount == 0)
        return false;

    std::string name;
    std::vector<char> data;
    for (uint32_t index = 0; index < valueCount; ++index) {
        name.clear();
        data.clear();
        // One failed read ends the search, so a matching value at a later index is not found.
        if (!key->EnumValue(index, name, data, maxDataLength)) {
            buffer[0] = 0;
            buffer[1] = 0;
            return false;
        }
        // Names are compared after the cut to 259 characters, so a requested name longer than that
        // never matches.
        if (name.size() > kValueNameCapacity - 1)
            name.resize(kValueNameCapacity - 1);
        if (!SameNameIgnoringCase(name, valueName))
            continue;

        // Text up to its first NUL, at most 1023 characters.
        size_t length = std::find(data.begin(), data.end(), '\0') - data.begin();
        // Leaves room for the terminator. Data without a NUL counts in full, since the search then
        // stops at its end.
        length = std::min(length, kRegistryBufferBytes - 1);
        if (length > 0)  // empty data may have no storage at all
            std::memcpy(buffer, data.data(), length);
        buffer[length] = 0;
        return true;
    }
    return false;
}

int32_t RegistryNumber(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // Unsigned arithmetic gives the wrap without signed overflow: "4294967295" becomes -1, and
    // "4294967297" becomes 1.
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

bool RegModifyEnabled(SettingsStore& store) {
    std::optional<int32_t> work = ReadRegModifyNumber(store, "Work");
    return work.has_value() && *work != 0;
}

std::optional<int32_t> ReadRegModifyNumber(SettingsStore& store, std::string_view name) {
    char buffer[kRegistryBufferBytes];
    if (!ReadRegistryString(store, kRegModifyKey, name, buffer))
        return std::nullopt;
    return RegistryNumber(buffer);
}

}  // namespace s120
