/*
 * Measures the dark and white levels that shading correction needs and leaves them in the context,
 * cut to the scan's pixel window. Both reference scans take their settings from the context's
 * calSettings, which is rewritten between them, so the order of assignments, configuration and
 * scan matters. The dark scan comes first, with the lamp off and the carriage still, then the
 * white one with the lamp on and the carriage moving. The phase ends by comparing the two tables,
 * and a failure at an earlier step returns at once with the driver status set.
 */
#include "calibration/shading_phase.h"

#include <algorithm>
#include <cstring>

#include "calibration/calibration_store.h"
#include "calibration/lamp_light.h"
#include "calibration/offset_calibration.h"
#include "calibration/reference_scans.h"
#include "device/device_link.h"
#include "model/driver_status.h"
#include "setup/configure_scan.h"
#include "setup/scan_parameters.h"

namespace s120 {

ScanSettings ShadingReferenceSettings(const ScanSettings& scan) {
    // Starts as a copy, so the scan's horizontal resolution, left edge and width carry over. The
    // lamp and carriage values suit the dark scan; ShadingPhase changes them for the white one.
    ScanSettings cal = scan;
    cal.stationary = 1;
    cal.gammaEnable = 0;
    cal.shadingEnable = 0;
    cal.lampOn = 0;
    cal.hwTop = 0;
    const bool colour = scan.hwColourMode == kColourModeColour;
    // Three 16-bit samples per pixel in colour, one otherwise, which makes 6 or 2 bytes per pixel
    // in the tables.
    cal.hwBitsPerPixel = colour ? 48 : 16;
    // This resolution also sets the length of the white scan through WhiteReferenceLines: 900
    // gives 36 lines, 1200 gives 48, 300 gives 12 and 200 gives 8.
    if (scan.hwXRes == 1200) {
        cal.hwYRes = colour ? 900 : 200;
    } else if (scan.hwXRes == 600) {
        cal.hwYRes = colour ? 1200 : 300;
    } else {
        cal.hwYRes = 300;
    }
    return cal;
}

int ShadingStoreSlot(uint16_t hwYRes) {
    if (hwYRes < 200)
        return 4;
    if (hwYRes == 200)
        return 5;
    if (hwYRes == 300)
        return 6;
    // Values between 201 and 299 also end up here, as only exactly 200 and 300 have slots.
    return -1;
}

void CropReference(const uint8_t* fullLine, uint32_t fullPixels, uint32_t left, uint32_t pixels,
                   uint32_t bytesPerPixel, uint8_t* table) {
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count.
    if (left >= fullPixels)
        return;
    // With 5100 pixels in the full line, a left edge of 5000 and a window of 200, only 100 pixels
    // are copied.
    const uint32_t count = std::min(pixels, fullPixels - left);
    std::memmove(table, fullLine + size_t{left} * bytesPerPixel, size_t{count} * bytesPerPixel);
}

namespace {

// Replaces `table` (a reference measured over `measuredPixels` pixels) by its window
// [left, left + pixels). The full line is kept only for the crop.
bool CropTable(const DeviceLink& device, WorkBuffer& table, uint32_t measuredPixels, uint32_t left,
               uint32_t pixels, uint32_t bytesPerPixel) {
    MemoryService& memory = device.memory;
    WorkBuffer fullLine = memory.Allocate(size_t{measuredPixels} * bytesPerPixel);
    if (!fullLine)
        return false;
    // Bounded by both buffers, as the table's size need not equal the size worked out from
    // `measuredPixels`.
    std::memcpy(fullLine.data(), table.data(), std::min(fullLine.size(), table.size()));
    // The old table is given up before the new one is requested, so a failed allocation leaves no
    // table behind.
    table.reset();
    table = memory.Allocate(size_t{pixels} * bytesPerPixel);
    if (!table)
        return false;
    CropReference(fullLine.data(), measuredPixels, left, pixels, bytesPerPixel, table.data());
    return true;
}

int32_t Fail(DriverStatus& driverStatus, int32_t status) {
    driverStatus.set(status);
    return status;
}

}  // namespace

int32_t ShadingPhase(const DeviceLink& device, DriverStatus& driverStatus) {
    ScannerContext& context = device.context;
    const ScanSettings& scan = context.scanSettings;
    ScanSettings& cal = context.calSettings;

    // Reset here because WhiteCalibration adds its travel to these counters.
    context.geometry.CarriagePosition = 0;
    context.geometry.CarriageEighths = 0;
    // `cal` refers to the context's own settings, so each change below is seen by DarkCalibration
    // and WhiteCalibration.
    cal = ShadingReferenceSettings(scan);
    const uint32_t bytesPerPixel = cal.hwBitsPerPixel / 8u;
    const uint32_t sensorPixels = SensorPixels(cal.hwXRes);
    const uint16_t windowLeft = cal.hwLeft;
    const uint16_t windowPixels = cal.hwPixels;

    // The dark reference runs over the whole sensor at the scan's horizontal resolution, so
    // that every pixel of a wide scan has a dark level of its own.
    const bool cropDark = scan.hwYRes <= 300;
    if (cropDark) {
        cal.hwLeft = 0;
        cal.hwPixels = static_cast<uint16_t>(sensorPixels);
    }

    const int slot = ShadingStoreSlot(scan.hwYRes);
    if (slot >= 0) {
        bool present = false;
        // Only a failed transfer ends the phase; an absent signature does not.
        if (CheckSignature(device, static_cast<uint32_t>(slot), present) != kTransportOk)
            return Fail(driverStatus, status::kDeviceFailed);
    }

    // Dark reference.
    cal.hwLines = kDarkReferenceLines;
    cal.stationary = 1;
    if (ConfigureScan(device, cal, PassKind::ShadingPass) != kTransportOk)
        return Fail(driverStatus, status::kDeviceFailed);
    TransportResult result = DarkCalibration(device);
    const uint32_t darkPixels = cal.hwPixels;
    // The window is restored before the result is tested, so calSettings holds it on failure too.
    cal.hwLeft = windowLeft;
    cal.hwPixels = windowPixels;
    if (result != kTransportOk)
        return Fail(driverStatus, status::kShadingFailed);
    // Above 300 dpi vertically the dark scan was set up for the window itself, so its table needs
    // no crop.
    if (cropDark && !CropTable(device, context.calibration.darkShading, darkPixels, cal.hwLeft,
                               cal.hwPixels, bytesPerPixel)) {
        return Fail(driverStatus, status::kShadingFailed);
    }

    // White reference over the strip, from the sensor's first pixel.
    const uint16_t whiteLeft = cal.hwLeft;
    const uint16_t whitePixels = cal.hwPixels;
    cal.hwLeft = 0;
    cal.lampOn = 1;
    cal.stationary = 0;
    // Line count, lamp and carriage must be set before ConfigureScan, which receives them through
    // `cal`.
    cal.hwLines = WhiteReferenceLines(cal.hwYRes);
    if (ConfigureScan(device, cal, PassKind::ShadingPass) != kTransportOk)
        return Fail(driverStatus, status::kDeviceFailed);
    result = WhiteCalibration(device);
    // Read before the window is restored, since the crop needs the width that was actually
    // scanned.
    const uint32_t measuredWhite = cal.hwPixels;
    cal.hwLeft = whiteLeft;
    cal.hwPixels = whitePixels;
    if (result != kTransportOk)
        return Fail(driverStatus, status::kShadingFailed);
    if (!CropTable(device, context.calibration.whiteShading, std::min(measuredWhite, sensorPixels),
                   cal.hwLeft, cal.hwPixels, bytesPerPixel)) {
        return Fail(driverStatus, status::kShadingFailed);
    }
    // A white reference no brighter than the dark one: the lamp did not light, and every
    // line of the scan would be corrected against noise.
    const WorkBuffer& dark = context.calibration.darkShading;
    // By now both tables cover the same pixel window, so their levels can be compared.
    const WorkBuffer& white = context.calibration.whiteShading;
    if (!WhiteReferenceSawLight({dark.data(), dark.size()}, {white.data(), white.size()},
                                kDarkTarget))
        return Fail(driverStatus, status::kShadingFailed);

    device.clock.BusyWait(10);
    return 0;
}

}  // namespace s120
