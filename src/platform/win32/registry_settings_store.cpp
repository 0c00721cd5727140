/*
 * Opens registry keys below a fixed root and reads their values by index. OpenKey joins prefix and
 * subkey and hands the opened handle to a RegistryKey, which closes it when destroyed. QueryInfo
 * gives the value count and the longest data length, which can serve as index limit and capacity
 * for EnumValue.
 */
#include "platform/win32/registry_settings_store.h"

namespace s120::win32 {

namespace {

// Value names longer than this do not fit the name area and fail their enumeration step.
constexpr DWORD kValueNameChars = 260;

class RegistryKey final : public SettingsKey {
  public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey() override { RegCloseKey(key_); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool QueryInfo(uint32_t& valueCount, uint32_t& maxDataLength) override {
        DWORD values = 0;
        DWORD longestData = 0;
        if (RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        valueCount = values;
        maxDataLength = longestData;
        return true;
    }

    bool EnumValue(uint32_t index, std::string& name, std::vector<char>& data,
                   uint32_t dataCapacity) override {
        char nameArea[kValueNameChars];
        // Counts the terminating null on the way in but not on the way out, so 260 admits names of
        // up to 259 characters.
        DWORD nameLength = kValueNameChars;
        data.assign(dataCapacity, 0);
        DWORD dataLength = dataCapacity;
        LSTATUS result = RegEnumValueA(
            key_, index, nameArea, &nameLength, nullptr, nullptr,
            dataCapacity ? reinterpret_cast<BYTE*>(data.data()) : nullptr, &dataLength);
        if (result != ERROR_SUCCESS)
            return false;
        name.assign(nameArea, nameLength);
        // With capacity 0 the call gets a null data pointer and can succeed while reporting the
        // stored size, say 12; the clamp then leaves the vector empty.
        data.resize(dataLength < dataCapacity ? dataLength : dataCapacity);
        return true;
    }

  private:
    HKEY key_;
};

}  // namespace

std::unique_ptr<SettingsKey> RegistrySettingsStore::OpenKey(std::string_view subkey) {
    std::string path = prefix_;
    // The separator goes in only between two non-empty parts, so an empty prefix or subkey adds no
    // stray backslash.
    if (!path.empty() && !subkey.empty())
        path += '\\';
    path.append(subkey);
    HKEY key = nullptr;
    if (RegOpenKeyExA(root_, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return nullptr;
    return std::make_unique<RegistryKey>(key);
}

}  // namespace s120::win32
