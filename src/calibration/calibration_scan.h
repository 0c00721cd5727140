// One trial scan of the power-on calibrations: the data engine started on the trial's record,
// the extra first line and the measured line read, and the engine stopped.
#pragma once

#include <cstdint>

#include "model/scan_settings.h"
#include "platform/work_buffer.h"
#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

// Bytes of one line of the record.
uint32_t CalibrationLineBytes(const ScanSettings& record);

// A zeroed buffer for the record's lines and 16 bytes more (the reads round up); empty when
// it cannot be had.
WorkBuffer AllocateCalibrationLines(const DeviceLink& device, const ScanSettings& record);

// Starts the scan, reads the extra first line and then the measured lines over it, and stops
// the engine. `lines` holds the measured lines afterwards.
TransportResult ScanCalibrationLines(const DeviceLink& device, ScanSettings& record,
                                     WorkBuffer& lines);

// Sets a trial-mode flag for the life of a trial scan, and clears it on every way out.
class TrialMode {
  public:
    explicit TrialMode(uint32_t& flag) : flag_(flag) { flag_ = 1; }
    ~TrialMode() { flag_ = 0; }
    TrialMode(const TrialMode&) = delete;
    TrialMode& operator=(const TrialMode&) = delete;

  private:
    uint32_t& flag_;
};

}  // namespace s120
