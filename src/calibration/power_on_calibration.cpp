/*
 * Runs the offset and lamp calibrations at three resolutions and converts their results to and
 * from the flat value sets kept in the store. The resolution is passed through the context's
 * scanSettings, and the results go into the context's calibration record. Lamp values are stored
 * together with their complements; a matching pair is reused, which spares the carriage moves and
 * lamp scans. Otherwise the carriage goes to the white strip, the lamp is measured and the new
 * pair is stored.
 */
#include "calibration/power_on_calibration.h"

#include "api/driver.h"
#include "calibration/lamp_calibration.h"
#include "calibration/offset_calibration.h"

namespace s120 {

// The channel is the outer index: channel 1 at resolution 2 goes to element 5. Negative offsets
// keep their 16-bit pattern, so -5 is stored as 0xFFFB.
StoreValueSet OffsetStoreValues(const int32_t (&offsets)[3][3]) {
    StoreValueSet values{};
    for (size_t ch = 0; ch < 3; ++ch)
        for (size_t res = 0; res < 3; ++res)
            values[ch * 3 + res] = static_cast<uint16_t>(offsets[ch][res]);
    return values;
}

// The cast to a signed 16-bit value restores negative offsets: 0xFFFB becomes -5 again, not 65531.
void OffsetsFromStore(const StoreValueSet& values, int32_t (&offsets)[3][3]) {
    for (size_t ch = 0; ch < 3; ++ch)
        for (size_t res = 0; res < 3; ++res)
            offsets[ch][res] = static_cast<int16_t>(values[ch * 3 + res]);
}

// Here the resolution is the outer index, the reverse of the offsets' layout: channel 1 at
// resolution 2 goes to element 7.
StoreValueSet LampStoreValues(const uint16_t (&pwm)[3][3]) {
    StoreValueSet values{};
    for (size_t res = 0; res < 3; ++res)
        for (size_t ch = 0; ch < 3; ++ch)
            values[res * 3 + ch] = pwm[res][ch];
    return values;
}

// An on-time of 600 (0x0258) has the complement 0xFDA7.
StoreValueSet Complements(const StoreValueSet& values) {
    StoreValueSet complements{};
    for (size_t k = 0; k < values.size(); ++k)
        complements[k] = static_cast<uint16_t>(0xFFFF - values[k]);
    return complements;
}

// Slots that both read as zeros, or both as 0xFFFF, fail this check, so blank contents are not
// taken for a calibration.
bool AreComplements(const StoreValueSet& values, const StoreValueSet& complements) {
    return Complements(values) == complements;
}

// The pause comes even when an earlier step has failed; the move itself is then skipped and the
// status kept. This lets callers chain steps without testing in between.
void MoveStep(Driver& driver, TransportResult& status, const CarriageMove& move) {
    driver.commands().clock().Sleep(10);
    if (status == kTransportOk)
        status = MoveCarriage(driver, move);
}

void SeekStep(Driver& driver, TransportResult& status, uint32_t period) {
    driver.commands().clock().Sleep(10);
    if (status == kTransportOk)
        status = SeekSensor(driver, period);
}

namespace {

// Changes the shared settings and does not restore them: after a loop over the resolutions the
// last one stays in place.
void SetCalibrationResolution(Driver& driver, uint16_t resolution) {
    driver.context().scanSettings.hwXRes = resolution;
    driver.context().scanSettings.hwYRes = resolution;
}

}  // namespace

TransportResult CalibrateOffsets(Driver& driver) {
    CalibrationResults& calibration = driver.context().calibration;
    for (size_t res = 0; res < 3; ++res) {
        SetCalibrationResolution(driver, kCalibrationResolutions[res]);
        int32_t red = 0, green = 0, blue = 0;
        const TransportResult status = StaticOffsetCalibration(driver, red, green, blue);
        // Copied before the status is checked, so a failed resolution leaves zeros in its column
        // while those measured earlier keep their values.
        calibration.AfeOffsets[0][res] = red;
        calibration.AfeOffsets[1][res] = green;
        calibration.AfeOffsets[2][res] = blue;
        if (status != kTransportOk)
            return status;
    }
    return kTransportOk;
}

void CalibrateLamp(Driver& driver, TransportResult& status) {
    CalibrationResults& calibration = driver.context().calibration;
    StoreValueSet stored{}, complements{};
    if (status == kTransportOk)
        status = LoadValues(driver, kSlotLampPwm, stored);
    if (status == kTransportOk)
        status = LoadValues(driver, kSlotLampPwmComplement, complements);
    if (status != kTransportOk)
        return;
    // The stored values use the resolution as outer index, as LampStoreValues wrote them.
    if (AreComplements(stored, complements)) {
        for (size_t res = 0; res < 3; ++res)
            for (size_t ch = 0; ch < 3; ++ch)
                calibration.LampPwm[res][ch] = stored[res * 3 + ch];
        calibration.LampPwmValid = 1;
        return;
    }

    // From the home sensor onto the white strip.
    MoveStep(driver, status, kParkMove);
    // The park move precedes the seek, which makes the sensor the common reference from which the
    // move to the strip is counted.
    SeekStep(driver, status, kSeekPeriod);
    MoveStep(driver, status, kToWhiteStripMove);
    for (size_t res = 0; res < 3 && status == kTransportOk; ++res) {
        SetCalibrationResolution(driver, kCalibrationResolutions[res]);
        uint16_t red = 0, green = 0, blue = 0;
        status = LampPWMCalibration(driver, red, green, blue);
        if (status == kTransportOk) {
            calibration.LampPwm[res][0] = red;
            calibration.LampPwm[res][1] = green;
            calibration.LampPwm[res][2] = blue;
        }
    }
    MoveStep(driver, status, kParkMove);
    SeekStep(driver, status, kSeekPeriod);
    driver.commands().clock().Sleep(10);
    if (status != kTransportOk)
        return;

    const StoreValueSet values = LampStoreValues(calibration.LampPwm);
    // The values go first and the complements second. If the second store fails, the new values
    // stand beside the old complements, and the comparison above will normally reject the pair on
    // the next run.
    status = StoreValues(driver, kSlotLampPwm, values);
    if (status == kTransportOk)
        status = StoreValues(driver, kSlotLampPwmComplement, Complements(values));
    // Set only once both halves are stored; after a failed store the measured on-times are in the
    // record but not marked valid here.
    if (status == kTransportOk)
        calibration.LampPwmValid = 1;
}

}  // namespace s120
