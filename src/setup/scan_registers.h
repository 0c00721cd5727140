// The scan register computation: line geometry, sensor timing patterns, exposure and lamp
// windows, data format and image memory layout of one scan, as register values. Pure: the
// values go into the scan register lists and into four lists that the caller sends at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "model/register_list.h"
#include "model/scan_settings.h"
#include "model/scanner_context.h"
#include "setup/pass_kind.h"
#include "transport/transport_result.h"

namespace s120 {

// The sensor timing patterns that the RegModify settings may replace, in reading order.
enum class TimingPattern : uint8_t { r82, r1EC, r1F0, r1D4, r1D8, r1DC, r1E4, r1E8, count };
inline constexpr size_t kTimingPatternCount = static_cast<size_t>(TimingPattern::count);
// The RegModify value names of the patterns, in the same order.
inline constexpr const char* kTimingPatternNames[kTimingPatternCount] = {
    "82~85", "1EC~1EF", "1F0~1F3", "1D4~1D7", "1D8~1DB", "1DC~1DF", "1E4~1E7", "1E8~1EB"};

// Replacement values read from the settings store; empty when the switch is off or the
// value is absent.
using TimingPatternOverrides = std::array<std::optional<int32_t>, kTimingPatternCount>;

// The context values the computation reads besides the record and the lists.
struct ScanRegisterInputs {
    uint32_t lampTrialMode = 0;
    uint32_t lampPwmValid = 0;
    uint16_t lampPwm[3][3] = {};  // [300/600/1200][R/G/B]
    uint16_t scanYRes = 0;        // hwYRes of the caller's scan; the shading pass follows it
    TimingPatternOverrides overrides{};
};

// The scan register lists of the context, changed in place.
struct ScanRegisterLists {
    RegisterList& low;
    RegisterList& high;
    RegisterList& high2;
};

// The four lists sent straight to the controller, in this order.
struct ScanRegisterWrites {
    RegisterList timingPatterns;  // bank 1: patterns that are in none of the scan lists
    RegisterList lineWindow;      // bank 0: line length, lamp windows, pixel window
    RegisterList lineStores;      // bank 1: line-store addresses
    RegisterList lineStores2;     // bank 2
    // kTransportLayout when the image memory cannot hold the scan: then only the first list
    // is to be sent, and the lists hold the values set before the check.
    TransportResult status = kTransportOk;
};

// 300, 600 or 1200: the sensor resolution a horizontal resolution is read at.
uint16_t BaseResolution(uint16_t hwXRes);

// The value of the exposure registers 0xB0-0xB1.
uint16_t ExposureRegisterValue(PassKind pass, const ScanSettings& settings, uint16_t scanYRes);

// The lamp's on-time per channel (R, G, B) in clocks.
std::array<uint16_t, 3> LampOnTimes(const ScanSettings& settings, const ScanRegisterInputs& in);

struct LampWindow {
    uint16_t start = 0;
    uint16_t end = 0;
};
// The lamp windows per channel, or nothing when a grey scan names no channel.
std::optional<std::array<LampWindow, 3>> LampWindows(const ScanSettings& settings,
                                                     const std::array<uint16_t, 3>& onTimes);

// Computes the scan's registers into `lists`, `shadow` and `settings` (hwXRes for the shading
// pass, reg90Value, imageTopSlot, motorTableSlot) and returns the direct writes.
ScanRegisterWrites PlanScanRegisters(ScanSettings& settings, PassKind pass,
                                     const ScanRegisterInputs& inputs, RegisterShadow& shadow,
                                     ScanRegisterLists lists);

}  // namespace s120
