// The settings store kept in a registry export file: the machine's root is
// HKEY_LOCAL_MACHINE, and each [HKEY_LOCAL_MACHINE\...] section is a key.
#pragma once

#include <optional>
#include <string>

#include "platform/settings_store.h"

namespace s120::posix {

inline constexpr char kDefaultSettingsPath[] = "/etc/s120/settings.reg";

class RegFileSettingsStore final : public SettingsStore {
  public:
    // Reads the file at every OpenKey, as the registry is read afresh; a missing or unreadable
    // file has no keys.
    explicit RegFileSettingsStore(std::string path);
    // A store over a fixed text in the file's format.
    static RegFileSettingsStore FromText(std::string text);

    // A key exists when a section names it or a key below it.
    std::unique_ptr<SettingsKey> OpenKey(std::string_view subkey) override;

  private:
    RegFileSettingsStore() = default;

    std::optional<std::string> path_;
    std::string text_;
};

}  // namespace s120::posix
