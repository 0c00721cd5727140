/*
 * Answers the usbfs ioctls of one emulated node by running each accepted URB against the scanner
 * during its submission and queueing the outcome for a later reap. HandleIoctl takes mutex_ and
 * keeps it while Submit, Reap or Discard runs, so these helpers must not lock it again. An entry
 * in urbs_ holds a reference from submission until the reap, and its reapable flag says whether
 * the URB has ended. After a change to the queue, SignalLocked must bring the FIFO in line, or
 * poll() would mislead libusb. Once set, disconnected_ stays set.
 */
#include "tests/usb/usbfs_emulator.h"

#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace s120::test {

namespace {

// Owns one reference to resolved ioctl data and drops it at the end of the scope, on early returns
// too. Null is allowed: Submit passes it for a URB without a buffer.
struct DataRef {
    explicit DataRef(UMockdevIoctlData* data) : data(data) {}
    ~DataRef() {
        if (data)
            g_object_unref(data);
    }
    DataRef(const DataRef&) = delete;
    DataRef& operator=(const DataRef&) = delete;
    UMockdevIoctlData* data;
};

usbdevfs_urb* UrbOf(UMockdevIoctlData* data) {
    return reinterpret_cast<usbdevfs_urb*>(data->data);
}

// Sets the outcome of a URB that completes after its submission. The local copy is synced
// back when libusb reaps it; the client's URB, in this same process, is written as well, so
// the outcome holds whether or not umockdev writes an already synced copy again.
void SetOutcome(UMockdevIoctlData* data, int status, int actualLength) {
    usbdevfs_urb* local = UrbOf(data);
    local->status = status;
    local->actual_length = actualLength;
    auto* client = reinterpret_cast<usbdevfs_urb*>(data->client_addr);
    client->status = status;
    client->actual_length = actualLength;
}

// Gives the value for a URB's status field, zero or a negative errno. A refused ioctl differs: it
// completes with -1 and a positive errno.
int StatusFor(const UsbResult& result) {
    switch (result.status) {
        case UsbResult::Status::Ok:
            return 0;
        case UsbResult::Status::DeviceGone:
            return -ESHUTDOWN;
        case UsbResult::Status::Failed:
            break;
    }
    return -EPIPE;  // the device stalled the request
}

}  // namespace

UsbfsEmulator::UsbfsEmulator(sim::VirtualScanner& scanner, const std::string& fifoPath)
    : scanner_(scanner), block_(kBlockBytes) {
    // Opening for both reading and writing succeeds without a peer and lets this one descriptor
    // fill and drain the FIFO. O_NONBLOCK is what ends the loops in SignalLocked, which would
    // otherwise block with mutex_ held.
    fifo_ = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo_ < 0)
        throw std::runtime_error("cannot open the emulated node " + fifoPath);
    // The smallest pipe: filling and emptying it costs one small copy per change.
    int capacity = fcntl(fifo_, F_SETPIPE_SZ, kBlockBytes);
    // The kernel may round the size up, for example to 65536 with 64 KiB pages, and the block
    // grows to match. If the call fails, the 4096-byte block stays and SignalLocked loops more
    // often.
    if (capacity > 0)
        block_.resize(static_cast<size_t>(capacity));
    std::lock_guard<std::mutex> lock(mutex_);
    // With no URB queued yet this fills the FIFO, so the node starts out not writable.
    SignalLocked();
}

UsbfsEmulator::~UsbfsEmulator() {
    for (Urb& urb : urbs_)
        g_object_unref(urb.urb);
    if (fifo_ >= 0)
        close(fifo_);
}

void UsbfsEmulator::SilenceNextBulkIn(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    silenceArmed_ = true;
    silenceAfter_ = bytes;
}

void UsbfsEmulator::Disconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnected_ = true;
    // What a host controller often reports for a request cut off by the unplug.
    EndPendingLocked(-EPROTO);
    // Ended URBs are reapable now, and draining the FIFO wakes a libusb that sleeps in poll().
    SignalLocked();
}

uint64_t UsbfsEmulator::submitted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return submitted_;
}

uint64_t UsbfsEmulator::discarded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return discarded_;
}

bool UsbfsEmulator::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Urb& urb : urbs_) {
        if (!urb.reapable)
            return true;
    }
    return false;
}

// Keeps the byte count of each URB it ends, so data delivered before the cut is still reported.
// URBs that had already ended keep their own status.
void UsbfsEmulator::EndPendingLocked(int status) {
    for (Urb& urb : urbs_) {
        if (urb.reapable)
            continue;
        SetOutcome(urb.urb, status, UrbOf(urb.urb)->actual_length);
        urb.reapable = true;
    }
}

// The bytes mean nothing; only full or empty counts. With a 4096-byte pipe the first write fills
// it and the second fails with EAGAIN, which ends the loop.
void UsbfsEmulator::SignalLocked() {
    bool reapable = false;
    for (const Urb& urb : urbs_)
        reapable = reapable || urb.reapable;
    if (reapable) {
        while (read(fifo_, block_.data(), block_.size()) > 0) {
        }
    } else {
        while (write(fifo_, block_.data(), block_.size()) > 0) {
        }
    }
}

// Completes each request once and returns TRUE. A break out of a case leads to the ENODEV answer
// at the end.
gboolean UsbfsEmulator::HandleIoctl(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    gulong request = umockdev_ioctl_client_get_request(client);
    std::lock_guard<std::mutex> lock(mutex_);
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            if (disconnected_)
                break;
            DataRef caps(umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr));
            // One URB per transfer, whatever its length.
            *reinterpret_cast<uint32_t*>(caps.data->data) = USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                                            USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                            USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_CLEAR_HALT: {
            if (disconnected_)
                break;
            DataRef endpoint(umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr));
            // Submit stores the endpoint address as one byte, so the argument is narrowed to
            // match: a stall on 0x81 is erased by 0x81 here.
            halted_.erase(
                static_cast<uint8_t>(*reinterpret_cast<unsigned int*>(endpoint.data->data)));
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE:
            if (disconnected_)
                break;
            // One holder at a time, as the kernel gives the interface to one process only.
            if (claimed_) {
                umockdev_ioctl_client_complete(client, -1, EBUSY);
                return TRUE;
            }
            claimed_ = true;
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_RELEASEINTERFACE:
            if (disconnected_)
                break;
            claimed_ = false;
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_RESETEP:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
            if (disconnected_)
                break;
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_SUBMITURB:
            Submit(client, arg);
            return TRUE;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            Reap(client, arg);
            return TRUE;
        case USBDEVFS_DISCARDURB:
            Discard(client, arg);
            return TRUE;
        default:
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return TRUE;
    }
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
}

// Runs the transfer at once, so success here means only that the URB was accepted; how the
// transfer went is in its status. The reference in urbData passes to urbs_ at the end, and a
// return before that must drop it.
void UsbfsEmulator::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (disconnected_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    usbdevfs_urb* urb = UrbOf(urbData);
    // A zero or negative length counts as 0, and then no buffer is resolved and bytes stays null.
    uint32_t length = urb->buffer_length > 0 ? static_cast<uint32_t>(urb->buffer_length) : 0;
    DataRef buffer(length > 0 ? umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                            length, nullptr)
                              : nullptr);
    uint8_t* bytes = buffer.data ? buffer.data->data : nullptr;
    // Counted before the outcome is known, so a URB refused further down counts too.
    ++submitted_;

    UsbResult result;
    bool held = false;
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) {
        SetupPacket setup{};
        setup.requestType = bytes[0];
        setup.request = bytes[1];
        // The 16-bit setup fields arrive low byte first: 0x34, 0x12 gives 0x1234.
        setup.value = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
        setup.index = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
        setup.length = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
        // The data stage follows the setup packet in the same buffer.
        result = scanner_.Control(setup, bytes + 8);
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && halted_.count(urb->endpoint) != 0) {
        // A halted endpoint refuses everything until the host clears the halt.
        result = UsbResult{UsbResult::Status::Failed, 0};
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && (urb->endpoint & 0x80) != 0) {
        uint32_t asked = length;
        // The silence applies once. With silenceAfter_ at 100 and a 512-byte URB, the scanner is
        // asked for 100 bytes and the URB then stays pending; with 0 the scanner is not called.
        if (silenceArmed_) {
            silenceArmed_ = false;
            held = true;
            asked = std::min(asked, silenceAfter_);
        }
        result = asked > 0 ? scanner_.BulkIn(bytes, asked) : UsbResult{UsbResult::Status::Ok, 0};
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
        result = scanner_.BulkOut(bytes, length);
    } else {
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }

    if (result.status == UsbResult::Status::DeviceGone) {
        // The device went away under this request: usbfs refuses it and everything after.
        disconnected_ = true;
        // URBs still pending from earlier submissions end here, while the current one never enters
        // the queue.
        EndPendingLocked(-ESHUTDOWN);
        SignalLocked();
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    // A stalled bulk request halts its endpoint (the control endpoint recovers by itself).
    if (urb->type == USBDEVFS_URB_TYPE_BULK && result.status == UsbResult::Status::Failed) {
        // This URB still completes with -EPIPE; later ones on the endpoint are refused without
        // reaching the scanner.
        halted_.insert(urb->endpoint);
    }
    urb->actual_length = static_cast<int>(result.transferred);
    // A URB that falls silent reports, once libusb discards it, what it had delivered.
    urb->status = held ? -ENOENT : StatusFor(result);
    urbs_.push_back({urbData, !held});
    SignalLocked();
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Hands back the oldest URB that has ended, passing over pending ones, so a later URB can overtake
// a silent one. It never waits, and after a disconnect it still delivers ended URBs before it
// answers ENODEV.
void UsbfsEmulator::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    for (auto it = urbs_.begin(); it != urbs_.end(); ++it) {
        if (!it->reapable)
            continue;
        DataRef target(umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr));
        umockdev_ioctl_data_set_ptr(target.data, 0, it->urb);
        g_object_unref(it->urb);
        urbs_.erase(it);
        // If that was the last reapable URB the FIFO is filled again; otherwise poll() would keep
        // returning with nothing to reap.
        SignalLocked();
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    umockdev_ioctl_client_complete(client, -1, disconnected_ ? ENODEV : EAGAIN);
}

void UsbfsEmulator::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is itself the address of the client's URB, so it is compared with client_addr
    // and not resolved.
    gulong address = *reinterpret_cast<gulong*>(arg->data);
    for (Urb& urb : urbs_) {
        if (urb.urb->client_addr != address)
            continue;
        if (urb.reapable)
            break;  // already complete: too late to discard
        SetOutcome(urb.urb, -ENOENT, UrbOf(urb.urb)->actual_length);
        // The entry stays queued: libusb still has to reap the discarded URB to learn its outcome.
        urb.reapable = true;
        ++discarded_;
        SignalLocked();
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace s120::test
