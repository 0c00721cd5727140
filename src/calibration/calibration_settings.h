// The record of a short calibration scan: the front-end and lamp trials at power-on and the
// raw service scan build theirs with this.
#pragma once

#include <cstdint>

#include "model/scan_settings.h"

namespace s120 {

// Exposure of a calibration scan at a vertical resolution, colour (colourMode 4 or more) or not.
uint32_t CalibrationExposure(uint16_t yRes, uint8_t colourMode);

// Clears `record` and fills it for a lit scan of `pixels` × `lines` at the given resolution
// and position, the grey channel green and the exposure of CalibrationExposure.
void BuildCalibrationSettings(ScanSettings& record, uint8_t colourMode, uint16_t xRes,
                              uint16_t yRes, uint8_t bitsPerPixel, uint16_t left, uint16_t top,
                              uint16_t pixels, uint16_t lines);

}  // namespace s120
