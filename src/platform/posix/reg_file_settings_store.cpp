#include "platform/posix/reg_file_settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/reg_file.h"

namespace s120::posix {

namespace {

// Far beyond any settings file; anything larger is not read.
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

std::optional<std::string> ReadWholeFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxFileBytes) {
        close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char chunk[8192];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return std::nullopt;
        }
        bytes.append(chunk, static_cast<size_t>(got));
        if (bytes.size() > static_cast<size_t>(kMaxFileBytes)) {
            close(fd);
            return std::nullopt;
        }
    }
    close(fd);
    return bytes;
}

class RegFileKey final : public SettingsKey {
  public:
    explicit RegFileKey(std::vector<RegValue> values) : values_(std::move(values)) {}

    bool QueryInfo(uint32_t& valueCount, uint32_t& maxDataLength) override {
        valueCount = static_cast<uint32_t>(values_.size());
        maxDataLength = 0;
        for (const RegValue& value : values_) {
            maxDataLength = std::max(maxDataLength, static_cast<uint32_t>(value.data.size()));
        }
        return true;
    }

    bool EnumValue(uint32_t index, std::string& name, std::vector<char>& data,
                   uint32_t dataCapacity) override {
        if (index >= values_.size())
            return false;
        const RegValue& value = values_[index];
        name = value.name;
        size_t length = std::min<size_t>(value.data.size(), dataCapacity);
        data.assign(value.data.begin(), value.data.begin() + static_cast<ptrdiff_t>(length));
        return true;
    }

  private:
    std::vector<RegValue> values_;
};

}  // namespace

RegFileSettingsStore::RegFileSettingsStore(std::string path) : path_(std::move(path)) {}

RegFileSettingsStore RegFileSettingsStore::FromText(std::string text) {
    RegFileSettingsStore store;
    store.text_ = std::move(text);
    return store;
}

std::unique_ptr<SettingsKey> RegFileSettingsStore::OpenKey(std::string_view subkey) {
    std::optional<std::string> bytes = path_ ? ReadWholeFile(*path_) : std::optional(text_);
    if (!bytes)
        return nullptr;

    while (!subkey.empty() && subkey.front() == '\\')
        subkey.remove_prefix(1);
    while (!subkey.empty() && subkey.back() == '\\')
        subkey.remove_suffix(1);
    std::string wanted = "HKEY_LOCAL_MACHINE";
    if (!subkey.empty()) {
        wanted += '\\';
        wanted += subkey;
    }

    bool hasSubkeys = false;
    for (RegKey& key : ParseRegFile(*bytes)) {
        if (SameKeyPath(key.path, wanted))
            return std::make_unique<RegFileKey>(std::move(key.values));
        if (key.path.size() > wanted.size() && key.path[wanted.size()] == '\\' &&
            SameKeyPath(std::string_view(key.path).substr(0, wanted.size()), wanted)) {
            hasSubkeys = true;
        }
    }
    if (hasSubkeys)
        return std::make_unique<RegFileKey>(std::vector<RegValue>{});
    return nullptr;
}

}  // namespace s120::posix
