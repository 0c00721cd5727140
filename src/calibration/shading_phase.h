// The shading phase that opens every shaded scan: a dark reference (lamp off, carriage still)
// and a white reference (lamp on, carriage moving over the white strip), each reduced to one
// 16-bit level per sample position and kept as darkShading and whiteShading for the pixel
// chain. Nothing of it is sent to the scanner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/scan_settings.h"
#include "platform/work_buffer.h"

namespace s120 {

struct DeviceLink;
class DriverStatus;

inline constexpr uint16_t kDarkReferenceLines = 90;

// The reference scans' settings from the scan's: still, no gamma, no shading, lamp off, from
// the top, 16-bit samples, and the vertical resolution of the white strip scan for the
// scanner's horizontal resolution and colour mode.
ScanSettings ShadingReferenceSettings(const ScanSettings& scan);

// Lines of the white reference at a reference vertical resolution: 12 per 300 dpi.
inline uint16_t WhiteReferenceLines(uint16_t yRes) {
    return static_cast<uint16_t>(yRes * 12u / 300u);
}

// Calibration-store slot the phase checks for the scan's vertical resolution: 4 below 200 dpi,
// 5 at 200, 6 at 300; none (-1) above.
int ShadingStoreSlot(uint16_t hwYRes);

// Copies the window [left, left + pixels) of a full reference line of `fullPixels` pixels
// into `table` (pixels × bytesPerPixel bytes), cut at the end of the full line; the rest of
// `table` is left as it is.
void CropReference(const uint8_t* fullLine, uint32_t fullPixels, uint32_t left, uint32_t pixels,
                   uint32_t bytesPerPixel, uint8_t* table);

// Runs the whole phase into the context's darkShading, whiteShading and CarriagePosition.
// 0 on success; otherwise sets DriverStatus (174 for a configuration or store-check failure,
// 7 for a failed reference scan) and returns it.
int32_t ShadingPhase(const DeviceLink& device, DriverStatus& driverStatus);

}  // namespace s120
