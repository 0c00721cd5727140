// What starting the data engine and reading scan data send: the order of the tables, the AFE
// offsets of a trial, the start trigger, the readiness poll and its limit, and how reads are
// cut into pieces with their length registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibration/calibration_settings.h"
#include "calibration_fixture.h"
#include "device/first_line_bound.h"
#include "device/scan_data.h"
#include "setup/configure_scan.h"

namespace s120 {
namespace {

using test::CalibrationWire;
using test::Pair;
using test::Pairs;

Pairs ListPairs(const RegisterList& list) {
    Pairs pairs;
    for (size_t k = 0; k < list.pairCount(); ++k)
        pairs.emplace_back(list.registerAt(k), list.bytes()[2 * k + 1]);
    return pairs;
}

class StartWire : public CalibrationWire {
  protected:
    explicit StartWire(test::TestPlatformOptions options = {})
        : CalibrationWire(std::move(options)) {}
    // A dark one-line colour trial at 300 dpi, configured as the offset calibration does.
    void Configure() {
        BuildCalibrationSettings(record, kColourModeColour, 300, 300, 8, 300, 0, 2400, 1);
        record.hwBitsPerPixel = 24;
        record.lampOn = 0;
        record.stationary = 1;
        ASSERT_EQ(ConfigureScan(driver->device(), record, PassKind::FrontEndPass), kTransportOk);
        context().calibration.OffsetTrialMode = 1;
        record.trialOffset = 150;
        scanner().ClearRecords();
    }
    ScanSettings record;
};

TEST_F(StartWire, TablesInOrderThenTheTriggerThenThePoll) {
    Configure();
    scanner().SetRegister(0x04, 0x00);
    scanner().SetRegister(0x05, 0x01);  // data available
    const RegisterList high = context().ScanRegsHigh;
    const RegisterList high2 = context().ScanRegsHigh2;
    context().transfer.BytesDelivered = 77;
    context().transfer.ProgrammedPiece = 99;
    const uint64_t before = platform.clock.Now();

    ASSERT_EQ(StartScanData(driver->device(), record), kTransportOk);

    // The low list goes out whole with bits 5-7 of 0xFF set.
    EXPECT_EQ(context().ScanRegsLow.Get(0xFF) & 0xE0, 0xE0);
    const Pairs writes = AppliedWrites();
    const Pairs stop = {{0xF4, 0x00}, {0x86, 0x00}};
    const Pairs afe = {{0x9A, 0x01}, {0x9A, 0x01}, {0x00, 0x48}, {0x02, 0xA0}, {0x04, 0x00},
                       {0x06, 0x00}, {0x08, 0x00}, {0x0A, 150},  {0x0C, 150},  {0x0E, 150}};
    const uint8_t drive96 = context().ScanRegsLow.Get(0x96);
    EXPECT_EQ(drive96 & 0x06, 0);  // drive type 0
    const uint32_t tableWord = record.motorTableSlot * 0x4000u + 0x3400;
    const Pairs tableAddress = {{0xA0, static_cast<uint8_t>(tableWord)},
                                {0xA1, static_cast<uint8_t>(tableWord >> 8)},
                                {0xA2, static_cast<uint8_t>(tableWord >> 16)}};
    const Pairs trigger = {{0xF8, context().ScanRegsLow.Get(0xF8)}, {0xF4, 0x01}};

    size_t at = Find(writes, stop);
    ASSERT_EQ(at, 0u);
    const std::vector<Pairs> phases = {
        {{0x96, drive96}, {0x96, drive96}}, tableAddress, afe, ListPairs(high), ListPairs(high2),
        ListPairs(context().ScanRegsLow),   trigger};
    for (size_t k = 0; k < phases.size(); ++k) {
        const size_t next = Find(writes, phases[k], at);
        ASSERT_NE(next, std::string::npos) << "phase " << k;
        at = next + phases[k].size();
    }
    EXPECT_EQ(at, writes.size());  // nothing written after the trigger

    EXPECT_EQ(context().transfer.BytesExpected, 2400u * 3 * 2);  // hwLines + 1 lines
    EXPECT_EQ(context().transfer.BytesDelivered, 0u);
    EXPECT_EQ(context().transfer.ProgrammedPiece, 0u);
    // The last reads are the readiness poll: 0x05 then 0x04, answered at once here.
    const std::vector<uint8_t> reads = RegistersRead();
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(reads.end() - 2, reads.end()), (std::vector<uint8_t>{5, 4}));
    // 100 ms before the trigger, 5 ms after it and 5 ms after the poll, at least.
    EXPECT_GE(platform.clock.Now() - before, 110u);
}

class StartWireNoData : public StartWire {
  protected:
    StartWireNoData() : StartWire(Options()) {}
    static test::TestPlatformOptions Options() {
        test::TestPlatformOptions options;
        options.scanner.model.faults.noScanData = true;  // the scan runs, no line ever comes
        return options;
    }
};

TEST_F(StartWireNoData, ScanThatNeverDeliversEndsOnceItsFirstLineIsLongOverdue) {
    Configure();
    // A stationary trial has its first line after a few milliseconds: the poll gives up once
    // twice that and the second of slack have passed.
    const uint32_t limit = DataReadyPolls(record, context().ScanRegsLow, 400);
    EXPECT_LT(FirstLineClocks(record, context().ScanRegsLow) * 400, 50'000'000u);  // 50 ms
    const uint64_t before = platform.clock.Now();
    EXPECT_EQ(StartScanData(driver->device(), record), kScanDataNeverReady);
    EXPECT_EQ(kScanDataNeverReady, 12u);
    const uint64_t waited = platform.clock.Now() - before;
    EXPECT_GE(waited, 100u + kFirstLineSlackMs);
    EXPECT_LT(waited, 100u + kFirstLineSlackMs + 200);
    size_t polls = 0;
    for (uint8_t reg : RegistersRead())
        polls += reg == 0x04 ? 1 : 0;
    EXPECT_EQ(polls, limit);
}

TEST_F(StartWireNoData, FailedPollReadEndsTheStartWithItsError) {
    Configure();
    // The first reads are the idle poll of the stop; fail one of the readiness poll.
    scanner().AddFault({sim::TransferKind::ControlIn, 0x07, 4, sim::FaultAction::Fail, 0});
    EXPECT_EQ(StartScanData(driver->device(), record), 12u);
    EXPECT_LT(platform.clock.Now(), 2000u + 1000u * 60);
    EXPECT_EQ(CountRequests(0x07), 4u);
}

// The read side, as a sequence of events: P<n> programs the piece length (decoded from
// 0x7C-0x7F, words to bytes), R<n> announces a bulk-in of n bytes, B<n> is the bulk-in (the
// transport's own splitting into 0xFC00-byte reads joined up).
std::vector<std::string> ReadEvents(const std::vector<sim::TransferRecord>& records) {
    std::vector<std::string> events;
    for (const sim::TransferRecord& r : records) {
        if (r.kind == sim::TransferKind::ControlOut && r.setup.value == 0xB0 &&
            r.data.size() == 8 && r.data[0] == 0x7C) {
            const uint32_t words = r.data[1] | r.data[3] << 8 | r.data[5] << 16 | r.data[7] << 24;
            events.push_back("P" + std::to_string(2 * words));
        } else if (r.kind == sim::TransferKind::ControlOut && r.setup.value == 0x03) {
            const uint32_t n = r.data[0] | r.data[1] << 8 | r.data[2] << 16 | r.data[3] << 24;
            events.push_back("R" + std::to_string(n));
        } else if (r.kind == sim::TransferKind::BulkIn) {
            uint32_t n = r.length;
            if (!events.empty() && events.back()[0] == 'B') {
                n += static_cast<uint32_t>(std::stoul(events.back().substr(1)));
                events.pop_back();
            }
            events.push_back("B" + std::to_string(n));
        } else {
            events.push_back("?");
        }
    }
    return events;
}

struct ReadCase {
    const char* name;
    uint32_t length;
    uint32_t delivered;
    uint32_t expected;
    uint32_t maxChunk;
    uint32_t programmed;  // ProgrammedPiece before the call
    std::vector<std::string> events;
    uint32_t deliveredAfter;
    uint32_t zeroFrom;  // destination bytes zeroFrom .. length - 1 are 0 afterwards
};

const ReadCase kReads[] = {
    {"WholeLine", 7200, 0, 14400, 0x80000, 0, {"P7200", "R7200", "B7200"}, 7200, 7200},
    {"SameLengthAgain", 7200, 7200, 14400, 0x80000, 7200, {"R7200", "B7200"}, 14400, 7200},
    {"OddLengthReadsEven", 7, 0, 1000, 0x80000, 0, {"P8", "R8", "B8"}, 8, 7},
    // 48 remain of a 100-byte request: the rest is zeroed and only 48 are asked for.
    {"ShortFinal", 100, 52, 100, 0x80000, 0, {"P48", "R48", "B48"}, 100, 48},
    // 5 remain: rounded up to 16 but not beyond the request.
    {"FewRemain", 10, 95, 100, 0x80000, 0, {"P10", "R10", "B10"}, 105, 10},
    // Everything delivered: the full request goes to the scanner all the same.
    {"NothingRemains", 64, 100, 100, 0x80000, 64, {"R64", "B64"}, 164, 64},
    {"EqualChunks",
     0x100000,
     0,
     0x200000,
     0x80000,
     0,
     {"P524288", "R524288", "B524288", "R524288", "B524288"},
     0x100000,
     0x100000},
    {"ChunkAndRest",
     0x90000,
     0,
     0x200000,
     0x80000,
     0,
     {"P524288", "R524288", "B524288", "P65536", "R65536", "B65536"},
     0x90000,
     0x90000},
};

class ReadWire : public CalibrationWire, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadWire, PiecesAndLengthRegisters) {
    const ReadCase& c = GetParam();
    context().MaxReadChunk = c.maxChunk;
    context().transfer = {c.delivered, c.expected, c.programmed};
    std::vector<uint8_t> destination(c.length + 1, 0xAA);
    ASSERT_EQ(ReadScanData(driver->device(), destination.data(), c.length), kTransportOk);
    EXPECT_EQ(ReadEvents(scanner().Records()), c.events);
    EXPECT_EQ(context().transfer.BytesDelivered, c.deliveredAfter);
    for (uint32_t k = c.zeroFrom; k < c.length; ++k)
        ASSERT_EQ(destination[k], 0) << k;
}

INSTANTIATE_TEST_SUITE_P(Table, ReadWire, testing::ValuesIn(kReads),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CalibrationWire, ReadAboveEightMebibytesIsRefusedUntouched) {
    context().transfer = {0, 0x1000000, 0};
    uint8_t byte = 0;
    EXPECT_EQ(ReadScanData(driver->device(), &byte, 0x800001), 8u);
    EXPECT_TRUE(scanner().Records().empty());
    EXPECT_EQ(context().transfer.BytesDelivered, 0u);
}

TEST_F(CalibrationWire, LengthTheScannerDidNotTakeIsProgrammedAgain) {
    context().transfer = {0, 14400, 0};
    std::vector<uint8_t> destination(7200);
    scanner().AddFault({sim::TransferKind::ControlOut, 0xB0, 1, sim::FaultAction::Fail, 0});
    EXPECT_EQ(ReadScanData(driver->device(), destination.data(), 7200), 12u);
    EXPECT_EQ(context().transfer.BytesDelivered, 0u);
    scanner().ClearRecords();
    ASSERT_EQ(ReadScanData(driver->device(), destination.data(), 7200), kTransportOk);
    EXPECT_EQ(ReadEvents(scanner().Records()),
              (std::vector<std::string>{"P7200", "R7200", "B7200"}));
}

TEST_F(CalibrationWire, FailedBulkReadCountsNothing) {
    context().transfer = {0, 14400, 0};
    std::vector<uint8_t> destination(7200);
    scanner().AddFault({sim::TransferKind::BulkIn, std::nullopt, 1, sim::FaultAction::Fail, 0});
    EXPECT_EQ(ReadScanData(driver->device(), destination.data(), 7200), 12u);
    EXPECT_EQ(context().transfer.BytesDelivered, 0u);
}

// Readiness polls since the last start trigger (0xF8, then 0xF4 = 1 in one list).
size_t PollsSinceTrigger(const std::vector<sim::TransferRecord>& records) {
    size_t polls = 0;
    uint8_t selected = 0;
    for (const sim::TransferRecord& r : records) {
        if (r.kind == sim::TransferKind::ControlOut && r.setup.value == 0xB0) {
            const std::vector<uint8_t>& d = r.data;
            if (d.size() == 4 && d[0] == 0x8B)
                selected = d[1];
            if (d.size() == 4 && d[0] == 0xF8 && d[2] == 0xF4 && d[3] == 0x01)
                polls = 0;
        }
        if (r.kind == sim::TransferKind::ControlIn && r.setup.value == 0x07 && selected == 0x04)
            ++polls;
    }
    return polls;
}

struct SlowStart {
    const char* name;
    uint8_t mode;  // 2 grey, 3 colour
    uint16_t dpi;
    uint16_t top;  // 1/300 inch
    bool slowBus;
};

// The scans whose first line takes longest to come: low resolutions, whose feed to a window
// at the bottom of the glass runs at the scan's own slow speed, and the dummy lines of the
// slow bus. Each first line comes within the time the bound expects, so the poll's limit
// (twice that, and the slack) leaves every healthy scan room to spare.
TEST(ReadinessLimit, EverySlowStartDeliversWithinTheExpectedTime) {
    const SlowStart cases[] = {
        {"grey 75 at the bottom", 2, 75, 3300, false},
        {"colour 75 at the bottom, slow bus", 3, 75, 3300, true},
        {"colour 150 at the bottom, slow bus", 3, 150, 3300, true},
        {"grey 200 at the bottom, slow bus", 2, 200, 3300, true},
        {"colour 1200 at the top, slow bus", 3, 1200, 0, true},
    };
    for (const SlowStart& c : cases) {
        test::TestPlatformOptions options;
        if (c.slowBus) {
            sim::VirtualScannerOptions slow = sim::VirtualScannerOptions::SlowBus();
            options.scanner.busSpeed = slow.busSpeed;
            options.scanner.bulkBytesPerMs = slow.bulkBytesPerMs;
        }
        test::TestPlatform platform(options);
        std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
        ASSERT_EQ(driver->InitializeScanner(), 1) << c.name;
        ScanRequest r{};
        r.wLeft = 300;
        r.wTop = c.top;
        r.wWidth = 300;
        r.wLength = 150;
        r.wPixels = static_cast<uint16_t>(300 * c.dpi / 300);
        r.wLines = static_cast<uint16_t>(150 * c.dpi / 300);
        r.byMode = c.mode;
        r.byBits = 8;
        r.byChannel = 2;
        r.wXRes = r.wYRes = c.dpi;
        ASSERT_EQ(driver->SetScanParameter(&r), 1) << c.name;
        platform.scanner->ClearRecords();
        ASSERT_EQ(driver->StartScan(), 1) << c.name << ": " << driver->driverStatus();
        const ScanSettings& settings = driver->context().scanSettings;
        const uint64_t expectedMs =
            FirstLineClocks(settings, driver->context().ScanRegsLow) * 400 / 1'000'000;
        const size_t polls = PollsSinceTrigger(platform.scanner->Records());
        EXPECT_LE(polls * kDataReadyPollMs, expectedMs + 2 * kDataReadyPollMs)
            << c.name << ": " << polls << " polls, " << expectedMs << " ms expected";
        EXPECT_EQ(driver->StopScan(), 1) << c.name;
    }
}

}  // namespace
}  // namespace s120
