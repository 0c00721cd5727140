/*
 * Keeps a table of virtual scanners by device index and hands out devices that pass their calls on
 * to them. Place() and SetOpenError() fill the table, and Open() logs the attempt, looks up the
 * index and decides the outcome. The bus mutex guards table and log but is not held during
 * transfers, which the scanner locks for itself.
 */
#include "sim/sim_usb_bus.h"

namespace s120::sim {
namespace {

class SimUsbDevice : public s120::UsbDevice {
  public:
    // Shares ownership, so an open device keeps its scanner alive even after the index is emptied
    // or given to another.
    explicit SimUsbDevice(std::shared_ptr<VirtualScanner> scanner) : scanner_(std::move(scanner)) {}

    bool ReadDeviceDescriptor(s120::DeviceDescriptor& descriptor) override {
        if (!scanner_->DescriptorReadable()) {
            return false;
        }
        descriptor = scanner_->Descriptor();
        return true;
    }
    s120::UsbResult Control(const s120::SetupPacket& setup, uint8_t* data) override {
        return scanner_->Control(setup, data);
    }
    s120::UsbResult BulkIn(uint8_t* data, uint32_t length) override {
        return scanner_->BulkIn(data, length);
    }
    s120::UsbResult BulkOut(const uint8_t* data, uint32_t length) override {
        return scanner_->BulkOut(data, length);
    }

  private:
    std::shared_ptr<VirtualScanner> scanner_;
};

}  // namespace

void SimUsbBus::Place(uint32_t index, std::shared_ptr<VirtualScanner> scanner) {
    std::lock_guard lock(mutex_);
    if (index < kUsbIndexCount) {
        scanners_[index] = std::move(scanner);
    }
}

void SimUsbBus::SetOpenError(uint32_t index, s120::OpenError error) {
    std::lock_guard lock(mutex_);
    if (index < kUsbIndexCount) {
        // The refusal belongs to the index, not to the scanner, and so outlasts a Place().
        openErrors_[index] = error;
    }
}

std::unique_ptr<s120::UsbDevice> SimUsbBus::Open(uint32_t index, s120::OpenError* error) {
    std::shared_ptr<VirtualScanner> scanner;
    s120::OpenError refusal = s120::OpenError::None;
    {
        // Only the lookup runs under the lock. plugged() takes the scanner's own mutex, and
        // calling it after this block keeps the two locks from being nested.
        std::lock_guard lock(mutex_);
        attempts_.push_back(index);
        if (attempts_.size() > kKeptOpenAttempts)
            attempts_.pop_front();
        ++attemptCount_;
        if (index < kUsbIndexCount) {
            scanner = scanners_[index];
            refusal = openErrors_[index];
        }
    }
    s120::OpenError outcome = s120::OpenError::None;
    // A missing or unplugged scanner wins over a set refusal, which therefore shows only where a
    // device could be found.
    if (!scanner || !scanner->plugged()) {
        outcome = s120::OpenError::NoDevice;
    } else if (refusal != s120::OpenError::None) {
        outcome = refusal;
    }
    if (error != nullptr) {
        *error = outcome;
    }
    if (outcome != s120::OpenError::None) {
        return nullptr;
    }
    return std::make_unique<SimUsbDevice>(std::move(scanner));
}

std::vector<uint32_t> SimUsbBus::OpenAttempts() const {
    std::lock_guard lock(mutex_);
    return std::vector<uint32_t>(attempts_.begin(), attempts_.end());
}

uint64_t SimUsbBus::OpenAttemptCount() const {
    std::lock_guard lock(mutex_);
    return attemptCount_;
}

}  // namespace s120::sim
