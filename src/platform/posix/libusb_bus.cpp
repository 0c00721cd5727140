/*
 * Hands out USB devices by index on top of libusb. Open lets Refresh match the bus's records to
 * libusb's current list, then turns the index into a key through slots_, the key into an entry,
 * and the entry into a view on its shared connection. A key is the libusb_device pointer as a
 * number, so it identifies a device only while a reference keeps that pointer from being reused;
 * entries_ and dead_ hold those references. Refresh and EntryFor expect mutex_ to be held.
 */
#include "platform/posix/libusb_bus.h"

#include <algorithm>

#include "platform/posix/real_usb_bus.h"

namespace s120 {

LibusbBus::LibusbBus(LibusbBusOptions options)
    : options_(options), context_(std::make_shared<LibusbContext>()) {}

// Views handed out earlier may outlive the bus: each holds its connection, which has its own
// reference on the device and a share in the libusb session.
LibusbBus::~LibusbBus() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : entries_) {
        entry.connection.reset();
        libusb_unref_device(entry.device);
    }
    entries_.clear();
    for (libusb_device* device : dead_)
        libusb_unref_device(device);
    dead_.clear();
}

LibusbBus::Entry* LibusbBus::EntryFor(uintptr_t key) {
    for (Entry& entry : entries_) {
        if (reinterpret_cast<uintptr_t>(entry.device) == key)
            return &entry;
    }
    return nullptr;
}

void LibusbBus::Refresh() {
    // A device whose handle saw it detached has left, whatever libusb lists.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->connection && it->connection->gone()) {
            // The reference moves from the entry to dead_ without a ref or unref. The slot still
            // holds the key here; Update empties it below.
            dead_.push_back(it->device);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(context_->get(), &list);
    if (count < 0)
        return;
    std::vector<libusb_device*> present(list, list + count);
    for (auto it = dead_.begin(); it != dead_.end();) {
        if (std::find(present.begin(), present.end(), *it) == present.end()) {
            libusb_unref_device(*it);
            it = dead_.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<ListedDevice> listed;
    listed.reserve(static_cast<size_t>(count));
    for (ssize_t i = 0; i < count; ++i) {
        // Hiding a dead device from Update makes it count as left, although libusb still lists it.
        if (std::find(dead_.begin(), dead_.end(), list[i]) != dead_.end())
            continue;
        libusb_device_descriptor raw{};
        libusb_get_device_descriptor(list[i], &raw);
        listed.push_back({reinterpret_cast<uintptr_t>(list[i]), raw.idVendor, raw.idProduct});
    }
    LibusbDeviceSlots::Changes changes = slots_.Update(listed);
    for (uintptr_t key : changes.left) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
            return reinterpret_cast<uintptr_t>(entry.device) == key;
        });
        // A device moved to dead_ has lost its entry already, and its reference must not be
        // dropped here as well.
        if (it == entries_.end())
            continue;
        // Transfers still running keep the connection until they return.
        it->connection.reset();
        libusb_unref_device(it->device);
        entries_.erase(it);
    }
    for (uintptr_t key : changes.entered) {
        // The slot's reference keeps the device, and so its key, unique while it is listed.
        libusb_device* device = libusb_ref_device(reinterpret_cast<libusb_device*>(key));
        entries_.push_back({device, nullptr});
    }
    // Drops the list's own references, so the entered devices must have taken theirs before this
    // point.
    libusb_free_device_list(list, 1);
}

std::unique_ptr<UsbDevice> LibusbBus::Open(uint32_t index, OpenError* error) {
    auto fail = [&](OpenError reason) -> std::unique_ptr<UsbDevice> {
        if (error)
            *error = reason;
        return nullptr;
    };
    if (!available())
        return fail(OpenError::NoDevice);

    std::shared_ptr<LibusbConnection> connection;
    {
        // Connect runs after this lock is released, so opening one device does not hold up an Open
        // of another.
        std::lock_guard<std::mutex> lock(mutex_);
        Refresh();
        std::optional<uintptr_t> key = slots_.At(index);
        if (!key)
            return fail(OpenError::NoDevice);
        // When libusb's list cannot be read, Refresh returns early and a slot may still name a
        // device whose entry has gone to dead_; such an index gives NoDevice.
        Entry* entry = EntryFor(*key);
        if (!entry)
            return fail(OpenError::NoDevice);
        if (!entry->connection) {
            entry->connection =
                std::make_shared<LibusbConnection>(context_, entry->device, options_.timeouts);
        }
        connection = entry->connection;
    }
    // A detached device stays dead under its old identity; its replacement arrives as a new
    // device with a fresh handle.
    if (connection->gone())
        return fail(OpenError::NoDevice);

    DeviceDescriptor descriptor{};
    if (connection->ReadDescriptor(descriptor) && descriptor.vendorId == options_.scannerVendorId) {
        OpenError reason = connection->Connect();
        if (reason != OpenError::None)
            return fail(reason);
    }
    if (error)
        *error = OpenError::None;
    return std::make_unique<LibusbDevice>(std::move(connection));
}

}  // namespace s120

std::unique_ptr<s120::UsbBus> MakeRealUsbBus(uint16_t scannerVendorId) {
    s120::LibusbBusOptions options;
    options.scannerVendorId = scannerVendorId;
    return std::make_unique<s120::LibusbBus>(options);
}
