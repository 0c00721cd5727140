// The machine's USB bus, as the process reaches it.
#pragma once

#include <memory>

#include "platform/usb.h"

std::unique_ptr<s120::UsbBus> MakeRealUsbBus();
