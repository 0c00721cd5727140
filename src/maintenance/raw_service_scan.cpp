/*
 * Plans, sets up and runs a stationary colour scan whose data arrives in a single bulk read.
 * Set-up copies the caller's settings, derives a scan record from the resolution and marks the
 * scan usable; the run does nothing without that mark, so set-up has to come first. The transfer
 * size is derived from the same record.
 */
#include "maintenance/raw_service_scan.h"

#include <algorithm>
#include <cstring>

#include "calibration/calibration_settings.h"
#include "device/device_link.h"
#include "device/scan_data.h"
#include "setup/configure_scan.h"
#include "setup/motor_speed.h"

namespace s120 {

// Each accepted resolution is a multiple of 300, so w / 300 is exact: 1, 2 or 4.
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

// Counts one line more than hwLines: 1000 pixels at 24 bits with hwLines 1 give 3000 * 2 = 6000
// bytes.
uint32_t RawScanDataBytes(const ScanSettings& record) {
    const uint32_t lineBytes = uint32_t{record.hwPixels} * record.hwBitsPerPixel / 8;
    return lineBytes * (uint32_t{record.hwLines} + 1);
}

uint32_t RawScanTransferBytes(const RawServiceScan& scan, uint32_t count) {
    return std::min({count, RawScanDataBytes(scan.record), kMaxScanDataRead});
}

void SetUpRawScan(const DeviceLink& device, RawServiceScan& scan, const RawScanSettings& settings) {
    std::memcpy(&scan.settings, &settings, sizeof scan.settings);
    // Cleared first so that a refused resolution cannot leave the mark of an earlier set-up in
    // force.
    scan.usable = false;
    if (std::optional<ScanSettings> record = PlanRawScan(scan.settings.resolution)) {
        scan.record = *record;
        const TransportResult status = ConfigureScan(device, scan.record, PassKind::FrontEndPass);
        // A scan the set-up refused to compute is not started later; a failed transfer is left
        // to show in the data.
        scan.usable = status != kTransportLayout && status != kMotorTimingUnsupported;
    }
    // Sent even when the plan or the set-up was refused.
    device.commands.SetHostState(4);
}

// The buffer must have room for the clamped count, which never exceeds byteCount.
void RunRawScan(const DeviceLink& device, RawServiceScan& scan, uint8_t* buffer,
                uint32_t byteCount) {
    if (!scan.usable)
        return;
    const uint32_t count = RawScanTransferBytes(scan, byteCount);
    StartScanData(device, scan.record);
    // These registers take half the byte count, low byte first, while the control request below
    // takes the full count: 0x12344 bytes give A2 91 00 00 here and 44 23 01 00 there.
    device.commands.WriteRegisters(RegisterList{{0x7C, static_cast<uint8_t>(count >> 1)},
                                                {0x7D, static_cast<uint8_t>(count >> 9)},
                                                {0x7E, static_cast<uint8_t>(count >> 17)},
                                                {0x7F, static_cast<uint8_t>(count >> 25)}});
    device.context.transfer.ProgrammedPiece = count;
    const uint8_t length[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                               static_cast<uint8_t>(count >> 16),
                               static_cast<uint8_t>(count >> 24)};
    device.usb().USBControlOut(request::kReadMemoryPiece, 0, 4, length);
    device.usb().USBBulkIn(buffer, count);
}

}  // namespace s120
