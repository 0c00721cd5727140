/*
 * Starts a libusb session and ends it only if the start succeeded.
 */
#include "platform/posix/libusb_context.h"

namespace s120 {

LibusbContext::LibusbContext() {
    if (libusb_init(&context_) != 0)
        context_ = nullptr;
}

LibusbContext::~LibusbContext() {
    if (context_)
        libusb_exit(context_);
}

}  // namespace s120
