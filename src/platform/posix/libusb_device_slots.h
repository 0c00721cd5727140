// Stable candidate indices for the devices that libusb lists. libusb reorders its list when a
// device arrives (new devices go to the front), so its positions cannot serve as device paths
// across a hot-plug: a path found at discovery would then name another device. The slots are
// filled in libusb's order at the first look and keep their devices afterwards; a slot emptied
// by an unplug goes back to a device with the same vendor and product IDs when one arrives, so
// a replugged scanner is found under its old index and an unrelated device never is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace s120 {

struct ListedDevice {
    uintptr_t key;  // identity of the device for as long as it stays attached
    uint16_t vendorId;
    uint16_t productId;
};

class LibusbDeviceSlots {
  public:
    static constexpr size_t kMaxSlots = 127;

    struct Changes {
        std::vector<uintptr_t> left;     // devices no longer present; their slots are empty
        std::vector<uintptr_t> entered;  // devices given a slot by this update
    };

    // Brings the slots up to date with the devices listed now, in the platform's order.
    // Devices that find no slot (all 127 occupied) stay unreachable until one is freed.
    Changes Update(std::span<const ListedDevice> listed);

    // The device in a slot; nullopt for an empty or unused slot.
    std::optional<uintptr_t> At(size_t index) const;

    // Every device that holds a slot.
    std::vector<uintptr_t> Occupants() const;

  private:
    struct Slot {
        std::optional<uintptr_t> key;
        uint16_t vendorId = 0;  // of the device that holds or last held the slot
        uint16_t productId = 0;
    };

    std::optional<size_t> FreeSlotFor(const ListedDevice& device) const;

    std::vector<Slot> slots_;
};

}  // namespace s120
