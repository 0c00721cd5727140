#include "maintenance/raw_service_scan.h"

#include <algorithm>
#include <cstring>

#include "api/driver.h"
#include "calibration/calibration_settings.h"
#include "calibration/scan_data.h"
#include "scan/configure_scan.h"
#include "scan/motor_speed.h"

namespace s120 {

std::optional<ScanSettings> PlanRawScan(uint16_t resolution) {
    if (resolution != 300 && resolution != 600 && resolution != 1200)
        return std::nullopt;
    const uint32_t w = resolution;
    ScanSettings record;
    BuildCalibrationSettings(record, kColourModeColour, resolution, resolution, 8,
                             static_cast<uint16_t>(w / 300), 0,
                             static_cast<uint16_t>(w * kRawPixelsPer300Dpi / 300), 1);
    // Colour with 8 bits per sample: three bytes per pixel, as the calibration scans run.
    record.hwBitsPerPixel = 24;
    record.stationary = 1;
    return record;
}

uint32_t RawScanInfoBytes(uint16_t resolution) {
    return uint32_t{resolution} * kRawInfoPixelsPer300Dpi / 300 * 3;
}

uint32_t RawScanDataBytes(const ScanSettings& record) {
    const uint32_t lineBytes = uint32_t{record.hwPixels} * record.hwBitsPerPixel / 8;
    return lineBytes * (uint32_t{record.hwLines} + 1);
}

uint32_t RawScanTransferBytes(const RawServiceScan& scan, uint32_t count) {
    if (!scan.usable)
        return 0;
    return std::min({count, RawScanDataBytes(scan.record), kMaxScanDataRead});
}

// Transfer failures are not reported: the result is 1 whatever happened.
int32_t Driver::SendRawDataControl(RawScanSettings* settings) {
    if (settings == nullptr)
        return 1;
    return WithDeviceLock(1, [&] {
        std::memcpy(&rawScan_.settings, settings, sizeof rawScan_.settings);
        rawScan_.usable = false;
        if (std::optional<ScanSettings> record = PlanRawScan(rawScan_.settings.resolution)) {
            rawScan_.record = *record;
            const TransportResult status =
                ConfigureScan(*this, rawScan_.record, PassKind::FrontEndPass);
            // A scan the set-up refused to compute is not started later; a failed transfer
            // is left to show in the data.
            rawScan_.usable = status != kTransportLayout && status != kMotorTimingUnsupported;
        }
        commands_.SetHostState(4);
        return 1;
    });
}

int32_t Driver::ReadFlashRAMInfo(FlashRamInfo* info) {
    if (info == nullptr)
        return 1;
    std::memset(info, 0, sizeof *info);
    info->field0 = 1;
    info->field1 = 4;
    info->rawBytes = RawScanInfoBytes(rawScan_.settings.resolution);
    return 1;
}

// Runs the raw scan and reads its data straight into the caller's buffer. Failures are not
// reported and do not stop the later steps.
int32_t Driver::ReadFlashRAMData(uint8_t* buffer, uint32_t byteCount, uint32_t /*ignored*/) {
    if (buffer == nullptr)
        return 1;
    return WithDeviceLock(1, [&] {
        const uint32_t count = RawScanTransferBytes(rawScan_, byteCount);
        if (count == 0)
            return 1;
        StartScanData(*this, rawScan_.record);
        commands_.WriteRegisters(RegisterList{{0x7C, static_cast<uint8_t>(count >> 1)},
                                              {0x7D, static_cast<uint8_t>(count >> 9)},
                                              {0x7E, static_cast<uint8_t>(count >> 17)},
                                              {0x7F, static_cast<uint8_t>(count >> 25)}});
        context_.transfer.ProgrammedPiece = count;
        const uint8_t length[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                   static_cast<uint8_t>(count >> 16),
                                   static_cast<uint8_t>(count >> 24)};
        transport_.USBControlOut(request::kReadMemoryPiece, 0, 4, length);
        transport_.USBBulkIn(buffer, count);
        return 1;
    });
}

}  // namespace s120
