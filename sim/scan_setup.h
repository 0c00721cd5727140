// What the scan engine takes from the registers when a scan starts (0xF4 = 1 with 0xF3 bit 2):
//
//   pixels per line      bank 1 0x1F6-0x1F7 (the pixel counter's end) minus 9
//   first pixel          0xB4-0xB5 minus the sensor's lead-in: 100 pixels in the 300-dpi
//                        mode, 114 in the 600-dpi mode, 142 in the 1200-dpi mode
//   sensor mode          0x95 bit 6 clear: the 1200-dpi mode; set: the 600-dpi mode when
//                        0xB3 is 0, else the 300-dpi mode
//   horizontal scale     0x9E-0x9F / 0x8000 of the sensor mode (0 counts as 1)
//   data format          0xF5 bit 0 clear colour, set grey; bits 1-2 = 1 16-bit samples,
//                        2 one bit per pixel, 0 8-bit samples
//   exposure             0xB0-0xB1 clocks per colour
//   line period          (exposure + 0xB2 + 3 × (0xB3 + 1) + 4 + 2 × 0xD9 + x) × (0xCB + 1),
//                        x = 0xC9-0xCA plus 1 when not 0; three times that for colour (one
//                        exposure per colour); 0xCB counts the dummy line periods of each line
//   image ring           words 0xA0-0xA2 to 0xA3-0xA5 of image memory
#pragma once

#include <cstdint>
#include <string>

#include "sim/register_file.h"

namespace s120::sim {

struct ScanSetup {
    bool colour = true;
    uint8_t bits = 8;  // per sample: 8, 16, or 1 (one bit per pixel)
    uint32_t pixels = 0;
    int32_t firstPixel = 0;  // document pixel of the line's first (unmirrored) sample
    uint16_t modeDpi = 300;
    double xDpi = 300;
    uint32_t exposure = 0;  // clocks
    uint64_t linePeriod = 1;
    uint32_t lineBytes = 0;
    uint64_t ringLines = 0;
    std::string problem;  // why no line can be scanned with these settings; empty when fine
};

// The lead-in pixels of a sensor mode.
int32_t SensorLeadIn(uint16_t modeDpi);

ScanSetup DecodeScanSetup(const RegisterFile& registers);

}  // namespace s120::sim
