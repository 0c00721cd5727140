// The power-on register image of the three banks, and the RegModify overrides sent after it.
#pragma once

#include "model/register_list.h"
#include "model/scanner_context.h"
#include "platform/settings_store.h"
#include "transport/controller_commands.h"

namespace s120 {

struct PowerOnImage {
    RegisterList bank0;  // 61 pairs
    RegisterList bank1;  // 46 pairs
    RegisterList bank2;  // 8 pairs
};

PowerOnImage BuildPowerOnImage(const RegisterShadow& shadow, uint8_t register90);

struct RegisterOverrides {
    RegisterList bank0;
    RegisterList bank1;
};

// The overrides of the RegModify settings; both lists empty when the "Work" switch is off.
RegisterOverrides BuildPowerOnOverrides(SettingsStore& store);

// Writes the three banks, then the overrides; the registry is read even after a failed
// transfer, but nothing more is sent.
TransportResult WriteDefaultRegisters(ControllerCommands& commands, const ScannerContext& context,
                                      SettingsStore& store);

}  // namespace s120
