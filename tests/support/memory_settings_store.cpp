/*
 * Keeps settings in a map from lower-cased key path to a list of values, and serves them through
 * the key interface that the code under test reads. An opened key works on its own copy of the
 * values, so later changes to the store do not reach it.
 */
#include "support/memory_settings_store.h"

#include <algorithm>
#include <cctype>

namespace s120::test {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

class MemoryKey : public SettingsKey {
  public:
    MemoryKey(MemorySettingsStore::Values values, uint32_t failAt)
        : values_(std::move(values)), failAt_(failAt) {}

    bool QueryInfo(uint32_t& valueCount, uint32_t& maxDataLength) override {
        valueCount = static_cast<uint32_t>(values_.size());
        maxDataLength = 0;
        for (const auto& [name, data] : values_) {
            // Adds one for the terminator that `EnumValue` appends, so a buffer of this size holds
            // the longest value whole.
            maxDataLength =
                std::max<uint32_t>(maxDataLength, static_cast<uint32_t>(data.size() + 1));
        }
        return true;
    }

    bool EnumValue(uint32_t index, std::string& name, std::vector<char>& data,
                   uint32_t dataCapacity) override {
        // A failure index of 2 still serves values 0 and 1, while `QueryInfo` goes on counting
        // them all.
        if (index >= values_.size() || index >= failAt_)
            return false;
        name = values_[index].first;
        const std::string& text = values_[index].second;
        data.assign(text.begin(), text.end());
        data.push_back('\0');
        // Cutting to the capacity can drop the terminator, and the call still succeeds.
        if (data.size() > dataCapacity)
            data.resize(dataCapacity);
        return true;
    }

  private:
    MemorySettingsStore::Values values_;
    uint32_t failAt_;
};

}  // namespace

void MemorySettingsStore::Set(const std::string& name, const std::string& data,
                              const std::string& subkey) {
    // Creates the key if it is new. Key paths ignore case, but value names must match exactly.
    Values& values = keys_[Lower(subkey)];
    for (auto& [existing, text] : values) {
        if (existing == name) {
            text = data;
            return;
        }
    }
    values.emplace_back(name, data);
}

std::unique_ptr<SettingsKey> MemorySettingsStore::OpenKey(std::string_view subkey) {
    auto it = keys_.find(Lower(subkey));
    if (it == keys_.end())
        return nullptr;
    return std::make_unique<MemoryKey>(it->second, failAt_);
}

}  // namespace s120::test
