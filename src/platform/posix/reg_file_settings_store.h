// The settings store kept in a registry export file: the machine's root is
// HKEY_LOCAL_MACHINE, and each [HKEY_LOCAL_MACHINE\...] section is a key.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/reg_file.h"
#include "platform/settings_store.h"

namespace s120::posix {

inline constexpr char kDefaultSettingsPath[] = "/etc/s120/settings.reg";

// Settings files are a few kilobytes; a larger file is not read at all.
inline constexpr off_t kMaxSettingsFileBytes = 1024 * 1024;

class RegFileSettingsStore final : public SettingsStore {
  public:
    // Looks at the file at every OpenKey, as the registry is read afresh, but reads and parses
    // it again only when it is another file or has changed (device, inode, size, modification
    // and change times). Only a regular file of at most kMaxSettingsFileBytes counts; it is
    // opened without waiting (a FIFO cannot stall the caller) and without following a symbolic
    // link in its last component. A missing or refused file has no keys.
    explicit RegFileSettingsStore(std::string path);
    // A store over a fixed text in the file's format.
    static RegFileSettingsStore FromText(std::string text);

    RegFileSettingsStore(RegFileSettingsStore&& other) noexcept;

    // A key exists when a section names it or a key below it.
    std::unique_ptr<SettingsKey> OpenKey(std::string_view subkey) override;

    // How often the file's text has been parsed; for tests.
    uint64_t parseCount() const;

  private:
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modifiedNs = 0;
        int64_t changedNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    using Keys = std::shared_ptr<const std::vector<RegKey>>;

    RegFileSettingsStore() = default;
    // The parsed file, from the cache when it has not changed; null when there is none.
    Keys CurrentKeys();

    std::optional<std::string> path_;
    mutable std::mutex mutex_;  // guards the cache
    Keys keys_;
    std::optional<FileIdentity> identity_;  // of the file keys_ came from
    uint64_t parses_ = 0;
};

}  // namespace s120::posix
