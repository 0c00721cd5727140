/*
 * Finds the front-end offset code at which each colour channel's dark level would meet the target.
 * The scan is configured once, then one dark line is read per trial with only the trial offset
 * changed. Each line is reduced to three channel means, and the two sets of means give a straight
 * line per channel that is solved for the code.
 */
#include "calibration/offset_calibration.h"

#include <algorithm>

#include "calibration/calibration_scan.h"
#include "calibration/calibration_settings.h"
#include "device/device_link.h"
#include "setup/configure_scan.h"

namespace s120 {

std::array<int32_t, 3> ChannelMeans(std::span<const uint8_t> line, uint32_t pixels) {
    std::array<int32_t, 3> means{};
    // Capped at the whole pixels the span holds, so the loop stays inside it: 10 bytes allow 3
    // pixels.
    const uint32_t count = std::min<uint32_t>(pixels, static_cast<uint32_t>(line.size() / 3));
    // Also keeps a zero `pixels` away from the division below.
    if (count == 0)
        return means;
    for (size_t ch = 0; ch < 3; ++ch) {
        uint64_t sum = 0;
        for (uint32_t p = 0; p < count; ++p)
            sum += line[3 * p + ch];
        means[ch] = static_cast<int32_t>(sum / pixels);
    }
    return means;
}

std::array<int32_t, 3> OffsetsFromTrials(const std::array<int32_t, 3>& low,
                                         const std::array<int32_t, 3>& high) {
    // Usable only when the dark level is above 0 at the low code (not clipped) and rises by
    // at least 1 to the high code, so the slope below is never a division by zero.
    for (size_t ch = 0; ch < 3; ++ch) {
        if (low[ch] < 1 || low[ch] > high[ch] - 1)
            return {kOffsetLimit, kOffsetLimit, kOffsetLimit};
    }
    std::array<int32_t, 3> offsets{};
    const int32_t span = kOffsetTrials[1] - kOffsetTrials[0];
    for (size_t ch = 0; ch < 3; ++ch) {
        // Means of 4 at code 150 and 24 at code 250 give 150 + (8 - 4) * 100 / 20 = 170.
        // Multiplying before dividing keeps the fraction of a code per level. Means of 100 and 110
        // give -770, which the clamp turns into -255.
        const int32_t offset =
            kOffsetTrials[0] + (kDarkTarget - low[ch]) * span / (high[ch] - low[ch]);
        offsets[ch] = std::clamp(offset, -kOffsetLimit, kOffsetLimit);
    }
    return offsets;
}

TransportResult StaticOffsetCalibration(const DeviceLink& device, int32_t& red, int32_t& green,
                                        int32_t& blue) {
    // Cleared first because CalibrateOffsets copies the outputs before it looks at the status.
    red = green = blue = 0;
    ScannerContext& context = device.context;
    Clock& clock = device.commands.clock();
    const uint16_t xRes = context.scanSettings.hwXRes;
    const uint16_t yRes = context.scanSettings.hwYRes;

    // One colour line, one inch from the left edge, eight inches wide, lamp off, carriage still.
    ScanSettings record;
    BuildCalibrationSettings(record, kColourModeColour, xRes, yRes, 8,
                             static_cast<uint16_t>(xRes * 300 / 300), 0,
                             static_cast<uint16_t>(xRes * 2400 / 300), 1);
    record.hwBitsPerPixel = 24;
    record.lampOn = 0;
    record.stationary = 1;
    TransportResult status = ConfigureScan(device, record, PassKind::FrontEndPass);
    if (status != kTransportOk)
        return status;

    std::array<std::array<int32_t, 3>, 2> means{};
    for (size_t q = 0; q < kOffsetTrials.size(); ++q) {
        clock.Sleep(10);
        WorkBuffer lines = AllocateCalibrationLines(device, record);
        if (!lines)
            return kTransportNoMemory;
        clock.Sleep(10);
        {
            // The inner braces end `trial` right after the scan, before a failed status can
            // return.
            TrialMode trial(context.calibration.OffsetTrialMode);
            record.trialOffset = kOffsetTrials[q];
            status = ScanCalibrationLines(device, record, lines);
        }
        if (status != kTransportOk)
            return status;
        means[q] = ChannelMeans({lines.data(), CalibrationLineBytes(record)}, record.hwPixels);
    }
    // Unusable trials still return kTransportOk, with 255 in all three outputs.
    const std::array<int32_t, 3> offsets = OffsetsFromTrials(means[0], means[1]);
    red = offsets[0];
    green = offsets[1];
    blue = offsets[2];
    return kTransportOk;
}

}  // namespace s120
