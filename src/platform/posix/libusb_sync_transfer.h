// Blocking control and bulk transfers on libusb's asynchronous interface.
//
// libusb's own blocking calls let whichever thread happens to handle events complete another
// thread's transfer, and in libusb before 1.0.27 that thread still touches the transfer after
// it has told the waiting thread that it is done; the waiting thread may already have freed it
// (libusb issue 1263). The scan's reader thread and the caller's thread both transfer on one
// handle, so this happens here. These calls wait for their own completion record, which the
// completion callback writes under a mutex as the last thing that touches the transfer, and
// only then free the transfer.
#pragma once

#include <libusb.h>

#include <cstdint>

namespace s120 {

// As libusb_control_transfer: the number of bytes moved, or a negative LIBUSB_ERROR code.
// `context` is the session that `handle` belongs to.
int LibusbControlTransfer(libusb_context* context, libusb_device_handle* handle,
                          uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                          uint8_t* data, uint16_t length, unsigned int timeoutMs);

// As libusb_bulk_transfer: 0 or a negative LIBUSB_ERROR code; `transferred` counts the bytes
// moved also when the transfer failed part-way.
int LibusbBulkTransfer(libusb_context* context, libusb_device_handle* handle, uint8_t endpoint,
                       uint8_t* data, int length, int& transferred, unsigned int timeoutMs);

}  // namespace s120
