/*
 * Fills the calibration results with front-end offsets and lamp on-times for three resolutions,
 * and converts both to and from the nine-word sets kept in the calibration store. The step helpers
 * chain on one shared status: once it holds an error, later steps only sleep. Lamp values are
 * reused when the stored set and its complement agree; otherwise the carriage is taken to the
 * white strip, the lamp is measured and the new pair is stored.
 */
#include "calibration/power_on_calibration.h"

#include "calibration/lamp_calibration.h"
#include "calibration/offset_calibration.h"
#include "device/device_link.h"

namespace s120 {

// Channel is the outer index here, unlike the lamp set: green at 300 dpi is word 3, but word 1 in
// LampStoreValues. A negative offset wraps to 16 bits, so -5 is stored as 0xFFFB.
StoreValueSet OffsetStoreValues(const int32_t (&offsets)[3][3]) {
    StoreValueSet values{};
    for (size_t ch = 0; ch < 3; ++ch)
        for (size_t res = 0; res < 3; ++res)
            values[ch * 3 + res] = static_cast<uint16_t>(offsets[ch][res]);
    return values;
}

void OffsetsFromStore(const StoreValueSet& values, int32_t (&offsets)[3][3]) {
    // The int16_t cast restores the sign; without it 0xFFFB would come back as 65531 instead of
    // -5.
    for (size_t ch = 0; ch < 3; ++ch)
        for (size_t res = 0; res < 3; ++res)
            offsets[ch][res] = static_cast<int16_t>(values[ch * 3 + res]);
}

StoreValueSet LampStoreValues(const uint16_t (&pwm)[3][3]) {
    StoreValueSet values{};
    for (size_t res = 0; res < 3; ++res)
        for (size_t ch = 0; ch < 3; ++ch)
            values[res * 3 + ch] = pwm[res][ch];
    return values;
}

StoreValueSet Complements(const StoreValueSet& values) {
    StoreValueSet complements{};
    // For example 0x1234 becomes 0xEDCB.
    for (size_t k = 0; k < values.size(); ++k)
        complements[k] = static_cast<uint16_t>(0xFFFF - values[k]);
    return complements;
}

bool AreComplements(const StoreValueSet& values, const StoreValueSet& complements) {
    // Two slots that both read all zeros, or both all 0xFFFF, are rejected, since neither value is
    // its own complement.
    return Complements(values) == complements;
}

void MoveStep(const DeviceLink& device, TransportResult& status, const CarriageMove& move) {
    // The pause comes before the status test, so a skipped step still takes its 10 ms.
    device.commands.clock().Sleep(10);
    if (status == kTransportOk)
        status = MoveCarriage(device, move);
}

void HomeStep(const DeviceLink& device, TransportResult& status, const CarriageMove& move,
              MoveReport* report) {
    device.commands.clock().Sleep(10);
    if (status == kTransportOk)
        status = MoveHome(device, move, report);
}

void SeekStep(const DeviceLink& device, TransportResult& status, uint32_t period) {
    device.commands.clock().Sleep(10);
    if (status == kTransportOk)
        status = SeekSensor(device, period);
}

namespace {

void SetCalibrationResolution(const DeviceLink& device, uint16_t resolution) {
    // StaticOffsetCalibration takes its resolution from these two fields, so they must be set
    // before it runs. Nothing here puts the old values back: 1200 remains after a full loop.
    device.context.scanSettings.hwXRes = resolution;
    device.context.scanSettings.hwYRes = resolution;
}

}  // namespace

TransportResult CalibrateOffsets(const DeviceLink& device) {
    CalibrationResults& calibration = device.context.calibration;
    for (size_t res = 0; res < 3; ++res) {
        SetCalibrationResolution(device, kCalibrationResolutions[res]);
        int32_t red = 0, green = 0, blue = 0;
        const TransportResult status = StaticOffsetCalibration(device, red, green, blue);
        // Copied before the status test, so a failed resolution leaves zeros in its column while
        // the columns already measured stay.
        calibration.AfeOffsets[0][res] = red;
        calibration.AfeOffsets[1][res] = green;
        calibration.AfeOffsets[2][res] = blue;
        if (status != kTransportOk)
            return status;
    }
    return kTransportOk;
}

void CalibrateLamp(const DeviceLink& device, TransportResult& status) {
    CalibrationResults& calibration = device.context.calibration;
    StoreValueSet stored{}, complements{};
    if (status == kTransportOk)
        status = LoadValues(device, kSlotLampPwm, stored);
    if (status == kTransportOk)
        status = LoadValues(device, kSlotLampPwmComplement, complements);
    if (status != kTransportOk)
        return;
    // A valid pair ends the work here, with no carriage movement.
    if (AreComplements(stored, complements)) {
        for (size_t res = 0; res < 3; ++res)
            for (size_t ch = 0; ch < 3; ++ch)
                calibration.LampPwm[res][ch] = stored[res * 3 + ch];
        calibration.LampPwmValid = 1;
        return;
    }

    // From the home sensor onto the white strip.
    HomeStep(device, status, kParkMove);
    // The seek follows the park and precedes the move, because kToWhiteStripMove is a fixed
    // distance counted from the home sensor.
    SeekStep(device, status, kSeekPeriod);
    MoveStep(device, status, kToWhiteStripMove);
    for (size_t res = 0; res < 3 && status == kTransportOk; ++res) {
        SetCalibrationResolution(device, kCalibrationResolutions[res]);
        uint16_t red = 0, green = 0, blue = 0;
        status = LampPWMCalibration(device, red, green, blue);
        // A row is filled only by a successful calibration, and the first failure ends the loop.
        if (status == kTransportOk) {
            calibration.LampPwm[res][0] = red;
            calibration.LampPwm[res][1] = green;
            calibration.LampPwm[res][2] = blue;
        }
    }
    HomeStep(device, status, kParkMove);
    SeekStep(device, status, kSeekPeriod);
    device.commands.clock().Sleep(10);
    if (status != kTransportOk)
        return;

    const StoreValueSet values = LampStoreValues(calibration.LampPwm);
    // The values go first and their complements second. If the second write fails, the new values
    // sit beside the old complements; unless the values are unchanged, the pair fails
    // AreComplements and the next run measures again.
    status = StoreValues(device, kSlotLampPwm, values);
    if (status == kTransportOk)
        status = StoreValues(device, kSlotLampPwmComplement, Complements(values));
    // Marked valid only once both slots are written.
    if (status == kTransportOk)
        calibration.LampPwmValid = 1;
}

}  // namespace s120
