// The settings store on the Windows registry.
#pragma once

#include <windows.h>

#include <string>

#include "platform/settings_store.h"

namespace s120::win32 {

class RegistrySettingsStore final : public SettingsStore {
  public:
    // Keys are opened below `root`; a non-empty `prefix` ("A\\B") is put in front of every
    // subkey, so that tests can keep several trees of settings side by side.
    explicit RegistrySettingsStore(HKEY root = HKEY_LOCAL_MACHINE, std::string prefix = {})
        : root_(root), prefix_(std::move(prefix)) {}

    std::unique_ptr<SettingsKey> OpenKey(std::string_view subkey) override;

  private:
    HKEY root_;
    std::string prefix_;
};

}  // namespace s120::win32
