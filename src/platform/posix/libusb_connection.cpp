/*
 * Carries out transfers to one USB device and turns libusb's codes into UsbResult and OpenError. A
 * LibusbDevice obtains a claim on the interface before it transfers, then passes the call to the
 * shared LibusbConnection, which checks the handle through Connect and runs the transfer without
 * holding a lock. connectMutex_ covers opening the handle and counting claims. gone_ only turns
 * from false to true, and from then on new claims are refused.
 */
#include "platform/posix/libusb_connection.h"

#include <algorithm>
#include <climits>

#include "platform/posix/libusb_sync_transfer.h"

namespace s120 {

namespace {

OpenError OpenErrorFor(int error) {
    switch (error) {
        case LIBUSB_ERROR_ACCESS:
            return OpenError::AccessDenied;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return OpenError::NoDevice;
        default:
            return OpenError::Failed;
    }
}

struct Endpoints {
    int interfaceNumber = -1;
    uint8_t bulkIn = 0;
    uint8_t bulkOut = 0;
};

// The first interface (in its first alternate setting) that has a bulk-in and a bulk-out
// endpoint; the scanner has exactly one such interface.
Endpoints FindBulkEndpoints(const libusb_config_descriptor& config) {
    for (uint8_t i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& interface = config.interface[i];
        if (interface.num_altsetting < 1)
            continue;
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        // Starts empty for each interface, so an in endpoint of one is never paired with an out
        // endpoint of another.
        Endpoints found;
        for (uint8_t e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
                continue;
            }
            bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
            uint8_t& slot = in ? found.bulkIn : found.bulkOut;
            // Zero means not found yet, and the first match wins: with bulk endpoints 0x81, 0x02
            // and 0x83, bulkIn becomes 0x81, bulkOut becomes 0x02, and 0x83 is passed over.
            if (slot == 0)
                slot = endpoint.bEndpointAddress;
        }
        if (found.bulkIn != 0 && found.bulkOut != 0) {
            found.interfaceNumber = setting.bInterfaceNumber;
            return found;
        }
    }
    return {};
}

}  // namespace

LibusbConnection::LibusbConnection(std::shared_ptr<LibusbContext> context, libusb_device* device,
                                   LibusbTimeouts timeouts)
    : context_(std::move(context)), device_(libusb_ref_device(device)), timeouts_(timeouts) {
    // The descriptor is copied once, before any open, so ReadDescriptor needs neither a handle nor
    // a lock.
    libusb_device_descriptor raw{};
    if (libusb_get_device_descriptor(device_, &raw) == 0) {
        descriptor_.vendorId = raw.idVendor;
        descriptor_.productId = raw.idProduct;
        descriptor_.release = raw.bcdDevice;
        descriptorRead_ = true;
    }
}

// context_ is released only after this body has run, so the handle closes while its libusb session
// still exists.
LibusbConnection::~LibusbConnection() {
    if (handle_) {
        if (claims_ > 0 && !gone())
            libusb_release_interface(handle_, interfaceNumber_);
        libusb_close(handle_);
    }
    libusb_unref_device(device_);
}

// Works in locals and sets handle_ last, so a failed attempt leaves no half-open state and a later
// call starts again. Transfers call this first: passing through the mutex makes the endpoints that
// the opening thread wrote visible to them.
OpenError LibusbConnection::Connect() {
    std::lock_guard<std::mutex> lock(connectMutex_);
    if (handle_)
        return OpenError::None;
    if (gone())
        return OpenError::NoDevice;

    libusb_device_handle* handle = nullptr;
    int rc = libusb_open(device_, &handle);
    if (rc != 0) {
        // A device that has left is marked, which makes the bus retire its entry at the next
        // Refresh.
        if (rc == LIBUSB_ERROR_NO_DEVICE)
            gone_.store(true, std::memory_order_release);
        return OpenErrorFor(rc);
    }
    libusb_config_descriptor* config = nullptr;
    rc = libusb_get_active_config_descriptor(device_, &config);
    Endpoints endpoints;
    if (rc == 0) {
        endpoints = FindBulkEndpoints(*config);
        libusb_free_config_descriptor(config);
    }
    // Still -1 when the configuration could not be read or no interface has both endpoints. The
    // handle is closed here because handle_ does not own it yet.
    if (endpoints.interfaceNumber < 0) {
        libusb_close(handle);
        return rc == LIBUSB_ERROR_NO_DEVICE ? OpenError::NoDevice : OpenError::Failed;
    }
    interfaceNumber_ = endpoints.interfaceNumber;
    bulkInEndpoint_ = endpoints.bulkIn;
    bulkOutEndpoint_ = endpoints.bulkOut;
    handle_ = handle;
    return OpenError::None;
}

bool LibusbConnection::Claim() {
    std::lock_guard<std::mutex> lock(connectMutex_);
    if (!handle_ || gone())
        return false;
    // Two views on one device take claims_ from 0 to 1 to 2, and only the first step calls libusb.
    // A refused claim leaves the count at 0, so a later transfer asks again.
    if (claims_ == 0) {
        int rc = libusb_claim_interface(handle_, interfaceNumber_);
        if (rc != 0) {
            // Busy: a transfer of another process is under way.
            if (rc == LIBUSB_ERROR_NO_DEVICE)
                gone_.store(true, std::memory_order_release);
            return false;
        }
    }
    ++claims_;
    return true;
}

void LibusbConnection::Unclaim() {
    std::lock_guard<std::mutex> lock(connectMutex_);
    if (claims_ == 0)
        return;
    // From 2 claims the count drops to 1 and then 0, and only the last step releases the
    // interface. For a detached device the count still drops, but libusb is not called.
    if (--claims_ == 0 && !gone())
        libusb_release_interface(handle_, interfaceNumber_);
}

// Needs an open handle, since it may query the device. LIBUSB_ERROR_IO becomes DeviceGone when the
// query answers LIBUSB_ERROR_NO_DEVICE and Failed otherwise; a time-out becomes Failed without a
// query.
UsbResult LibusbConnection::Failure(int error, uint32_t transferred) {
    UsbResult result;
    result.transferred = transferred;
    // A device pulled out during a transfer often ends it with a protocol error rather than
    // as detached; its configuration, which libusb reads from sysfs, tells the two apart.
    if (error == LIBUSB_ERROR_IO || error == LIBUSB_ERROR_OTHER) {
        int configuration = 0;
        if (libusb_get_configuration(handle_, &configuration) == LIBUSB_ERROR_NO_DEVICE)
            error = LIBUSB_ERROR_NO_DEVICE;
    }
    if (error == LIBUSB_ERROR_NO_DEVICE) {
        gone_.store(true, std::memory_order_release);
        result.status = UsbResult::Status::DeviceGone;
    } else {
        result.status = UsbResult::Status::Failed;
    }
    return result;
}

UsbResult LibusbConnection::NotConnected() {
    UsbResult result;
    // Read after Connect has returned, so a detachment that Connect itself discovered is reported
    // as DeviceGone.
    result.status = gone() ? UsbResult::Status::DeviceGone : UsbResult::Status::Failed;
    return result;
}

UsbResult LibusbConnection::Control(const SetupPacket& setup, uint8_t* data) {
    if (Connect() != OpenError::None)
        return NotConnected();
    int rc =
        LibusbControlTransfer(context_->get(), handle_, setup.requestType, setup.request,
                              setup.value, setup.index, data, setup.length, timeouts_.controlMs);
    if (rc < 0)
        return Failure(rc, 0);
    UsbResult result;
    result.transferred = static_cast<uint32_t>(rc);
    // A device may answer a read with fewer bytes (the caller judges that); a write that
    // did not send every byte failed.
    bool in = (setup.requestType & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
    // A read of length 8 that returns 5 bytes gives Ok with transferred 5; a write that moves 5 of
    // 8 gives Failed with transferred 5.
    result.status = in || result.transferred == setup.length ? UsbResult::Status::Ok
                                                             : UsbResult::Status::Failed;
    return result;
}

UsbResult LibusbConnection::BulkIn(uint8_t* data, uint32_t length) {
    if (Connect() != OpenError::None)
        return NotConnected();
    return Bulk(bulkInEndpoint_, data, length);
}

UsbResult LibusbConnection::BulkOut(const uint8_t* data, uint32_t length) {
    if (Connect() != OpenError::None)
        return NotConnected();
    // libusb takes a writable buffer for both directions; an out transfer only reads it.
    return Bulk(bulkOutEndpoint_, const_cast<uint8_t*>(data), length);
}

UsbResult LibusbConnection::Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) {
    int transferred = 0;
    // libusb takes the length as an int, so a larger request is cut to INT_MAX instead of turning
    // negative.
    int request = static_cast<int>(std::min<uint32_t>(length, INT_MAX));
    int rc = LibusbBulkTransfer(context_->get(), handle_, endpoint, data, request, transferred,
                                timeouts_.bulkMs);
    // The pipe survives a stall for the next transfer; this one still fails.
    if (rc == LIBUSB_ERROR_PIPE)
        libusb_clear_halt(handle_, endpoint);
    uint32_t moved = transferred > 0 ? static_cast<uint32_t>(transferred) : 0;
    // A time-out after part of the data is still a failure, with the part counted.
    if (rc != 0)
        return Failure(rc, moved);
    UsbResult result;
    // Ok does not promise the full length: a bulk read that the device ends early also completes
    // with rc 0, so the caller has to compare transferred with what it asked for.
    result.status = UsbResult::Status::Ok;
    result.transferred = moved;
    return result;
}

bool LibusbConnection::ReadDescriptor(DeviceDescriptor& descriptor) const {
    if (!descriptorRead_)
        return false;
    descriptor = descriptor_;
    return true;
}

LibusbDevice::~LibusbDevice() {
    if (claimed_)
        connection_->Unclaim();
}

bool LibusbDevice::EnsureClaim() {
    // A failed claim leaves claimed_ false, so the next transfer tries again, while a successful
    // one is counted once per view. claimed_ has no lock, so a view belongs to one thread at a
    // time.
    if (!claimed_)
        claimed_ = connection_->Claim();
    return claimed_;
}

bool LibusbDevice::ReadDeviceDescriptor(DeviceDescriptor& descriptor) {
    return connection_->ReadDescriptor(descriptor);
}

UsbResult LibusbDevice::Unclaimed() const {
    UsbResult result;
    // An interface held by another process gives Failed; only a detached device gives DeviceGone.
    result.status = connection_->gone() ? UsbResult::Status::DeviceGone : UsbResult::Status::Failed;
    return result;
}

UsbResult LibusbDevice::Control(const SetupPacket& setup, uint8_t* data) {
    if (!EnsureClaim())
        return Unclaimed();
    return connection_->Control(setup, data);
}

UsbResult LibusbDevice::BulkIn(uint8_t* data, uint32_t length) {
    if (!EnsureClaim())
        return Unclaimed();
    return connection_->BulkIn(data, length);
}

UsbResult LibusbDevice::BulkOut(const uint8_t* data, uint32_t length) {
    if (!EnsureClaim())
        return Unclaimed();
    return connection_->BulkOut(data, length);
}

}  // namespace s120
