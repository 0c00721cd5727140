// Everything the driver takes from the operating system, in one bundle.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/settings_store.h"
#include "platform/shared_section.h"
#include "platform/threads.h"
#include "platform/usb.h"
#include "platform/work_buffer.h"

namespace s120 {

// USB identity of the scanner family; the product IDs of the models are offsets from
// the base product ID.
struct UsbIds {
    uint16_t vendorId;
    uint16_t baseProductId;
};

inline constexpr UsbIds kDefaultUsbIds{0x2D5A, 0x7000};

// The services are owned by whoever builds the bundle and outlive the driver.
struct Platform {
    Clock& clock;
    ThreadService& threads;
    SharedSectionService& sharedSection;
    SettingsStore& settings;
    MemoryService& memory;
    UsbBus& usb;
    std::string hostExecutablePath;  // full path of the process's executable
    std::string lockName = kDefaultLockName;
    UsbIds usbIds = kDefaultUsbIds;
};

}  // namespace s120
