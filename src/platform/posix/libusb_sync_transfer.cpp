#include "platform/posix/libusb_sync_transfer.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace s120 {

namespace {

// What the completion callback leaves for the thread that waits.
struct Completion {
    std::mutex mutex;
    bool done = false;  // under mutex
    // The flag that libusb's event wait looks at to end the wait of this thread early.
    int eventWaitFlag = 0;
};

// Runs on whichever thread handles the event. Everything libusb did to the transfer happened
// before this call; the unlock at its end is the last touch, after which the waiting thread
// may free the transfer and the completion record.
void LIBUSB_CALL OnTransferComplete(libusb_transfer* transfer) {
    auto* completion = static_cast<Completion*>(transfer->user_data);
    std::lock_guard<std::mutex> lock(completion->mutex);
    completion->eventWaitFlag = 1;
    completion->done = true;
}

bool Done(Completion& completion) {
    std::lock_guard<std::mutex> lock(completion.mutex);
    return completion.done;
}

// Handles events (or waits for the thread that does) until this transfer has completed. When
// event handling fails the transfer is cancelled; its completion still follows.
void WaitForCompletion(libusb_context* context, libusb_transfer* transfer, Completion& completion) {
    while (!Done(completion)) {
        int rc = libusb_handle_events_completed(context, &completion.eventWaitFlag);
        if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED)
            libusb_cancel_transfer(transfer);
    }
}

int ErrorFor(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return 0;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_STALL:
            return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_OVERFLOW:
            return LIBUSB_ERROR_OVERFLOW;
        default:
            return LIBUSB_ERROR_IO;
    }
}

struct FreeTransfer {
    void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
};
using TransferPtr = std::unique_ptr<libusb_transfer, FreeTransfer>;

}  // namespace

int LibusbControlTransfer(libusb_context* context, libusb_device_handle* handle,
                          uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                          uint8_t* data, uint16_t length, unsigned int timeoutMs) {
    TransferPtr transfer(libusb_alloc_transfer(0));
    if (!transfer)
        return LIBUSB_ERROR_NO_MEM;
    const bool in = (requestType & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
    std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + size_t{length});
    libusb_fill_control_setup(buffer.data(), requestType, request, value, index, length);
    if (!in && length > 0)
        std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);

    Completion completion;
    libusb_fill_control_transfer(transfer.get(), handle, buffer.data(), OnTransferComplete,
                                 &completion, timeoutMs);
    int rc = libusb_submit_transfer(transfer.get());
    if (rc < 0)
        return rc;
    WaitForCompletion(context, transfer.get(), completion);

    rc = ErrorFor(transfer->status);
    if (rc < 0)
        return rc;
    const int moved = transfer->actual_length;
    if (in && moved > 0)
        std::memcpy(data, libusb_control_transfer_get_data(transfer.get()), size_t(moved));
    return moved;
}

int LibusbBulkTransfer(libusb_context* context, libusb_device_handle* handle, uint8_t endpoint,
                       uint8_t* data, int length, int& transferred, unsigned int timeoutMs) {
    transferred = 0;
    TransferPtr transfer(libusb_alloc_transfer(0));
    if (!transfer)
        return LIBUSB_ERROR_NO_MEM;
    Completion completion;
    libusb_fill_bulk_transfer(transfer.get(), handle, endpoint, data, length, OnTransferComplete,
                              &completion, timeoutMs);
    int rc = libusb_submit_transfer(transfer.get());
    if (rc < 0)
        return rc;
    WaitForCompletion(context, transfer.get(), completion);
    transferred = transfer->actual_length;
    return ErrorFor(transfer->status);
}

}  // namespace s120
