// DriverStatus: the last error of the driver, read (and cleared) with GetScannerStatus.
#pragma once

#include <atomic>
#include <cstdint>

namespace s120::status {

inline constexpr int32_t kNone = 0;
inline constexpr int32_t kShadingFailed = 7;
inline constexpr int32_t kStartTransferFailed = 8;
inline constexpr int32_t kNoScanner = 129;
inline constexpr int32_t kBadParameters = 151;
inline constexpr int32_t kNoScanMemory = 152;
inline constexpr int32_t kLampTransferFailed = 154;
inline constexpr int32_t kBlockMissing = 157;
inline constexpr int32_t kStopFailed = 158;
inline constexpr int32_t kLockRefused = 162;
inline constexpr int32_t kButtonReadFailed = 173;
inline constexpr int32_t kDeviceFailed = 174;
inline constexpr int32_t kPositioningFailed = 177;
inline constexpr int32_t kReaderNotStarted = 250;
inline constexpr int32_t kLampOnFailed = 2007;

}  // namespace s120::status

namespace s120 {

// The cell that holds DriverStatus; every subsystem that reports an error writes it.
class DriverStatus {
  public:
    int32_t get() const { return value_.load(std::memory_order_relaxed); }
    void set(int32_t value) { value_.store(value, std::memory_order_relaxed); }
    // Reads and clears it in one step.
    int32_t take() { return value_.exchange(0, std::memory_order_relaxed); }

  private:
    std::atomic<int32_t> value_{0};
};

}  // namespace s120
