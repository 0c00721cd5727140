// What the carriage moves send: the start list of a ramped move, its motor tables in image
// memory and their read-back check, the seek off the home sensor and the motor drive set-up.
#include <gtest/gtest.h>

#include <cmath>

#include "calibration_fixture.h"
#include "device/carriage_moves.h"

namespace s120 {
namespace {

using test::CalibrationWire;
using test::Pairs;
using test::Words;

constexpr uint16_t kStanding = 60000;

struct MoveCase {
    const char* name;
    CarriageMove move;
    uint8_t slot;
    uint8_t initial96;
    uint8_t control;     // 0xF3
    uint16_t topClocks;  // 0xFD-0xFE
    uint8_t listed96;    // 0x96 in the start list
    uint8_t restored96;  // 0x96 after the wait
    uint32_t tableWord;  // acceleration table in image memory
};

// Periods are in move units; the controller clock of 400 ns makes a unit 2.5 clocks.
const MoveCase kMoves[] = {
    // drive type 1 (2650 clocks); backward with bit 7 set: bit 5 set, bit 7 cleared
    {"ParkAtPowerOn",
     {false, 4800, 1060, 200, 100, 12000, 1, true},
     63,
     0x81,
     0x02,
     2650,
     0x25,
     0x85,
     63 * 0x4000 + 0x3C00},
    // drive type 0 (1325 clocks); backward with bit 3 set
    {"FastHoming",
     {false, 4800, 530, 200, 180, 9000, 1, true},
     63,
     0x0F,
     0x02,
     1325,
     0x29,
     0x09,
     63 * 0x4000 + 0x3C00},
    // forward: 0x96 goes out as SetMotorDrive left it
    {"ToTheWhiteStrip",
     {true, 4800, 1060, 70, 30, 10, 1, true},
     63,
     0x81,
     0x01,
     2650,
     0x85,
     0x85,
     63 * 0x4000 + 0x3000},
    // above 2700 clocks: drive type 3; another table slot
    {"SlowMoveOtherSlot",
     {false, 4800, 1081, 100, 60, 400, 1, true},
     5,
     0x00,
     0x02,
     2702,
     0x06,
     0x06,
     5 * 0x4000 + 0x3C00},
};

class MoveWire : public CalibrationWire, public testing::WithParamInterface<MoveCase> {};

TEST_P(MoveWire, StartListTablesAndRestore) {
    const MoveCase& c = GetParam();
    context().scanSettings.motorTableSlot = c.slot;
    context().ScanRegsLow.Set(0x96, c.initial96);
    const uint8_t noted95 = context().ScanRegsLow.Get(0x95);
    const CarriageMove& m = c.move;
    scanner().SetRegister(0x00, 0x00);  // away from the home sensor

    ASSERT_EQ(MoveCarriage(driver->device(), m), kTransportOk);

    const Pairs writes = AppliedWrites();
    const Pairs start = {
        {0xA6, 0x11},
        {0xF6, 0x00},
        {0xE0, static_cast<uint8_t>(m.accelSteps)},
        {0xE1, static_cast<uint8_t>(m.accelSteps >> 8)},
        {0xE2, static_cast<uint8_t>(m.fullSpeedSteps)},
        {0xE3, static_cast<uint8_t>(m.fullSpeedSteps >> 8)},
        {0xE4, static_cast<uint8_t>(m.fullSpeedSteps >> 16)},
        {0xE5, m.decelSteps},
        {0xF3, c.control},
        {0xEA, 0x00},
        {0xEB, 0x00},
        {0x95, noted95},
        {0xFD, static_cast<uint8_t>(c.topClocks)},
        {0xFE, static_cast<uint8_t>(c.topClocks >> 8)},
        {0x96, c.listed96},
        {0xF4, 0x01},
    };
    const size_t at = Find(writes, start);
    ASSERT_NE(at, std::string::npos);
    // After the wait: the drive registers back to their list values, nothing else written.
    const Pairs tail(writes.begin() + static_cast<long>(at + start.size()), writes.end());
    EXPECT_EQ(tail, (Pairs{{0x96, c.restored96}, {0x95, noted95}}));
    EXPECT_EQ(context().ScanRegsLow.Get(0x96), c.restored96);

    // Before the tables: the table slot and the memory timing.
    EXPECT_NE(Find(writes, {{0x9D, c.slot}, {0x79, 0x50}}), std::string::npos);
    EXPECT_EQ(CountRequests(0x02), 2u);  // two table writes, one piece each

    const std::vector<uint16_t> accel = Words(scanner().PeekMemory(0, c.tableWord, 1024));
    const size_t n = m.accelSteps;
    EXPECT_EQ(accel[0], kStanding);
    EXPECT_EQ(accel[1], kStanding);
    // The first step of the ramp: start − (start − top) × (1 / (n − 4))^0.1.
    const double first = 12000.0 - (12000.0 - c.topClocks) * std::pow(1.0 / (n - 4.0), 0.1);
    EXPECT_EQ(accel[2], static_cast<uint16_t>(first));
    EXPECT_EQ(accel[n - 3], c.topClocks);
    EXPECT_EQ(accel[n - 1], c.topClocks);
    EXPECT_EQ(accel[n], 0);  // the rest of the 1024 bytes is zero
    const std::vector<uint16_t> decel = Words(scanner().PeekMemory(0, c.tableWord + 512, 512));
    const size_t d = m.decelSteps;
    EXPECT_EQ(decel[0], c.topClocks);
    EXPECT_EQ(decel[d - 3], 12000 / 3);
    EXPECT_EQ(decel[d - 1], kStanding);
    EXPECT_EQ(decel[d], 0);

    // Reads: the home sensor first for a backward move; then the idle poll and the step
    // counter, most significant byte first.
    std::vector<uint8_t> reads = RegistersRead();
    std::vector<uint8_t> expected;
    if (!m.forward)
        expected.push_back(0x00);
    expected.insert(expected.end(), {0x01, 0x0B, 0x0A, 0x09});
    EXPECT_EQ(reads, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, MoveWire, testing::ValuesIn(kMoves),
                         [](const testing::TestParamInfo<MoveCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CalibrationWire, MoveWithoutRampsWritesNoTablesAndSetsTheNoRampFlag) {
    CarriageMove move{true, 4800, 1060, 0, 0, 500, 1, true};
    ASSERT_EQ(MoveCarriage(driver->device(), move), kTransportOk);
    EXPECT_EQ(CountRequests(0x02), 0u);
    const Pairs writes = AppliedWrites();
    EXPECT_NE(Find(writes, {{0xF3, 0x21}}), std::string::npos);
    EXPECT_EQ(Find(writes, {{0x9D, 63}}), std::string::npos);
}

TEST_F(CalibrationWire, MoveWithoutWaitEndsWithTheStart) {
    context().ScanRegsLow.Set(0x96, 0x81);
    scanner().SetRegister(0x00, 0x00);  // away from the home sensor
    CarriageMove move{false, 4800, 530, 120, 180, 1000, 1, false};
    ASSERT_EQ(MoveCarriage(driver->device(), move), kTransportOk);
    const Pairs writes = AppliedWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), (test::Pair{0xF4, 0x01}));
    EXPECT_EQ(RegistersRead(), std::vector<uint8_t>{0x00});  // only the home sensor
}

TEST_F(CalibrationWire, TableThatReadsBackDifferentlyStopsTheMove) {
    // At a memory timing outside the scanner's window its reads come back damaged.
    context().MemoryTiming = 0x00;
    CarriageMove move{true, 4800, 1060, 70, 30, 10, 1, true};
    EXPECT_EQ(MoveCarriage(driver->device(), move), 12u);
    EXPECT_EQ(CountRequests(0x02), 1u);  // the deceleration table is not written
    EXPECT_EQ(Find(AppliedWrites(), {{0xF4, 0x01}}), std::string::npos);
}

TEST_F(CalibrationWire, AtHomeABackwardMoveOnlyReadsTheSensorAndAwayASeekDoesNothing) {
    struct Case {
        uint8_t status00;
        bool seek;
    };
    for (const Case c : {Case{0x10, false}, Case{0xEF, true}}) {
        scanner().SetRegister(0x00, c.status00);
        scanner().ClearRecords();
        const TransportResult result =
            c.seek
                ? SeekSensor(driver->device(), 4800)
                : MoveCarriage(driver->device(), CarriageMove{false, 4800, 1060, 200, 100, 12000});
        EXPECT_EQ(result, kTransportOk);
        const std::vector<sim::TransferRecord> records = scanner().Records();
        ASSERT_EQ(records.size(), 2u) << c.seek;
        EXPECT_EQ(records[0].data, (std::vector<uint8_t>{0x8B, 0x00, 0x8B, 0x00}));
        EXPECT_EQ(records[1].setup.value, 0x07);
    }
}

TEST_F(CalibrationWire, FailedSensorReadIsReturnedAndNothingMoves) {
    scanner().AddFault({sim::TransferKind::ControlIn, 0x07, 1, sim::FaultAction::Fail, 0});
    EXPECT_EQ(MoveCarriage(driver->device(), CarriageMove{false, 4800, 1060, 200, 100, 12000}),
              12u);
    EXPECT_EQ(Find(AppliedWrites(), {{0xF4, 0x01}}), std::string::npos);
}

class SeekWire : public CalibrationWire,
                 public testing::WithParamInterface<std::pair<uint32_t, uint16_t>> {};

TEST_P(SeekWire, SeekListAndRestore) {
    const auto [period, clocks] = GetParam();
    scanner().SetRegister(0x00, 0x10);
    context().ScanRegsLow.Set(0x96, 0x81);
    ASSERT_EQ(SeekSensor(driver->device(), period), kTransportOk);
    // Drive type 2 for both periods the driver uses (above 2700 clocks).
    const Pairs seek = {{0xF3, 0x32},
                        {0xFD, static_cast<uint8_t>(clocks)},
                        {0xFE, static_cast<uint8_t>(clocks >> 8)},
                        {0xA6, 0x1D},
                        {0xF6, 0x00},
                        {0x96, 0x83},
                        {0xE2, 200},
                        {0xE3, 0},
                        {0xE4, 0},
                        {0xF4, 0x01}};
    const Pairs writes = AppliedWrites();
    const size_t at = Find(writes, seek);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(Pairs(writes.begin() + static_cast<long>(at + seek.size()), writes.end()),
              (Pairs{{0x96, 0x83}, {0x96, 0x83}}));
    EXPECT_EQ(RegistersRead(), (std::vector<uint8_t>{0x00, 0x01, 0x0B, 0x0A, 0x09}));
    EXPECT_EQ(context().scanSettings.stepType, 1);
}

INSTANTIATE_TEST_SUITE_P(Periods, SeekWire,
                         testing::Values(std::pair<uint32_t, uint16_t>{4800, 12000},
                                         std::pair<uint32_t, uint16_t>{2400, 6000}));

TEST_F(CalibrationWire, MotorDriveBitsAndPhaseTables) {
    struct Case {
        uint8_t driveType;
        uint8_t before96;
        uint8_t after96;
        uint16_t yRes;
        size_t phaseLoads;
    };
    const Case cases[] = {
        {0, 0xFF, 0xF9, 300, 1},  {1, 0xFF, 0xFD, 300, 1}, {2, 0x00, 0x02, 600, 2},
        {3, 0x00, 0x06, 1200, 2}, {1, 0x02, 0x04, 599, 1},
    };
    for (const Case& c : cases) {
        context().ScanRegsLow.Set(0x96, c.before96);
        context().ScanRegsLow.Set(0xA6, 0x3C);
        ScanSettings settings{};
        settings.stepType = 1;
        settings.hwYRes = c.yRes;
        scanner().ClearRecords();
        ASSERT_EQ(SetMotorDrive(driver->device(), settings, c.driveType), kTransportOk);
        EXPECT_EQ(context().ScanRegsLow.Get(0x96), c.after96);
        EXPECT_EQ(context().ScanRegsLow.Get(0xA6), 0x5C);  // high nibble 5, low nibble kept
        const Pairs writes = AppliedWrites();
        size_t phaseStarts = 0;
        for (const test::Pair& p : writes)
            phaseStarts += p == test::Pair{0x50, 0x01} ? 1 : 0;
        EXPECT_EQ(phaseStarts, 2 * c.phaseLoads) << int(c.driveType);
        ASSERT_GE(writes.size(), 2u);
        EXPECT_EQ(Pairs(writes.end() - 2, writes.end()),
                  (Pairs{{0x96, c.after96}, {0x96, c.after96}}));
    }
}

TEST_F(CalibrationWire, MotorDriveRefusesAListNotLaidOut) {
    RegisterList other;
    for (uint16_t reg = 0; reg < 30; ++reg)
        other.Add(reg, 0);
    context().ScanRegsLow = other;
    ScanSettings settings{};
    EXPECT_EQ(SetMotorDrive(driver->device(), settings, 1), 2u);
    EXPECT_TRUE(scanner().Records().empty());
    // Neither does a move start on it.
    EXPECT_EQ(MoveCarriage(driver->device(), CarriageMove{true, 4800, 1060, 70, 30, 10}), 2u);
    EXPECT_EQ(Find(AppliedWrites(), {{0xF4, 0x01}}), std::string::npos);
}

}  // namespace
}  // namespace s120
