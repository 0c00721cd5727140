/*
 * Sizes, allocates and runs one calibration scan. The run is a chain that shares one status, so
 * the first failure skips the remaining steps and is what the caller gets.
 */
#include "calibration/calibration_scan.h"

#include "device/device_link.h"
#include "device/scan_data.h"

namespace s120 {

uint32_t CalibrationLineBytes(const ScanSettings& record) {
    // Whole bytes per pixel: 2400 pixels at 24 bits take 2400 * 3 = 7200 bytes; a depth below 8
    // would give 0.
    return static_cast<uint32_t>(record.hwPixels) * (record.hwBitsPerPixel / 8u);
}

WorkBuffer AllocateCalibrationLines(const DeviceLink& device, const ScanSettings& record) {
    return device.memory.Allocate(CalibrationLineBytes(record) * record.hwLines + 16);
}

TransportResult ScanCalibrationLines(const DeviceLink& device, ScanSettings& record,
                                     WorkBuffer& lines) {
    const uint32_t lineBytes = CalibrationLineBytes(record);
    TransportResult status = StartScanData(device, record);
    // The engine delivers one line before the measured ones; it is read and overwritten.
    if (status == kTransportOk)
        status = ReadScanData(device, lines.data(), lineBytes);
    // Starts at the buffer's beginning again, so the buffer needs no room for the extra line.
    if (status == kTransportOk)
        status = ReadScanData(device, lines.data(), lineBytes * record.hwLines);
    if (status == kTransportOk)
        status = device.commands.StopTrigger(20, true);
    return status;
}

}  // namespace s120
