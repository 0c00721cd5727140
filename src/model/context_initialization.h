// The two steps that InitializeDriver runs to build the context.
#pragma once

#include "model/scanner_context.h"
#include "platform/settings_store.h"

namespace s120 {

// Defaults of the register shadow, with the RegModify overrides applied; resets the device,
// transfer, geometry and calibration state (the shading tables are released).
void InitializeContext(ScannerContext& context, SettingsStore& store);

// The scan register list templates, built from the register shadow.
void InitializeRegisterLists(ScannerContext& context);

// The register shadow's defaults.
RegisterShadow DefaultRegisterShadow();

// The shadow with the RegModify overrides of InitializeContext applied.
void ApplyShadowOverrides(RegisterShadow& shadow, SettingsStore& store);

}  // namespace s120
