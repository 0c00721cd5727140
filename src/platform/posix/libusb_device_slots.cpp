/*
 * Keeps a table of slots whose positions serve as device indices. Update empties the slots of
 * departed devices, then places newcomers through FreeSlotFor, and reports both groups by key. The
 * table never shrinks, and a device keeps its index while it stays listed.
 */
#include "platform/posix/libusb_device_slots.h"

#include <algorithm>

namespace s120 {

LibusbDeviceSlots::Changes LibusbDeviceSlots::Update(std::span<const ListedDevice> listed) {
    Changes changes;
    auto isListed = [&](uintptr_t key) {
        return std::any_of(listed.begin(), listed.end(),
                           [&](const ListedDevice& device) { return device.key == key; });
    };
    // Departures come first, so that a device replugged under a new key between two updates can
    // get its old slot back in one call. Only the key is cleared; the IDs stay for FreeSlotFor to
    // match.
    for (Slot& slot : slots_) {
        if (slot.key && !isListed(*slot.key)) {
            changes.left.push_back(*slot.key);
            slot.key.reset();
        }
    }
    for (const ListedDevice& device : listed) {
        bool placed = std::any_of(slots_.begin(), slots_.end(),
                                  [&](const Slot& slot) { return slot.key == device.key; });
        if (placed)
            continue;
        std::optional<size_t> index = FreeSlotFor(device);
        if (!index)
            continue;
        // An index one past the end stands for a new slot, so the table grows one slot at a time,
        // up to kMaxSlots.
        if (*index == slots_.size())
            slots_.emplace_back();
        slots_[*index] = Slot{device.key, device.vendorId, device.productId};
        changes.entered.push_back(device.key);
    }
    return changes;
}

std::optional<size_t> LibusbDeviceSlots::FreeSlotFor(const ListedDevice& device) const {
    // First the slot this kind of device held before, then a slot never used, then any.
    for (size_t i = 0; i < slots_.size(); ++i) {
        const Slot& slot = slots_[i];
        if (!slot.key && slot.vendorId == device.vendorId && slot.productId == device.productId) {
            return i;
        }
    }
    if (slots_.size() < kMaxSlots)
        return slots_.size();
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].key)
            return i;
    }
    return std::nullopt;
}

std::optional<uintptr_t> LibusbDeviceSlots::At(size_t index) const {
    if (index >= slots_.size())
        return std::nullopt;
    return slots_[index].key;
}

std::vector<uintptr_t> LibusbDeviceSlots::Occupants() const {
    std::vector<uintptr_t> keys;
    for (const Slot& slot : slots_) {
        if (slot.key)
            keys.push_back(*slot.key);
    }
    return keys;
}

}  // namespace s120
