// The per-machine settings store in the shape of a registry key with named text values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace s120 {

class SettingsKey {
  public:
    virtual ~SettingsKey() = default;
    // Number of values and the length in bytes of the longest value's data.
    virtual bool QueryInfo(uint32_t& valueCount, uint32_t& maxDataLength) = 0;
    // Value `index` (0-based, in the store's order): its name and data, the data cut to
    // `dataCapacity` bytes. False when there is no such value or it cannot be read.
    virtual bool EnumValue(uint32_t index, std::string& name, std::vector<char>& data,
                           uint32_t dataCapacity) = 0;
};

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    // Opens a subkey of the machine's root for reading; null when it does not exist.
    virtual std::unique_ptr<SettingsKey> OpenKey(std::string_view subkey) = 0;
};

}  // namespace s120
