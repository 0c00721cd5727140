// What InitializeScanner sends, phase by phase, on the scanner's controller: the bring-up,
// the image, the memory test, the store's housekeeping, the trial scans and moves of the
// calibration, the store of its results, the homing and the closing registers; the short
// path, the host tools' variants, and every failure on the way.
//
// These run on the controller alone, without the device model behind it: there is no carriage
// or sensor, the carriage stays at the home sensor, scan
// data count as available at once and are whatever the image memory holds, so both trials of
// a calibration see the same line and the arithmetic falls back to its limits (offsets 255,
// lamp on-times 20000). What the calibration finds on a real scanner is judged on the device
// model, elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibration/calibration_store.h"
#include "calibration_fixture.h"
#include "power_on_record.h"

namespace s120 {
namespace {

using test::EventTexts;
using test::PowerOnEvents;
using test::TestPlatformOptions;
using Events = std::vector<std::string>;

// What the sequence must send, written from the sequence's own description.
struct Expect {
    bool slot0Signed = false;    // the presence signature is there already
    bool offsetsStored = false;  // slot 1 signed: offsets loaded from slot 8
    bool lampStored = false;     // slots 12 and 13 a valid pair
    bool zelt = false;           // CallerTool 0x20
    bool vexil = false;          // CallerTool 0x40
    int lampAfe = 255;           // red offset of the lamp trials' front-end list
};

void Add(Events& e, std::initializer_list<std::string> more) {
    e.insert(e.end(), more.begin(), more.end());
}

void Trial(Events& e, int afe, int lineBytes) {
    const std::string d = "D" + std::to_string(lineBytes);
    Add(e, {"HALT", "W0:ramps", "R0:0+512", "AFE " + std::to_string(afe), "START", d, d, "HALT"});
}

const int kLineBytes[3] = {2400 * 3, 4800 * 3, 9600 * 3};  // eight inches of colour pixels

Events OffsetTrials() {
    Events e;
    for (int line : kLineBytes) {
        Trial(e, 150, line);
        Trial(e, 250, line);
    }
    return e;
}

Events Expected(const Expect& x) {
    Events e = {"H4", "WAKE", "IMAGE", "MT 50", "W0:0+102400", "R0:0+102400", "R2:0+96"};
    if (!x.slot0Signed)
        Add(e, {"W2:0+96", "R2:0+96"});
    Add(e, {"R2:48+96"});
    if (!x.vexil)
        Add(e, {"W2:144+96", "R2:144+96"});
    if (x.zelt) {
        // Offsets with no move before them and nothing stored; then the closing steps.
        const Events trials = OffsetTrials();
        e.insert(e.end(), trials.begin(), trials.end());
        Add(e, {"LAMPREST", "READY", "POWERSAVE", "POWERSAVE", "H3"});
        return e;
    }
    if (x.offsetsStored) {
        Add(e, {"R2:384+18"});
    } else {
        // The park toward home finds the carriage at the sensor and does not move.
        const Events trials = OffsetTrials();
        e.insert(e.end(), trials.begin(), trials.end());
        Add(e, {"W2:384+18", "R2:384+18"});
    }
    Add(e, {"R2:576+18", "R2:624+18"});
    if (!x.lampStored) {
        // Park (already home), seek off the sensor, onto the white strip; its tables at the
        // forward place of slot 63.
        const std::string accel = std::to_string(63 * 0x4000 + 0x3000);
        const std::string decel = std::to_string(63 * 0x4000 + 0x3000 + 512);
        Add(e, {"SEEK 12000", "W0:" + accel + "+1024", "R0:" + accel + "+1024",
                "W0:" + decel + "+512", "R0:" + decel + "+512", "MOVE 01 2650 70 10 30"});
        for (int line : kLineBytes) {
            Trial(e, x.lampAfe, line);
            Trial(e, x.lampAfe, line);
        }
        Add(e, {"SEEK 12000", "W2:576+18", "R2:576+18", "W2:624+18", "R2:624+18"});
    }
    Add(e, {"R2:96+96", "W2:96+96", "R2:96+96"});
    // Homing: both moves toward home find the sensor; the seek at 2400 (6000 clocks) runs.
    Add(e, {"SEEK 6000", "LAMPREST", "READY", "POWERSAVE", "H3"});
    return e;
}

TestPlatformOptions ControllerOnly(TestPlatformOptions options = {}) {
    options.scanner.deviceModel = false;
    return options;
}

class PowerOnWire : public test::CalibrationWire {
  protected:
    explicit PowerOnWire(TestPlatformOptions options = ControllerOnly())
        : CalibrationWire(std::move(options)) {}
    void SetUp() override {
        driver = platform.MakeInitializedDriver();
        PrepareScanner(scanner());
    }
    static void PrepareScanner(sim::VirtualScanner& scanner) {
        scanner.SetRegister(0x05, 0x01);  // scan data available at once
        scanner.ClearRecords();
    }
    Events EventsSeen() { return EventTexts(PowerOnEvents(scanner().Records())); }
    std::vector<uint16_t> Slot(uint32_t slot, uint32_t words = 9) {
        return test::Words(scanner().PeekMemory(2, slot * 48, 2 * words));
    }
    void Sign(uint32_t slot) {
        std::vector<uint8_t> bytes(96, 0);
        for (uint8_t k = 0; k < 48; ++k)
            bytes[2 * k] = k;
        scanner().PokeMemory(2, slot * 48, bytes);
    }
    void PutValues(uint32_t slot, const std::vector<uint16_t>& values) {
        std::vector<uint8_t> bytes;
        for (uint16_t v : values) {
            bytes.push_back(static_cast<uint8_t>(v));
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
        scanner().PokeMemory(2, slot * 48, bytes);
    }
    // True when another process could take the device lock at once.
    bool LockFree() {
        std::unique_ptr<Driver> other = platform.MakeDriver();
        const uint64_t before = platform.clock.Now();
        const bool acquired = other->AcquireLock();
        other->ReleaseLock();
        return acquired && platform.clock.Now() == before;
    }
};

TEST_F(PowerOnWire, WholeSequenceOnAnEmptyStore) {
    context().gammaOffRequest = 1;
    ASSERT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
    EXPECT_EQ(EventsSeen(), Expected({}));

    const ScannerContext& c = context();
    EXPECT_EQ(c.ScannerInitialized, 1);
    EXPECT_EQ(c.ClockPeriodNs, 400u);
    EXPECT_EQ(c.MemoryTiming, 0x50);
    EXPECT_EQ(c.TransferRate, 8192u);
    EXPECT_EQ(c.geometry.ScanStartSteps, 62u);
    EXPECT_EQ(c.geometry.OriginLines, 246u);
    EXPECT_EQ(c.gammaOffRequest, 0u);
    EXPECT_EQ(c.calibration.LampPwmValid, 1u);
    EXPECT_EQ(c.calibration.OffsetTrialMode, 0u);
    EXPECT_EQ(c.calibration.LampTrialMode, 0u);
    EXPECT_EQ(driver->driverStatus(), 0);

    // The store: signatures in 0 and 2, slot 3 cleared, offsets and on-times with complements.
    std::vector<uint16_t> signature(48);
    for (uint16_t k = 0; k < 48; ++k)
        signature[k] = k;
    EXPECT_EQ(Slot(0, 48), signature);
    EXPECT_EQ(Slot(2, 48), signature);
    EXPECT_EQ(Slot(3, 48), std::vector<uint16_t>(48, 0));
    EXPECT_EQ(Slot(8), std::vector<uint16_t>(9, 255));
    EXPECT_EQ(Slot(12), std::vector<uint16_t>(9, 20000));
    EXPECT_EQ(Slot(13), std::vector<uint16_t>(9, 0xFFFF - 20000));
    EXPECT_TRUE(LockFree());
    EXPECT_TRUE(scanner().ProtocolErrors().empty());
}

TEST_F(PowerOnWire, SecondCallSendsOnlyTheHostStatePair) {
    ASSERT_EQ(driver->InitializeScanner(), 1);
    scanner().ClearRecords();
    const uint64_t before = platform.clock.Now();
    EXPECT_EQ(driver->InitializeScanner(), 1);
    const std::vector<sim::TransferRecord> records = scanner().Records();
    ASSERT_EQ(records.size(), 2u);
    std::vector<uint8_t> block(16, 0);
    block[0] = 0x04;
    block[1] = 0x04;
    EXPECT_EQ(records[0].data, block);
    block[1] = 0x03;
    EXPECT_EQ(records[1].data, block);
    EXPECT_EQ(platform.clock.Now() - before, 100u);  // only the wait before the release
}

TEST_F(PowerOnWire, SecondInstanceLoadsTheLampButCalibratesTheOffsetsAgain) {
    ASSERT_EQ(driver->InitializeScanner(), 1);
    // Another process: a driver of its own on the same scanner and lock.
    std::unique_ptr<Driver> second = platform.MakeInitializedDriver();
    scanner().ClearRecords();
    ASSERT_EQ(second->InitializeScanner(), 1);
    EXPECT_EQ(EventsSeen(), Expected({.slot0Signed = true, .lampStored = true}));
    EXPECT_EQ(second->context().calibration.LampPwmValid, 1u);
    for (int res = 0; res < 3; ++res)
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(second->context().calibration.LampPwm[res][ch], 20000);
}

TEST_F(PowerOnWire, StoredValuesOfAnotherProgramAreLoaded) {
    Sign(1);  // another program vouches for slot 8
    PutValues(8, {0xFFFB, 7, 0xFF01, 0, 1, 2, 255, 0xFFFF, 100});        // value ch × 3 + res
    PutValues(12, {900, 901, 902, 1800, 1801, 1802, 3000, 3001, 3002});  // value res × 3 + ch
    PutValues(13, {0xFFFF - 900, 0xFFFF - 901, 0xFFFF - 902, 0xFFFF - 1800, 0xFFFF - 1801,
                   0xFFFF - 1802, 0xFFFF - 3000, 0xFFFF - 3001, 0xFFFF - 3002});
    ASSERT_EQ(driver->InitializeScanner(), 1);
    EXPECT_EQ(EventsSeen(), Expected({.offsetsStored = true, .lampStored = true}));
    const CalibrationResults& cal = context().calibration;
    const int32_t offsets[3][3] = {{-5, 7, -255}, {0, 1, 2}, {255, -1, 100}};
    for (int ch = 0; ch < 3; ++ch)
        for (int res = 0; res < 3; ++res)
            EXPECT_EQ(cal.AfeOffsets[ch][res], offsets[ch][res]) << ch << res;
    EXPECT_EQ(cal.LampPwm[0][0], 900);
    EXPECT_EQ(cal.LampPwm[1][2], 1802);
    EXPECT_EQ(cal.LampPwm[2][1], 3001);
}

TEST_F(PowerOnWire, OnTimesWithoutExactComplementsAreCalibrated) {
    PutValues(12, {900, 901, 902, 1800, 1801, 1802, 3000, 3001, 3002});
    PutValues(13, {0xFFFF - 900, 0xFFFF - 901, 0xFFFF - 902, 0xFFFF - 1800, 0xFFFF - 1801,
                   0xFFFF - 1802, 0xFFFF - 3000, 0xFFFF - 3001, 0xFFFF - 3003});
    ASSERT_EQ(driver->InitializeScanner(), 1);
    EXPECT_EQ(EventsSeen(), Expected({}));
    EXPECT_EQ(context().calibration.LampPwm[0][0], 20000);
}

struct ToolCase {
    const char* name;
    const char* host;
    Expect expect;
};

class PowerOnTool : public testing::TestWithParam<ToolCase> {};

TEST_P(PowerOnTool, Variant) {
    const ToolCase& c = GetParam();
    TestPlatformOptions options = ControllerOnly();
    options.hostExecutable = c.host;
    test::TestPlatform platform(options);
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    platform.scanner->SetRegister(0x05, 0x01);
    platform.scanner->PokeMemory(2, 3 * 48, std::vector<uint8_t>(96, 0x5A));  // slot 3 in use
    platform.scanner->ClearRecords();
    ASSERT_EQ(driver->InitializeScanner(), 1);
    EXPECT_EQ(EventTexts(PowerOnEvents(platform.scanner->Records())), Expected(c.expect));
    const bool slot3Kept =
        platform.scanner->PeekMemory(2, 3 * 48, 96) == std::vector<uint8_t>(96, 0x5A);
    EXPECT_EQ(slot3Kept, c.expect.vexil);
    if (c.expect.zelt) {
        // Nothing stored, no homing: the carriage-geometry constants stay unset.
        EXPECT_EQ(platform.scanner->PeekMemory(2, 8 * 48, 18), std::vector<uint8_t>(18, 0));
        EXPECT_EQ(driver->context().geometry.OriginLines, 0u);
        EXPECT_EQ(driver->context().calibration.LampPwmValid, 0u);
    }
    EXPECT_EQ(driver->context().ScannerInitialized, 1);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PowerOnTool,
                         testing::Values(ToolCase{"Application", "/usr/bin/scanapp", {}},
                                         ToolCase{"Zelt", "C:\\tools\\ZELT.EXE", {.zelt = true}},
                                         ToolCase{"Vexil", "/opt/vexil.exe", {.vexil = true}}),
                         [](const testing::TestParamInfo<ToolCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PowerOnWire, ForeignControllerFailsAtOnceWithoutRetry) {
    scanner().SetRegister(0x1F, '1');  // "S121"
    EXPECT_EQ(driver->InitializeScanner(), 0);
    EXPECT_EQ(driver->driverStatus(), 174);
    EXPECT_EQ(EventsSeen(), (Events{"H4", "WAKE"}));
    EXPECT_EQ(RegistersRead(), (std::vector<uint8_t>{0x1F, 0x1E, 0x1D, 0x1C}));
    EXPECT_EQ(context().ScannerInitialized, 0);
    EXPECT_TRUE(LockFree());
}

class PowerOnMemory : public PowerOnWire {
  protected:
    PowerOnMemory() : PowerOnWire(Options()) {}
    static TestPlatformOptions Options() {
        TestPlatformOptions options = ControllerOnly();
        options.scanner.goodTiming = {0x60, 0x90};  // 0x50 fails
        return options;
    }
};

const Events kSweep = {"MT 00", "MT 10", "MT 20", "MT 30", "MT 40", "MT 50",
                       "MT 60", "MT 70", "MT 80", "MT 90", "MT a0"};

// The memory-test events only (the timing lists and the area-1/2 random tests).
Events MemoryEvents(const Events& events) {
    Events memory;
    for (const std::string& e : events)
        if (e.rfind("MT", 0) == 0 || e.rfind("W1:", 0) == 0 || e == "H4" || e == "IMAGE")
            memory.push_back(e);
    return memory;
}

TEST_F(PowerOnMemory, ConfirmingTestThatWipesTheStoreLeadsToFreshCalibration) {
    // A store as a previous power-on left it: lamp values valid, presence signature.
    Sign(0);
    PutValues(12, {900, 901, 902, 1800, 1801, 1802, 3000, 3001, 3002});
    PutValues(13, {0xFFFF - 900, 0xFFFF - 901, 0xFFFF - 902, 0xFFFF - 1800, 0xFFFF - 1801,
                   0xFFFF - 1802, 0xFFFF - 3000, 0xFFFF - 3001, 0xFFFF - 3002});
    ASSERT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
    EXPECT_EQ(context().MemoryTiming, 0x70);  // passes at 0x60-0x90: the lower middle
    Events memory = {"H4", "IMAGE", "MT 50"};
    memory.insert(memory.end(), kSweep.begin(), kSweep.end());
    Add(memory, {"MT 70", "W1:0+1536"});
    const Events seen = EventsSeen();
    EXPECT_EQ(MemoryEvents(seen), memory);
    // The random data replaced the signature and the lamp pair: both are written afresh, and
    // the lamp is calibrated on the white strip.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "W2:0+96"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "MOVE 01 2650 70 10 30"), seen.end());
    EXPECT_EQ(Slot(12), std::vector<uint16_t>(9, 20000));
}

TEST_F(PowerOnWire, FirstTestThatPassesKeepsTheStore) {
    Sign(0);
    PutValues(12, {900, 901, 902, 1800, 1801, 1802, 3000, 3001, 3002});
    PutValues(13, {0xFFFF - 900, 0xFFFF - 901, 0xFFFF - 902, 0xFFFF - 1800, 0xFFFF - 1801,
                   0xFFFF - 1802, 0xFFFF - 3000, 0xFFFF - 3001, 0xFFFF - 3002});
    ASSERT_EQ(driver->InitializeScanner(), 1);
    EXPECT_EQ(EventsSeen(), Expected({.slot0Signed = true, .lampStored = true}));
}

TEST_F(PowerOnWire, MemoryThatNeverPassesIsRetriedOnceThen174) {
    test::TestPlatformOptions options = ControllerOnly();
    options.scanner.goodTiming = {0xF0, 0xF0};
    test::TestPlatform bad(options);
    std::unique_ptr<Driver> d = bad.MakeInitializedDriver();
    bad.scanner->ClearRecords();
    EXPECT_EQ(d->InitializeScanner(), 0);
    EXPECT_EQ(d->driverStatus(), 174);
    Events memory = {"H4", "IMAGE", "MT 50"};
    memory.insert(memory.end(), kSweep.begin(), kSweep.end());
    Add(memory, {"MT 90", "MT a0", "MT b0", "H4", "IMAGE"});
    memory.insert(memory.end(), kSweep.begin(), kSweep.end());
    Add(memory, {"MT 90", "MT a0", "MT b0"});
    EXPECT_EQ(MemoryEvents(EventTexts(PowerOnEvents(bad.scanner->Records()))), memory);
    EXPECT_EQ(d->context().ScannerInitialized, 0);
}

// Failing the transfer that carries one event of a good power-on.
struct FailCase {
    const char* event;
    int occurrence;  // of that event, from 1
    int32_t result;
    int32_t status;
};

const FailCase kFailures[] = {
    {"H4", 1, 0, 174},
    {"WAKE", 1, 0, 174},
    // the image is written again by the retry
    {"IMAGE", 1, 1, 0},
    // the memory test's timing list does not count
    {"MT 50", 1, 1, 0},
    // a failed first memory test: the sweep finds the timing
    {"W0:0+102400", 1, 1, 0},
    {"R2:0+96", 1, 0, 174},
    {"W2:0+96", 1, 0, 174},
    {"R2:48+96", 1, 0, 174},
    {"W2:144+96", 1, 0, 174},
    {"START", 1, 0, 174},
    {"D14400", 2, 0, 174},
    {"AFE 250", 3, 0, 174},
    {"W2:384+18", 1, 0, 174},
    {"R2:576+18", 1, 0, 174},
    {"R2:624+18", 1, 0, 174},
    {"SEEK 12000", 1, 0, 174},
    {"MOVE 01 2650 70 10 30", 1, 0, 174},
    {"START", 8, 0, 174},  // a lamp trial
    {"SEEK 12000", 2, 0, 174},
    {"W2:624+18", 1, 0, 174},
    {"R2:96+96", 1, 0, 174},
    {"W2:96+96", 1, 0, 174},
    {"SEEK 6000", 1, 0, 177},
    // the lamp's resting window does not count
    {"LAMPREST", 1, 1, 0},
    {"READY", 1, 0, 174},
    {"POWERSAVE", 1, 0, 174},
    {"H3", 1, 0, 174},
};

// The transfers of a good power-on with their events, counted from the first.
std::vector<test::PowerOnEvent> GoodRun() {
    test::TestPlatform platform(ControllerOnly());
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    platform.scanner->SetRegister(0x05, 0x01);
    const uint64_t first = platform.scanner->TransferCount() + 1;
    platform.scanner->ClearRecords();
    EXPECT_EQ(driver->InitializeScanner(), 1);
    std::vector<test::PowerOnEvent> events = PowerOnEvents(platform.scanner->Records());
    for (test::PowerOnEvent& e : events)
        e.transfer -= first - 1;
    events.push_back({"END", platform.scanner->TransferCount() - first + 1});
    return events;
}

TEST_F(PowerOnWire, FailureAtEachStep) {
    const std::vector<test::PowerOnEvent> good = GoodRun();
    for (const FailCase& c : kFailures) {
        uint64_t transfer = 0;
        int seen = 0;
        for (const test::PowerOnEvent& e : good)
            if (e.text == c.event && ++seen == c.occurrence)
                transfer = e.transfer;
        ASSERT_NE(transfer, 0u) << c.event;

        test::TestPlatform platform(ControllerOnly());
        std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
        PrepareScanner(*platform.scanner);
        platform.scanner->AddFault({std::nullopt, std::nullopt, static_cast<uint32_t>(transfer),
                                    sim::FaultAction::Fail, 0});
        EXPECT_EQ(driver->InitializeScanner(), c.result) << c.event << " " << c.occurrence;
        EXPECT_EQ(driver->driverStatus(), c.status) << c.event << " " << c.occurrence;
        EXPECT_EQ(driver->context().ScannerInitialized, c.result) << c.event;
        platform.scanner->ClearFaults();
        driver->setDriverStatus(0);
        EXPECT_EQ(driver->InitializeScanner(), 1) << c.event;
    }
}

TEST_F(PowerOnWire, FailureAtEveryTransfer) {
    const std::vector<test::PowerOnEvent> good = GoodRun();
    uint64_t homingFrom = 0, homingTo = 0;  // the transfers of the final homing
    for (const test::PowerOnEvent& e : good) {
        if (e.text == "W2:96+96")
            homingFrom = e.transfer;
        if (e.text == "LAMPREST")
            homingTo = e.transfer;
    }
    const uint64_t total = good.back().transfer;
    ASSERT_GT(total, 100u);
    size_t failed = 0;
    // Records are not kept here: the memory tests alone would keep megabytes per run.
    TestPlatformOptions options = ControllerOnly();
    options.scanner.keepRecords = false;
    for (uint64_t k = 1; k <= total; ++k) {
        test::TestPlatform platform(options);
        std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
        PrepareScanner(*platform.scanner);
        platform.scanner->AddFault(
            {std::nullopt, std::nullopt, static_cast<uint32_t>(k), sim::FaultAction::Fail, 0});
        const int32_t result = driver->InitializeScanner();
        const int32_t status = driver->driverStatus();
        if (result == 0) {
            ++failed;
            EXPECT_TRUE(status == 174 || status == 177) << k << ": " << status;
            if (status == 177) {
                EXPECT_TRUE(k > homingFrom && k < homingTo) << k;
            }
        } else {
            EXPECT_EQ(status, 0) << k;
        }
        EXPECT_EQ(driver->context().ScannerInitialized, result) << k;
        // The lock is free at once for another process.
        std::unique_ptr<Driver> other = platform.MakeDriver();
        const uint64_t before = platform.clock.Now();
        EXPECT_TRUE(other->AcquireLock()) << k;
        other->ReleaseLock();
        EXPECT_EQ(platform.clock.Now(), before) << k;
        // The call after a failure, for a sample of them (each step's own case is above).
        if (result == 0 && failed % 8 == 1) {
            platform.scanner->ClearFaults();
            EXPECT_EQ(driver->InitializeScanner(), 1) << k;
        }
    }
    // Most single failures end the call: only the memory phase and the unchecked writes
    // recover.
    EXPECT_GT(failed, total / 2);
    std::printf("%zu of %llu single transfer failures end the call\n", failed,
                static_cast<unsigned long long>(total));
}

}  // namespace
}  // namespace s120
