// The carriage and its motor driven by raw host transfers: where the programs the host writes
// leave the carriage, how long they take on the virtual clock, and what the home sensor and
// the ends of travel do.
#include <gtest/gtest.h>

#include <numeric>

#include "sim/scanner_model.h"
#include "sim/virtual_clock.h"
#include "tests/sim/host_requests.h"

namespace s120::sim {
namespace {

using testing::Host;
using testing::MoveRequest;

// A ramp of `n` periods from `from` to `to` clocks, linear; enough for the motor, which only
// counts and times the entries.
std::vector<uint16_t> Ramp(size_t n, uint16_t from, uint16_t to) {
    std::vector<uint16_t> ramp(n);
    for (size_t i = 0; i < n; ++i) {
        ramp[i] =
            static_cast<uint16_t>(from + (static_cast<int>(to) - from) * static_cast<double>(i) /
                                             static_cast<double>(n > 1 ? n - 1 : 1));
    }
    return ramp;
}

// The driver's moves: start period 4800 and top period 1060 or 530 in move units, which the
// controller counts as 12000 and 2650 or 1325 clocks.
MoveRequest DriverMove(bool forward, size_t accel, size_t decel, uint32_t full, uint16_t top) {
    MoveRequest move;
    move.forward = forward;
    move.rampUp = Ramp(accel, 12000, top);
    move.rampDown = Ramp(decel, top, 4000);
    move.fullSpeedSteps = full;
    move.topPeriod = top;
    return move;
}

// A table word lasts its value (times the prescaler); the full-speed period of 0xFD-0xFE is a
// reload counter: value + 1 clocks without the prescaler, value prescaled clocks with it.
uint64_t Clocks(const MoveRequest& move) {
    const uint32_t shift = move.prescalerCode == 0 ? 0 : move.prescalerCode + 1;
    uint64_t sum = 0;
    if (!move.noRamps) {
        sum = std::accumulate(move.rampUp.begin(), move.rampUp.end(), sum);
        sum = std::accumulate(move.rampDown.begin(), move.rampDown.end(), sum);
    }
    const uint64_t step = shift == 0 ? uint64_t{move.topPeriod} + 1 : move.topPeriod;
    return (sum + uint64_t{move.fullSpeedSteps} * step) << shift;
}

class CarriageTest : public ::testing::Test {
  protected:
    void PowerOnAt(int64_t fullSteps, DeviceFaults faults = {}) {
        VirtualScannerOptions options;
        options.model.startFullSteps = fullSteps;
        options.model.faults = faults;
        scanner_ = std::make_unique<VirtualScanner>(clock_, options);
        host_ = std::make_unique<Host>(*scanner_);
    }
    Host& host() { return *host_; }
    double Position() { return scanner_->Carriage().fullSteps(); }
    bool AtHome() {
        uint8_t status = 0;
        EXPECT_TRUE(host().ReadRegister(0x00, status));
        return (status & 0x10) != 0;
    }
    // Runs a move to its end; returns the step counter.
    uint32_t RunMove(const MoveRequest& move) {
        EXPECT_TRUE(testing::StartMove(host(), move));
        EXPECT_TRUE(testing::WaitMotorIdle(host(), clock_));
        return host().ReadValue(0x09, 3);
    }
    uint32_t RunSeek(uint16_t period = 12000, uint32_t steps = 200, uint8_t control = 0x32) {
        EXPECT_TRUE(testing::StartSeek(host(), period, steps, control));
        EXPECT_TRUE(testing::WaitMotorIdle(host(), clock_));
        return host().ReadValue(0x09, 3);
    }

    VirtualClock clock_;
    std::unique_ptr<VirtualScanner> scanner_;
    std::unique_ptr<Host> host_;
};

struct MoveCase {
    const char* name;
    int64_t start;  // full steps from the home stop
    bool forward;
    size_t accel;
    size_t decel;
    uint32_t full;
    double end;
    uint32_t steps;
};

// The fixed moves of power-on, the start of a scan and the return after one, from the places
// they start at: a move toward home ends at the edge of the sensor's zone (48 steps), or where
// its steps run out.
TEST_F(CarriageTest, TheDriversMovesEndWhereTheirStepsAndTheHomeSensorSay) {
    const MoveCase cases[] = {
        {"power-on park from mid-bed", 3000, false, 200, 100, 12000, 48, 2952},
        {"park from the far end of travel", 7326, false, 100, 60, 12000, 48, 7278},
        {"park one step outside the zone", 49, false, 200, 100, 12000, 48, 1},
        {"second homing move, already home", 48, false, 200, 180, 9000, 48, 0},
        {"forward before the lamp calibration", 0, true, 70, 30, 10, 110, 110},
        {"forward towards the scan start", 0, true, 200, 100, 1074, 1374, 1374},
        {"return after a scan", 1500, false, 120, 180, 1300, 48, 1452},
        {"return shorter than the way home", 5000, false, 120, 180, 10, 4690, 310},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        PowerOnAt(c.start);
        const uint32_t steps = RunMove(DriverMove(c.forward, c.accel, c.decel, c.full, 2650));
        EXPECT_EQ(Position(), c.end);
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(AtHome(), c.end <= 48);
    }
}

struct SeekCase {
    const char* name;
    int64_t start;
    uint8_t control;
    double end;
    uint32_t steps;
};

TEST_F(CarriageTest, TheSeekMovesOnlyWhileTheSensorSeesTheCarriage) {
    const SeekCase cases[] = {
        {"toward home from the zone's edge: on to the stop, then stalls", 48, 0x32, 0, 200},
        {"toward home from inside the zone", 10, 0x32, 0, 200},
        {"sensor inactive: no step", 49, 0x32, 49, 0},
        {"away from home: ends with the step that leaves the zone", 40, 0x31, 49, 9},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        PowerOnAt(c.start);
        EXPECT_EQ(RunSeek(12000, 200, c.control), c.steps);
        EXPECT_EQ(Position(), c.end);
    }
}

// Park then seek, as every parking sequence of the driver does, leaves the carriage at the
// home stop from wherever it started.
TEST_F(CarriageTest, ParkingThenSeekingAlwaysEndsAtTheHomeStop) {
    for (int64_t start : {0, 30, 48, 49, 246, 3000, 7326}) {
        SCOPED_TRACE(start);
        PowerOnAt(start);
        if (!AtHome()) {
            RunMove(DriverMove(false, 100, 60, 12000, 2650));
        }
        EXPECT_TRUE(AtHome());
        RunSeek();
        EXPECT_EQ(Position(), 0);
        EXPECT_TRUE(AtHome());
    }
}

TEST_F(CarriageTest, AForwardMovePastTheEndOfTravelStallsThere) {
    PowerOnAt(0);
    const MoveRequest move = DriverMove(true, 70, 30, 12000, 2650);
    EXPECT_EQ(RunMove(move), 12100u) << "the sequencer issues every step";
    EXPECT_EQ(Position(), 7326);
    EXPECT_EQ(scanner_->Carriage().programClocks, Clocks(move));
    // Back from the stall: the carriage is where it stalled, not where the steps would be.
    RunMove(DriverMove(false, 10, 10, 100, 2650));
    EXPECT_EQ(Position(), 7326 - 120);
}

// The move's length on the virtual clock is the sum of its periods: ramps from the tables,
// the full-speed steps at 0xFD-0xFE (value + 1 clocks without the prescaler, which is why the
// driver programs a scan's step as its period less 1), all times the prescaler of 0xF6.
// Register 0x01 shows the motor busy until the move's last period has passed.
TEST_F(CarriageTest, AMoveLastsTheSumOfItsPeriods) {
    MoveRequest ramped = DriverMove(true, 200, 100, 6000, 1325);
    MoveRequest prescaled = DriverMove(true, 20, 10, 100, 1325);
    prescaled.prescalerCode = 1;
    MoveRequest unramped = DriverMove(true, 20, 10, 500, 1325);
    unramped.noRamps = true;
    for (const MoveRequest* move : {&ramped, &prescaled, &unramped}) {
        PowerOnAt(0);
        const uint64_t clocks = Clocks(*move);
        const uint64_t start = clock_.Now();
        ASSERT_TRUE(testing::StartMove(host(), *move));
        ASSERT_TRUE(testing::WaitMotorIdle(host(), clock_, 1));
        EXPECT_EQ(clock_.Now() - start, (clocks + 2499) / 2500) << "busy until the end";
        EXPECT_EQ(scanner_->Carriage().programClocks, clocks);
        EXPECT_EQ(Position(),
                  move->fullSpeedSteps +
                      (move->noRamps ? 0 : move->rampUp.size() + move->rampDown.size()));
    }
}

// The 12000-step park of power-on takes its 13 virtual seconds at once: the test thread only
// sleeps on the virtual clock between its polls.
TEST_F(CarriageTest, ALongParkRunsOnTheVirtualClock) {
    PowerOnAt(7326);
    const MoveRequest park = DriverMove(false, 200, 100, 12000, 2650);
    const uint64_t start = clock_.Now();
    ASSERT_TRUE(testing::StartMove(host(), park));
    EXPECT_FALSE(AtHome());
    ASSERT_TRUE(testing::WaitMotorIdle(host(), clock_));
    const uint64_t travelled = 7326 - 48;
    EXPECT_GE(clock_.Now() - start, travelled * 2650 / 2500 - 300);
    EXPECT_TRUE(AtHome());
}

TEST_F(CarriageTest, TheStepModeOfThePhaseTableSetsTheDistanceOfAStep) {
    for (auto [mode, fullSteps] :
         {std::pair<uint8_t, double>{0x00, 100}, {0x02, 50}, {0x06, 25}, {0x0E, 12.5}}) {
        PowerOnAt(100);
        MoveRequest move = DriverMove(true, 0, 0, 100, 2650);
        move.noRamps = true;
        move.phaseMode = mode;
        RunMove(move);
        EXPECT_EQ(Position(), 100 + fullSteps) << "0x50 = " << int(mode);
    }
}

TEST_F(CarriageTest, AMotorThatIsNotEnergisedStepsInVain) {
    PowerOnAt(500);
    MoveRequest move = DriverMove(true, 10, 10, 100, 2650);
    move.drive = 0x10;
    EXPECT_EQ(RunMove(move), 120u);
    EXPECT_EQ(Position(), 500);
}

TEST_F(CarriageTest, StoppingAMoveLeavesTheCarriageWhereItIs) {
    PowerOnAt(0);
    MoveRequest move = DriverMove(true, 0, 0, 12000, 2499);
    move.noRamps = true;
    ASSERT_TRUE(testing::StartMove(host(), move));
    clock_.Sleep(1000);  // 1000 steps of 1 ms (2499 + 1 clocks)
    ASSERT_TRUE(host().WriteRegisters({{0xF3, 0x21}, {0xF4, 0x00}}));
    uint8_t busy = 0xFF;
    ASSERT_TRUE(host().ReadRegister(0x01, busy));
    EXPECT_EQ(busy & 0x1F, 0);
    EXPECT_EQ(Position(), 1000);
    clock_.Sleep(1000);
    EXPECT_EQ(Position(), 1000);
    EXPECT_EQ(host().ReadValue(0x09, 3), 1000u);
}

TEST_F(CarriageTest, AJammedCarriageOrADeadSensorNeverComesHome) {
    DeviceFaults jammed;
    jammed.mechanics.motorJammed = true;
    PowerOnAt(3000, jammed);
    EXPECT_EQ(RunMove(DriverMove(false, 200, 100, 12000, 2650)), 12300u);
    EXPECT_EQ(Position(), 3000);
    EXPECT_FALSE(AtHome());

    DeviceFaults blind;
    blind.mechanics.homeSensorDead = true;
    PowerOnAt(3000, blind);
    EXPECT_EQ(RunMove(DriverMove(false, 200, 100, 12000, 2650)), 12300u) << "no sensor stop";
    EXPECT_EQ(Position(), 0) << "stalled at the home stop";
    EXPECT_FALSE(AtHome());
    EXPECT_EQ(RunSeek(), 0u);
}

}  // namespace
}  // namespace s120::sim
