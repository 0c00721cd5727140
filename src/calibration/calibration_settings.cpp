/*
 * Builds the settings record of a calibration scan from its mode, resolution and window. The
 * exposure follows from the vertical resolution and the mode alone.
 */
#include "calibration/calibration_settings.h"

namespace s120 {

uint32_t CalibrationExposure(uint16_t yRes, uint8_t colourMode) {
    const bool colour = colourMode >= kColourModeColour;
    if (yRes <= 200)
        return colour ? 2800 : 4000;
    if (yRes <= 300)
        return colour ? 2800 : 3200;
    if (yRes <= 600)
        return colour ? 7700 : 5500;
    // Above 600 the mode no longer matters. AfeOffsetColumn must know each value returned here:
    // 2800, 3200 and 4000 lead to column 0, 5500 and 7700 to 1, 12000 to 2.
    return 12000;
}

void BuildCalibrationSettings(ScanSettings& record, uint8_t colourMode, uint16_t xRes,
                              uint16_t yRes, uint8_t bitsPerPixel, uint16_t left, uint16_t top,
                              uint16_t pixels, uint16_t lines) {
    // Without this, fields not set below would keep values from an earlier trial.
    record = ScanSettings{};
    record.hwXRes = xRes;
    record.hwYRes = yRes;
    record.hwLeft = left;
    record.hwTop = top;
    record.hwPixels = pixels;
    record.hwLines = lines;
    record.hwBitsPerPixel = bitsPerPixel;
    record.hwColourMode = colourMode;
    record.greyChannel = 2;
    record.scanMethod = 0;
    record.lampOn = 1;
    record.exposureTime = CalibrationExposure(yRes, colourMode);
}

}  // namespace s120
