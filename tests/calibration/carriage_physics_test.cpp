// Where the driver's fixed move sequences leave the carriage of the device model: the park
// toward home from anywhere on the bed, the seek that follows it, the short move onto the white
// strip for the lamp calibration, and the homing at the end of the power-on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calibration/power_on_calibration.h"
#include "calibration_fixture.h"
#include "sim/scanner_model.h"

namespace s120 {
namespace {

using test::CalibrationWire;

test::TestPlatformOptions StartingAt(int64_t fullSteps) {
    test::TestPlatformOptions options;
    options.scanner.model.startFullSteps = fullSteps;
    return options;
}

class CarriagePhysics : public test::CalibrationWire, public testing::WithParamInterface<int64_t> {
  protected:
    CarriagePhysics() : CalibrationWire(StartingAt(GetParam())) {}
    sim::CarriageReport Carriage() { return scanner().Carriage(); }
};

TEST_P(CarriagePhysics, ParkAndSeekEndAtTheHomeStop) {
    TransportResult status = kTransportOk;
    MoveStep(driver->device(), status, kParkMove);
    ASSERT_EQ(status, kTransportOk);
    EXPECT_TRUE(Carriage().atHome) << Carriage().fullSteps();
    SeekStep(driver->device(), status, kSeekPeriod);
    ASSERT_EQ(status, kTransportOk);
    // The seek runs toward home while the sensor sees the carriage: it ends at the stop,
    // wherever in the sensor's zone the park left it.
    EXPECT_EQ(Carriage().positionUnits, 0);
    EXPECT_TRUE(Carriage().atHome);
}

TEST_P(CarriagePhysics, LampCalibrationStandsOnTheWhiteStrip) {
    TransportResult status = kTransportOk;
    MoveStep(driver->device(), status, kParkMove);
    SeekStep(driver->device(), status, kSeekPeriod);
    MoveStep(driver->device(), status, kToWhiteStripMove);
    ASSERT_EQ(status, kTransportOk);
    // 70 + 10 + 30 steps from the stop: past the home sensor, on the strip.
    EXPECT_DOUBLE_EQ(Carriage().fullSteps(), 110.0);
    EXPECT_FALSE(Carriage().atHome);
}

TEST_P(CarriagePhysics, FinalHomingEndsAtTheHomeStop) {
    TransportResult status = kTransportOk;
    MoveStep(driver->device(), status, kFastHomingMove);
    MoveStep(driver->device(), status, kSlowHomingMove);
    SeekStep(driver->device(), status, kFinalSeekPeriod);
    ASSERT_EQ(status, kTransportOk);
    EXPECT_EQ(Carriage().positionUnits, 0);
    EXPECT_FALSE(Carriage().running);
}

// The ramp of the table builder: n entries from `start` to `end`, 60000 for the motor standing
// before an acceleration and after a deceleration.
uint64_t RampSum(uint32_t n, double start, double end, double exponent) {
    std::vector<double> entries(n);
    const bool accelerating = start > end;
    entries[0] = entries[1] = accelerating ? 60000 : start;
    for (uint32_t k = 1; k + 4 <= n; ++k) {
        const double change = std::abs(start - end) * std::pow(k / (n - 4.0), exponent);
        entries[k + 1] = static_cast<double>(static_cast<uint16_t>(
            static_cast<int32_t>(accelerating ? start - change : start + change)));
    }
    entries[n - 2] = entries[n - 1] = accelerating ? end : 60000;
    uint64_t sum = 0;
    for (double e : entries)
        sum += static_cast<uint64_t>(e);
    return sum;
}

// At the stop, inside the sensor's zone, just beyond it, on the glass, at the far end.
INSTANTIATE_TEST_SUITE_P(From, CarriagePhysics, testing::Values(0, 30, 60, 1500, 7326));

TEST_F(CalibrationWire, MoveTakesTheTimeOfItsTables) {
    ASSERT_EQ(MoveCarriage(driver->device(), kToWhiteStripMove), kTransportOk);
    // 70 acceleration entries from 12000 to 2650 clocks, 10 steps of 2650 + 1 (the full-speed
    // period counts its value and one more clock), 30 deceleration entries from 2650 to 4000.
    const uint64_t clocks =
        RampSum(70, 12000, 2650, 0.1) + 10 * 2651 + RampSum(30, 2650, 4000, 3.0);
    const sim::CarriageReport carriage = scanner().Carriage();
    EXPECT_EQ(carriage.programClocks, clocks);
    EXPECT_EQ(carriage.steps, 110u);
}

}  // namespace
}  // namespace s120
