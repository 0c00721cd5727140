// The libusb session of a process: created with the USB port and kept alive by every handle
// that still refers to it.
#pragma once

#include <libusb.h>

namespace s120 {

class LibusbContext {
  public:
    LibusbContext();
    ~LibusbContext();
    LibusbContext(const LibusbContext&) = delete;
    LibusbContext& operator=(const LibusbContext&) = delete;

    // Null when libusb could not start (no USB device file system on this machine).
    libusb_context* get() const { return context_; }

  private:
    libusb_context* context_ = nullptr;
};

}  // namespace s120
