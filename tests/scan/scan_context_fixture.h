// A context with the register lists as InitializeDriver leaves them, and records of typical
// scans, for the pure computations of the scan set-up.
#pragma once

#include <cstdint>
#include <vector>

#include "model/context_initialization.h"
#include "model/scan_settings.h"
#include "model/scanner_context.h"
#include "setup/scan_registers.h"

namespace s120::test {

inline void PrepareRegisterLists(ScannerContext& context) {
    context.shadow = DefaultRegisterShadow();
    InitializeRegisterLists(context);
}

// A record as SetScanParameter leaves it for a scan at `dpi` across and down.
inline ScanSettings ScanRecord(uint16_t hwXRes, uint16_t hwYRes, bool colour, uint8_t bits) {
    ScanSettings s;
    s.hwXRes = hwXRes;
    s.hwYRes = hwYRes;
    s.hwPixels = static_cast<uint16_t>((hwXRes / 300) * 2552 + 16);
    s.hwLines = 100;
    s.hwColourMode = colour ? kColourModeColour : kColourModeGrey;
    s.hwBitsPerPixel = static_cast<uint8_t>(colour ? 3 * bits : bits);
    s.greyChannel = 2;
    s.lampOn = 1;
    s.shadingEnable = 1;
    s.gammaEnable = 1;
    s.exposureTime = hwYRes >= 1200  ? 12000
                     : hwYRes >= 600 ? (colour ? 7700 : 5500)
                     : hwYRes >= 300 ? (colour ? 2800 : 3200)
                                     : (colour ? 2800 : 4000);
    return s;
}

// Little-endian value of `count` consecutive registers of a list.
inline uint32_t ListValue(const RegisterList& list, uint16_t first, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | list.Get(static_cast<uint16_t>(first + i));
    return value;
}

// The (register, value) pairs of a list as full register numbers.
inline std::vector<std::pair<uint16_t, uint8_t>> Pairs(const RegisterList& list) {
    std::vector<std::pair<uint16_t, uint8_t>> pairs;
    for (size_t i = 0; i < list.pairCount(); ++i) {
        pairs.emplace_back(list.registerAt(i), list.bytes()[2 * i + 1]);
    }
    return pairs;
}

struct Planned {
    ScanSettings settings;
    ScanRegisterWrites writes;
};

inline Planned Plan(ScannerContext& context, ScanSettings settings, PassKind pass,
                    const ScanRegisterInputs& inputs = {}) {
    Planned p{settings, {}};
    p.writes =
        PlanScanRegisters(p.settings, pass, inputs, context.shadow,
                          {context.ScanRegsLow, context.ScanRegsHigh, context.ScanRegsHigh2});
    return p;
}

}  // namespace s120::test
