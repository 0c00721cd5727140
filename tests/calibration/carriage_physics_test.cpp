// Where the driver's fixed move sequences leave the carriage of the device model: the park
// toward home from anywhere on the bed, the seek that follows it, the short move onto the white
// strip for the lamp calibration, and the homing at the end of the power-on.
#include <gtest/gtest.h>

#include "calibration/power_on_calibration.h"
#include "calibration_fixture.h"
#include "sim/scanner_model.h"

namespace s120 {
namespace {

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
    MoveStep(*driver, status, kParkMove);
    ASSERT_EQ(status, kTransportOk);
    EXPECT_TRUE(Carriage().atHome) << Carriage().fullSteps();
    SeekStep(*driver, status, kSeekPeriod);
    ASSERT_EQ(status, kTransportOk);
    // The seek runs toward home while the sensor sees the carriage: it ends at the stop,
    // wherever in the sensor's zone the park left it.
    EXPECT_EQ(Carriage().positionUnits, 0);
    EXPECT_TRUE(Carriage().atHome);
}

TEST_P(CarriagePhysics, LampCalibrationStandsOnTheWhiteStrip) {
    TransportResult status = kTransportOk;
    MoveStep(*driver, status, kParkMove);
    SeekStep(*driver, status, kSeekPeriod);
    MoveStep(*driver, status, kToWhiteStripMove);
    ASSERT_EQ(status, kTransportOk);
    // 70 + 10 + 30 steps from the stop: past the home sensor, on the strip.
    EXPECT_DOUBLE_EQ(Carriage().fullSteps(), 110.0);
    EXPECT_FALSE(Carriage().atHome);
}

TEST_P(CarriagePhysics, FinalHomingEndsAtTheHomeStop) {
    TransportResult status = kTransportOk;
    MoveStep(*driver, status, kFastHomingMove);
    MoveStep(*driver, status, kSlowHomingMove);
    SeekStep(*driver, status, kFinalSeekPeriod);
    ASSERT_EQ(status, kTransportOk);
    EXPECT_EQ(Carriage().positionUnits, 0);
    EXPECT_FALSE(Carriage().running);
}

// At the stop, inside the sensor's zone, just beyond it, on the glass, at the far end.
INSTANTIATE_TEST_SUITE_P(From, CarriagePhysics, testing::Values(0, 30, 60, 1500, 7326));

}  // namespace
}  // namespace s120
