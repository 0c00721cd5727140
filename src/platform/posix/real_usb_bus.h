// The machine's USB bus, as the process reaches it.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/usb.h"

// `scannerVendorId`: devices of this vendor are opened at discovery, so that one this user may
// not open shows as such.
std::unique_ptr<s120::UsbBus> MakeRealUsbBus(
    uint16_t scannerVendorId = s120::kDefaultUsbIds.vendorId);
