/*
 * Runs one calibration scan into a caller's buffer. AllocateCalibrationLines sizes that buffer
 * from the same record that ScanCalibrationLines reads by, so the record's pixels, depth and line
 * count must not change in between. The first failing step ends the sequence, and its status is
 * returned.
 */
#include "calibration/calibration_scan.h"

#include "api/driver.h"
#include "calibration/scan_data.h"

namespace s120 {

uint32_t CalibrationLineBytes(const ScanSettings& record) {
    // Whole bytes per pixel: 5100 pixels of 24 bits make 15300 bytes, while a depth under 8 gives
    // 0.
    return static_cast<uint32_t>(record.hwPixels) * (record.hwBitsPerPixel / 8u);
}

WorkBuffer AllocateCalibrationLines(Driver& driver, const ScanSettings& record) {
    return driver.platform().memory.Allocate(CalibrationLineBytes(record) * record.hwLines + 16);
}

TransportResult ScanCalibrationLines(Driver& driver, ScanSettings& record, WorkBuffer& lines) {
    const uint32_t lineBytes = CalibrationLineBytes(record);
    TransportResult status = StartScanData(driver, record);
    // The engine delivers one line before the measured ones; it is read and overwritten.
    if (status == kTransportOk)
        status = ReadScanData(driver, lines.data(), lineBytes);
    if (status == kTransportOk)
        status = ReadScanData(driver, lines.data(), lineBytes * record.hwLines);
    if (status == kTransportOk)
        status = driver.commands().StopTrigger(20, true);
    return status;
}

}  // namespace s120
