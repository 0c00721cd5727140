#include "calibration/lamp_calibration.h"

#include <algorithm>

#include "calibration/calibration_scan.h"
#include "calibration/calibration_settings.h"
#include "calibration/lamp_light.h"
#include "calibration/offset_calibration.h"
#include "device/device_link.h"
#include "setup/configure_scan.h"

namespace s120 {

// The second on-time is always one and a half times the first, so the two levels differ by enough
// to give a slope.
std::array<int32_t, 2> LampTrialPwms(uint16_t xRes) {
    switch (xRes) {
        case 300:
            return {600, 900};
        case 600:
            return {1200, 1800};
        default:
            return {2400, 3600};
    }
}

// Taking the brightest segment instead of the whole line's mean keeps dark patches from lowering
// the level, while averaging 50 pixels damps single bright ones. With 100 pixels only the segment
// at 0 counts, because 50 + 50 is not below 100.
std::array<int32_t, 3> SegmentMaxima(std::span<const uint8_t> line, uint32_t pixels) {
    std::array<int32_t, 3> maxima{};
    // The span may hold fewer pixels than asked for; the smaller count keeps the index below
    // inside it.
    pixels = std::min<uint32_t>(pixels, static_cast<uint32_t>(line.size() / 3));
    // Written as start + 50 < pixels so that a line of fewer than 50 pixels has no segment
    // instead of an unsigned wrap-around.
    for (uint32_t start = 0; start + kSegmentPixels < pixels; start += kSegmentPixels) {
        for (size_t ch = 0; ch < 3; ++ch) {
            int32_t sum = 0;
            for (uint32_t p = start; p < start + kSegmentPixels; ++p)
                sum += line[3 * p + ch];
            maxima[ch] = std::max(maxima[ch], sum / static_cast<int32_t>(kSegmentPixels));
        }
    }
    return maxima;
}

std::array<uint16_t, 3> PwmsFromTrials(const std::array<int32_t, 2>& trials,
                                       const std::array<int32_t, 3>& low,
                                       const std::array<int32_t, 3>& high) {
    std::array<uint16_t, 3> pwms{};
    for (size_t ch = 0; ch < 3; ++ch) {
        // A level that does not rise says nothing about the slope (and would divide by 0).
        int64_t pwm = kPwmLimit;
        if (high[ch] > low[ch]) {
            // The product is formed before the division to keep precision. With trials 600 and 900
            // and levels 80 and 110, the result is 600 + 40 * 300 / 30 = 1000.
            pwm = trials[0] + static_cast<int64_t>(kWhiteTarget - low[ch]) *
                                  (trials[1] - trials[0]) / (high[ch] - low[ch]);
        }
        if (pwm < 0 || pwm > kPwmLimit)
            pwm = kPwmLimit;
        pwms[ch] = static_cast<uint16_t>(pwm);
    }
    return pwms;
}

TransportResult LampPWMCalibration(const DeviceLink& device, uint16_t& red, uint16_t& green,
                                   uint16_t& blue) {
    ScannerContext& context = device.context;
    Clock& clock = device.commands.clock();
    const uint16_t xRes = context.scanSettings.hwXRes;
    const uint16_t yRes = context.scanSettings.hwYRes;

    // One lit colour line a third of an inch from the left edge, eight inches wide.
    ScanSettings record;
    BuildCalibrationSettings(record, kColourModeColour, xRes, yRes, 8,
                             static_cast<uint16_t>(xRes * 100 / 300), 0,
                             static_cast<uint16_t>(xRes * 2400 / 300), 1);
    record.hwBitsPerPixel = 24;
    record.lampOn = 1;
    record.stationary = 1;
    const std::array<int32_t, 2> trials = LampTrialPwms(record.hwXRes);

    std::array<std::array<int32_t, 3>, 2> levels{};
    for (size_t q = 0; q < trials.size(); ++q) {
        clock.Sleep(10);
        std::fill(std::begin(record.trialPwm), std::end(record.trialPwm),
                  static_cast<uint16_t>(trials[q]));
        TrialMode trial(context.calibration.LampTrialMode);
        TransportResult status = ConfigureScan(device, record, PassKind::FrontEndPass);
        if (status != kTransportOk)
            return status;
        WorkBuffer lines = AllocateCalibrationLines(device, record);
        if (!lines)
            return kTransportNoMemory;
        clock.Sleep(10);
        status = ScanCalibrationLines(device, record, lines);
        if (status != kTransportOk)
            return status;
        levels[q] = SegmentMaxima({lines.data(), CalibrationLineBytes(record)}, record.hwPixels);
    }
    // A single channel that does not rise is left at the on-time limit; a lamp that lights
    // none of them cannot be calibrated at all.
    if (!TrialsSawLight(levels[0], levels[1], kDarkTarget))
        return kLampDark;
    const std::array<uint16_t, 3> pwms = PwmsFromTrials(trials, levels[0], levels[1]);
    red = pwms[0];
    green = pwms[1];
    blue = pwms[2];
    return kTransportOk;
}

}  // namespace s120
