// A settings store held in memory: keys with (name, text) values in insertion order.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/settings_store.h"

namespace s120::test {

class MemorySettingsStore : public SettingsStore {
  public:
    using Values = std::vector<std::pair<std::string, std::string>>;

    // Adds or replaces a value of the RegModify key (or of `subkey`).
    void Set(const std::string& name, const std::string& data,
             const std::string& subkey = "SOFTWARE\\Norvane\\Tiverel\\RegModify");
    void Clear() { keys_.clear(); }
    // Makes every enumeration of `subkey` fail from value `index` on.
    void FailEnumerationAt(uint32_t index) { failAt_ = index; }

    std::unique_ptr<SettingsKey> OpenKey(std::string_view subkey) override;

  private:
    std::map<std::string, Values> keys_;  // by lower-cased path
    uint32_t failAt_ = UINT32_MAX;
};

}  // namespace s120::test
