// The memory test and the timing sweep against the scanner's memory: the walking-bit pattern,
// the bus class from the bus-speed byte and the timed read, damaged reads outside the memory's
// timing window, the random tests that overwrite the table memories, and the sweep's choice
// for windows of different positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibration/calibration_store.h"
#include "calibration/memory_test.h"
#include "calibration/memory_timing_sweep.h"
#include "calibration_fixture.h"
#include "power_on_record.h"

namespace s120 {
namespace {

using test::CalibrationWire;
using test::TestPlatformOptions;

// The 0x79 values of the memory tests in the record, in order.
std::vector<std::string> TestedTimings(const sim::VirtualScanner& scanner) {
    std::vector<std::string> timings;
    for (const test::PowerOnEvent& e : test::PowerOnEvents(scanner.Records()))
        if (e.text.rfind("MT ", 0) == 0)
            timings.push_back(e.text.substr(3));
    return timings;
}

struct BusCase {
    const char* name;
    uint8_t busSpeed;
    uint32_t bulkBytesPerMs;
    uint32_t rate;
};

class BusClass : public testing::TestWithParam<BusCase> {};

TEST_P(BusClass, FromTheBusByteOrTheTimedRead) {
    const BusCase& c = GetParam();
    TestPlatformOptions options;
    options.scanner.busSpeed = c.busSpeed;
    options.scanner.bulkBytesPerMs = c.bulkBytesPerMs;
    test::TestPlatform platform(options);
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    driver->context().MemoryTiming = 0x50;
    driver->context().TransferRate = 0;
    platform.scanner->ClearRecords();
    EXPECT_EQ(MemoryTest(driver->device(), MemoryTestMode::WalkingBits, 100), kTransportOk);
    EXPECT_EQ(driver->context().TransferRate, c.rate);
    // The walking bit: byte k holds 1 << (k mod 8).
    EXPECT_EQ(platform.scanner->PeekMemory(0, 0, 10),
              (std::vector<uint8_t>{1, 2, 4, 8, 16, 32, 64, 128, 1, 2}));
    const std::vector<sim::TransferRecord> records = platform.scanner->Records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].data, (std::vector<uint8_t>{0x79, 0x50, 0x86, 0x00}));
    EXPECT_EQ(records[1].kind, sim::TransferKind::ControlIn);
    EXPECT_EQ(records[1].setup.value, 0xD0);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, BusClass,
    testing::Values(BusCase{"FastByte", 1, 0, kFastBusRate},
                    BusCase{"FastByteSlowTransfers", 1, 1000, kFastBusRate},
                    // 100 KiB at 1000 bytes/ms: about 100 ms, under 1200 kB/s
                    BusCase{"SlowByteSlowTransfers", 0, 1000, kSlowBusRate},
                    // the byte says slow, but the read took only the set-up wait
                    BusCase{"SlowByteFastTransfers", 0, 0, kFastBusRate}),
    [](const testing::TestParamInfo<BusCase>& info) { return std::string(info.param.name); });

TEST_F(CalibrationWire, MemoryTestPassesInsideTheWindowAndFindsDamageOutside) {
    for (const auto& [timing, result] : {std::pair<uint8_t, TransportResult>{0x50, 0},
                                         {0x30, 0},
                                         {0x70, 0},
                                         {0x20, 9},
                                         {0x80, 9}}) {
        context().MemoryTiming = timing;
        EXPECT_EQ(MemoryTest(driver->device(), MemoryTestMode::WalkingBits, 10), result)
            << int(timing);
        EXPECT_EQ(MemoryTest(driver->device(), MemoryTestMode::Confirming, 10), result)
            << int(timing);
    }
}

TEST_F(CalibrationWire, ConfirmingTestOverwritesTheTableMemoriesOnlyWhenTheImageMemoryPassed) {
    ASSERT_EQ(StoreSignature(driver->device(), 0), kTransportOk);
    const std::vector<uint8_t> signature = scanner().PeekMemory(2, 0, 96);
    const std::vector<uint8_t> slot16 = scanner().PeekMemory(2, 768, 64);

    context().MemoryTiming = 0x90;  // walking bits fail: no random test
    EXPECT_EQ(MemoryTest(driver->device(), MemoryTestMode::Confirming, 10), 9u);
    EXPECT_EQ(scanner().PeekMemory(2, 0, 96), signature);

    context().MemoryTiming = 0x50;
    scanner().ClearRecords();
    EXPECT_EQ(MemoryTest(driver->device(), MemoryTestMode::Confirming, 100), kTransportOk);
    EXPECT_NE(scanner().PeekMemory(2, 0, 96), signature);
    EXPECT_EQ(scanner().PeekMemory(2, 768, 64), slot16);  // 1536 bytes: slots 0-15 only
    bool present = true;
    ASSERT_EQ(CheckSignature(driver->device(), 0, present), kTransportOk);
    EXPECT_FALSE(present);
    const std::vector<std::string> texts =
        test::EventTexts(test::PowerOnEvents(scanner().Records()));
    const std::vector<std::string> expected = {"MT 50",     "W0:0+102400", "R0:0+102400",
                                               "W1:0+1536", "R1:0+1536",   "W2:0+1536",
                                               "R2:0+1536", "R2:0+96"};
    EXPECT_EQ(texts, expected);
}

TEST_F(CalibrationWire, MemoryTestWithoutBuffersIsEight) {
    platform.memory.FailAllocation(2);
    EXPECT_EQ(MemoryTest(driver->device(), MemoryTestMode::WalkingBits, 100), 8u);
    // Only the timing list went out.
    EXPECT_EQ(scanner().Records().size(), 1u);
}

struct SweepCase {
    const char* name;
    sim::TimingWindow window;
    std::vector<std::string> timings;  // 0x79 of every test, the sweep then the confirming ones
    uint8_t chosen;
    TransportResult result;
    uint32_t failBusSpeedRequest;  // 0: none
};

const std::vector<std::string> kWholeSweep = {"00", "10", "20", "30", "40", "50",
                                              "60", "70", "80", "90", "a0"};

std::vector<std::string> Then(std::vector<std::string> a, std::initializer_list<const char*> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Sweep : public testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, ChoosesForTheWindow) {
    const SweepCase& c = GetParam();
    TestPlatformOptions options;
    options.scanner.goodTiming = c.window;
    test::TestPlatform platform(options);
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    platform.scanner->ClearRecords();
    if (c.failBusSpeedRequest != 0)
        platform.scanner->AddFault(
            {sim::TransferKind::ControlIn, 0xD0, c.failBusSpeedRequest, sim::FaultAction::Fail, 0});
    EXPECT_EQ(SweepMemoryTiming(driver->device()), c.result);
    EXPECT_EQ(driver->context().MemoryTiming, c.chosen);
    EXPECT_EQ(TestedTimings(*platform.scanner), c.timings);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Sweep,
    testing::Values(
        SweepCase{"Middle", {0x30, 0x70}, Then(kWholeSweep, {"50"}), 0x50, 0, 0},
        // passes at 6-9: a run of 4, the lower middle
        SweepCase{"High", {0x60, 0x90}, Then(kWholeSweep, {"70"}), 0x70, 0, 0},
        SweepCase{"Low", {0x00, 0x20}, Then(kWholeSweep, {"10"}), 0x10, 0, 0},
        // only 0xA0 passes: 0x90 is tried, then 0xA0
        SweepCase{"OnlyTheLast", {0xA0, 0xA0}, Then(kWholeSweep, {"90", "a0"}), 0xA0, 0, 0},
        SweepCase{
            "JustAboveTheSweep", {0xB0, 0xB0}, Then(kWholeSweep, {"90", "a0", "b0"}), 0xB0, 0, 0},
        SweepCase{"NoPass", {0xF0, 0xF0}, Then(kWholeSweep, {"90", "a0", "b0"}), 0xB0, 9, 0},
        // a transfer error at the fifth test (0x40) ends the sweep; the confirming tests
        // start from there
        SweepCase{"CutShort",
                  {0x60, 0x90},
                  {"00", "10", "20", "30", "40", "40", "50", "60"},
                  0x60,
                  0,
                  5}),
    [](const testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace s120
