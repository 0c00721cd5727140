// The USB port of the test platform: virtual scanners placed at chosen device indices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb.h"
#include "sim/virtual_scanner.h"

namespace s120::sim {

inline constexpr uint32_t kUsbIndexCount = 127;  // indices 0..126

class SimUsbBus : public s120::UsbBus {
  public:
    // Puts `scanner` at `index` (0..126), replacing what was there; null empties the index.
    void Place(uint32_t index, std::shared_ptr<VirtualScanner> scanner);
    void Remove(uint32_t index) { Place(index, nullptr); }
    // Makes the device at `index` refuse to open with `error` (None lifts it again).
    void SetOpenError(uint32_t index, s120::OpenError error);

    // A device forwarding to the scanner at `index`. Null with NoDevice for an empty index,
    // an index above 126 or an unplugged scanner. A device opened before an unplug fails its
    // transfers with DeviceGone.
    std::unique_ptr<s120::UsbDevice> Open(uint32_t index,
                                          s120::OpenError* error = nullptr) override;

    // The indices of the last Open() calls, up to kKeptOpenAttempts of them, in order (for
    // tests of the device search), and the number of calls ever made. A scan opens the device
    // for every transfer, so a long-running process must not keep them all.
    static constexpr size_t kKeptOpenAttempts = 1024;
    std::vector<uint32_t> OpenAttempts() const;
    uint64_t OpenAttemptCount() const;

  private:
    mutable std::mutex mutex_;
    std::array<std::shared_ptr<VirtualScanner>, kUsbIndexCount> scanners_{};
    std::array<s120::OpenError, kUsbIndexCount> openErrors_{};
    std::deque<uint32_t> attempts_;
    uint64_t attemptCount_ = 0;
};

}  // namespace s120::sim
