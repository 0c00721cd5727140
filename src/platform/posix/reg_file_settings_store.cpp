/*
 * Answers key lookups from a registry export file or from a fixed text. OpenKey takes the current
 * key list from CurrentKeys and searches it without the lock. CurrentKeys, under the mutex,
 * compares the file's identity with the cached one and parses again only when they differ. A
 * parsed list is never altered: a reload puts a new one in its place, and a key already handed out
 * shares ownership of the list it came from, so it keeps its old values.
 */
#include "platform/posix/reg_file_settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace s120::posix {

namespace {

// Closes the descriptor on every way out of the scope; a negative number from a failed open is
// left alone. Copying is barred because two owners would close the same number twice.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The whole file, read through `fd`; nullopt when a read fails or it grows beyond the cap.
std::optional<std::string> ReadAll(int fd) {
    std::string bytes;
    char chunk[8192];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0)
            return bytes;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        bytes.append(chunk, static_cast<size_t>(got));
        // The size seen by fstat is only a snapshot, and the file may grow while it is read, so
        // the cap is checked again after each chunk.
        if (bytes.size() > static_cast<size_t>(kMaxSettingsFileBytes))
            return std::nullopt;
    }
}

class RegFileKey final : public SettingsKey {
  public:
    RegFileKey(std::shared_ptr<const std::vector<RegKey>> keys, const RegKey* key)
        : keys_(std::move(keys)), key_(key) {}

    bool QueryInfo(uint32_t& valueCount, uint32_t& maxDataLength) override {
        valueCount = key_ ? static_cast<uint32_t>(key_->values.size()) : 0;
        maxDataLength = 0;
        if (key_) {
            for (const RegValue& value : key_->values) {
                maxDataLength = std::max(maxDataLength, static_cast<uint32_t>(value.data.size()));
            }
        }
        return true;
    }

    bool EnumValue(uint32_t index, std::string& name, std::vector<char>& data,
                   uint32_t dataCapacity) override {
        if (!key_ || index >= key_->values.size())
            return false;
        const RegValue& value = key_->values[index];
        name = value.name;
        size_t length = std::min<size_t>(value.data.size(), dataCapacity);
        data.assign(value.data.begin(), value.data.begin() + static_cast<ptrdiff_t>(length));
        return true;
    }

  private:
    std::shared_ptr<const std::vector<RegKey>> keys_;  // keeps key_ alive
    const RegKey* key_;                                // null: a key with subkeys only
};

}  // namespace

RegFileSettingsStore::RegFileSettingsStore(std::string path) : path_(std::move(path)) {}

RegFileSettingsStore RegFileSettingsStore::FromText(std::string text) {
    RegFileSettingsStore store;
    store.keys_ = std::make_shared<const std::vector<RegKey>>(ParseRegFile(text));
    store.parses_ = 1;
    return store;
}

// A mutex cannot be moved, so the new store starts with its own. The other store's mutex is not
// taken here: no other thread may be using that store during the move.
RegFileSettingsStore::RegFileSettingsStore(RegFileSettingsStore&& other) noexcept
    : path_(std::move(other.path_)),
      keys_(std::move(other.keys_)),
      identity_(other.identity_),
      parses_(other.parses_) {}

uint64_t RegFileSettingsStore::parseCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return parses_;
}

RegFileSettingsStore::Keys RegFileSettingsStore::CurrentKeys() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!path_)
        return keys_;

    // The checks below use this descriptor, not the path, so the file that is checked is the file
    // that is read even if the path is replaced meanwhile.
    Descriptor fd(open(path_->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kMaxSettingsFileBytes) {
        keys_.reset();
        identity_.reset();
        return nullptr;
    }
    // Taken before the read: a write during the read that changes size or times no longer matches
    // this identity, so the next call parses again.
    const FileIdentity identity{status.st_dev, status.st_ino, status.st_size,
                                Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim)};
    if (identity_ && *identity_ == identity)
        return keys_;

    std::optional<std::string> bytes = ReadAll(fd.get());
    // The cache is emptied before the result is checked, so a failed read leaves no identity
    // behind and the next call tries again.
    keys_.reset();
    identity_.reset();
    if (!bytes)
        return nullptr;
    keys_ = std::make_shared<const std::vector<RegKey>>(ParseRegFile(*bytes));
    identity_ = identity;
    ++parses_;
    return keys_;
}

std::unique_ptr<SettingsKey> RegFileSettingsStore::OpenKey(std::string_view subkey) {
    Keys keys = CurrentKeys();
    if (!keys)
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
    for (const RegKey& key : *keys) {
        if (SameKeyPath(key.path, wanted))
            return std::make_unique<RegFileKey>(keys, &key);
        // With "HKEY_LOCAL_MACHINE\A" wanted (20 characters), "HKEY_LOCAL_MACHINE\A\B" has a
        // backslash at index 20 and counts, while "HKEY_LOCAL_MACHINE\AB" does not. The search
        // goes on after a hit, since the key's own section may come later and its values take
        // precedence.
        if (key.path.size() > wanted.size() && key.path[wanted.size()] == '\\' &&
            SameKeyPath(std::string_view(key.path).substr(0, wanted.size()), wanted)) {
            hasSubkeys = true;
        }
    }
    if (hasSubkeys)
        return std::make_unique<RegFileKey>(keys, nullptr);
    return nullptr;
}

}  // namespace s120::posix
