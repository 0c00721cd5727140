// What the device primitives and the subsystems above them reach the scanner with: the
// controller's commands (and through them the USB transport), the scanner context they read
// and update, and the host services a step needs (its waits, its buffers, the register
// overrides). The driver object owns every piece and hands out this bundle.
#pragma once

#include "model/scanner_context.h"
#include "platform/clock.h"
#include "platform/settings_store.h"
#include "platform/work_buffer.h"
#include "transport/controller_commands.h"
#include "transport/usb_transport.h"

namespace s120 {

struct DeviceLink {
    ControllerCommands& commands;
    ScannerContext& context;
    Clock& clock;
    MemoryService& memory;
    SettingsStore& settings;

    UsbTransport& usb() const { return commands.usb(); }
};

}  // namespace s120
