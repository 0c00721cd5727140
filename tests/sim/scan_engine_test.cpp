// The scan engine driven by raw host transfers: when lines become available, how many a scan
// gives, what the image ring holds back, and what a read finds after the last line.
#include <gtest/gtest.h>

#include <thread>

#include "sim/scanner_model.h"
#include "sim/virtual_clock.h"
#include "tests/sim/host_requests.h"

namespace s120::sim {
namespace {

using testing::Host;
using testing::ScanProgram;

// A small moving colour scan whose timing is easy to follow: the line period is 9732 clocks
// and every step takes half of it, so the carriage moves two steps per line. The ramp-up (10
// steps) ends five periods after the start, on a boundary of the line clock, and the feed ends
// with it; the travel of 50 steps and the 4-step ramp-down end 27 periods after the start. So
// lines are taken at periods 5 to 26: 22 lines.
ScanProgram SmallMovingScan() {
    ScanProgram scan;
    scan.pixels = 200;
    scan.rampUp.assign(10, 4866);
    scan.rampDown.assign(4, 4866);
    scan.travel = 50;
    return scan;
}
constexpr uint64_t kLines = 22;
constexpr uint64_t kPeriod = 9732;

uint64_t MsOf(uint64_t clocks) {
    return (clocks + 2499) / 2500;
}

class ScanEngineTest : public ::testing::Test {
  protected:
    ScanEngineTest() { PowerOn({}); }
    void PowerOn(VirtualScannerOptions options) {
        scanner_ = std::make_unique<VirtualScanner>(clock_, options);
        host_ = std::make_unique<Host>(*scanner_);
    }
    Host& host() { return *host_; }
    std::vector<uint8_t> Read(uint32_t count, UsbResult* last = nullptr) {
        return testing::ReadScanData(host(), *scanner_, count, last);
    }
    uint32_t LinesWaiting() { return host().ReadValue(0x04, 2); }

    VirtualClock clock_;
    std::unique_ptr<VirtualScanner> scanner_;
    std::unique_ptr<Host> host_;
};

TEST_F(ScanEngineTest, AMovingScanGivesTheLinesOfItsTravelAndThenNoMore) {
    const ScanProgram scan = SmallMovingScan();
    const uint64_t start = clock_.Now();
    ASSERT_TRUE(testing::StartScan(host(), scan));
    UsbResult last;
    EXPECT_EQ(Read(kLines * scan.lineBytes(), &last).size(), kLines * scan.lineBytes());
    EXPECT_TRUE(last.ok());
    EXPECT_EQ(clock_.Now() - start, MsOf(27 * kPeriod)) << "the read waits for the last line";
    EXPECT_EQ(scanner_->Carriage().fullSteps(), 54);
    EXPECT_EQ(host().ReadValue(0x09, 3), 54u);
    EXPECT_FALSE(scanner_->Carriage().running);

    // One line more: the device has nothing; the host's time-out ends the read.
    const uint64_t before = clock_.Now();
    EXPECT_TRUE(Read(scan.lineBytes(), &last).empty());
    EXPECT_EQ(last.status, UsbResult::Status::Failed);
    EXPECT_EQ(clock_.Now() - before, 10000u);
    EXPECT_TRUE(scanner_->ProtocolErrors().empty());
}

TEST_F(ScanEngineTest, AReadThatRunsPastTheLastLineFailsWithWhatCame) {
    const ScanProgram scan = SmallMovingScan();
    ASSERT_TRUE(testing::StartScan(host(), scan));
    UsbResult last;
    const uint32_t asked = (kLines + 1) * scan.lineBytes() - 100;
    EXPECT_EQ(Read(asked, &last).size(), kLines * scan.lineBytes());
    EXPECT_EQ(last.status, UsbResult::Status::Failed);
    // The host gave the transfer up: a new announcement is not a protocol error.
    EXPECT_TRUE(Read(16, &last).empty());
    EXPECT_TRUE(scanner_->ProtocolErrors().empty());
}

TEST_F(ScanEngineTest, DataAreAvailableOnceTheFirstLinesPeriodHasEnded) {
    const ScanProgram scan = SmallMovingScan();
    const uint64_t start = clock_.Now();
    ASSERT_TRUE(testing::StartScan(host(), scan));
    const uint64_t firstReady = MsOf(6 * kPeriod);  // the line of period 5 has ended
    clock_.Sleep(static_cast<uint32_t>(firstReady - 1 - (clock_.Now() - start)));
    EXPECT_EQ(LinesWaiting(), 0u);
    clock_.Sleep(1);
    EXPECT_EQ(LinesWaiting(), 1u);
    clock_.Sleep(static_cast<uint32_t>(MsOf(10 * kPeriod)));
    EXPECT_EQ(LinesWaiting(), 11u);
}

TEST_F(ScanEngineTest, AStationaryScanGivesALinePerPeriodUntilStopped) {
    ScanProgram scan = SmallMovingScan();
    scan.moving = false;
    const uint64_t start = clock_.Now();
    ASSERT_TRUE(testing::StartScan(host(), scan));
    uint8_t busy = 0xFF;
    ASSERT_TRUE(host().ReadRegister(0x01, busy));
    EXPECT_EQ(busy & 0x1F, 0) << "the step sequencer does not run";
    EXPECT_EQ(Read(100 * scan.lineBytes()).size(), 100 * scan.lineBytes());
    EXPECT_EQ(clock_.Now() - start, MsOf(100 * kPeriod));
    EXPECT_EQ(scanner_->Carriage().fullSteps(), 0);
    EXPECT_EQ(host().ReadValue(0x09, 3), 0u);
    EXPECT_TRUE(scanner_->Scan().on);

    // Stopped: the lines not read are gone, and bulk-in reads the memory again.
    ASSERT_TRUE(host().WriteRegisters({{0xF4, 0x00}, {0x86, 0x00}}));
    EXPECT_FALSE(scanner_->Scan().on);
    ASSERT_TRUE(host().WriteMemory(0, 0x100, {0x12, 0x34}));
    EXPECT_EQ(host().ReadMemory(0, 0x100, 2), (std::vector<uint8_t>{0x12, 0x34}));
}

// A host that does not read: the ring fills, and the line clock and the carriage wait until
// lines have been read; the scan then goes on and gives every line once.
TEST_F(ScanEngineTest, AFullRingHoldsTheScanBackAndLosesNothing) {
    ScanProgram scan = SmallMovingScan();
    scan.ringEnd = 5 * scan.lineBytes() / 2 - 1;  // five lines
    ASSERT_TRUE(testing::StartScan(host(), scan));
    clock_.Sleep(static_cast<uint32_t>(MsOf(40 * kPeriod)));
    ScanReport report = scanner_->Scan();
    EXPECT_TRUE(report.holding);
    EXPECT_EQ(report.lines, 5u);
    EXPECT_EQ(LinesWaiting(), 5u);
    const CarriageReport held = scanner_->Carriage();
    EXPECT_TRUE(held.running) << "waiting, not finished";
    EXPECT_EQ(held.fullSteps(), 20) << "stopped where the sixth line would begin (period 10)";
    clock_.Sleep(1000);
    EXPECT_EQ(scanner_->Carriage().fullSteps(), 20);

    EXPECT_EQ(Read(2 * scan.lineBytes()).size(), 2 * scan.lineBytes());
    clock_.Sleep(static_cast<uint32_t>(MsOf(3 * kPeriod)));
    EXPECT_EQ(scanner_->Scan().lines, 7u);
    EXPECT_EQ(Read((kLines - 2) * scan.lineBytes()).size(), (kLines - 2) * scan.lineBytes());
    EXPECT_EQ(scanner_->Scan().bytesRead, kLines * scan.lineBytes());
    EXPECT_EQ(scanner_->Carriage().fullSteps(), 54);
}

TEST_F(ScanEngineTest, HalfStepsHalveTheTravel) {
    ScanProgram scan = SmallMovingScan();
    scan.phaseMode = 0x02;
    ASSERT_TRUE(testing::StartScan(host(), scan));
    EXPECT_EQ(Read(kLines * scan.lineBytes()).size(), kLines * scan.lineBytes());
    EXPECT_EQ(scanner_->Carriage().fullSteps(), 27);
}

// The feed: the pad of 0xEE/0x8A adds steps before the first line, the pad of 0xAE-0xAF
// shifts the line clock. Six more feed steps are three periods; a line pad of 4866 clocks
// moves the boundaries by half a period, so the first line begins at 8.5 periods.
TEST_F(ScanEngineTest, TheFeedAndTheLinePadPlaceTheFirstLine) {
    ScanProgram scan = SmallMovingScan();
    scan.feedPad = 6;
    scan.linePad = 4866;
    ASSERT_TRUE(testing::StartScan(host(), scan));
    const ScanReport report = scanner_->Scan();
    // Lines from 8.5 periods while the carriage runs (27 periods): 19 lines.
    EXPECT_EQ(report.linesInScan, 19u);
}

TEST_F(ScanEngineTest, AScanThatNeverDeliversKeepsTheDataRegistersAtZero) {
    VirtualScannerOptions options;
    options.model.faults.noScanData = true;
    PowerOn(options);
    ASSERT_TRUE(testing::StartScan(host(), SmallMovingScan()));
    clock_.Sleep(5000);
    EXPECT_EQ(LinesWaiting(), 0u);
    UsbResult last;
    EXPECT_TRUE(Read(600, &last).empty());
    EXPECT_EQ(last.status, UsbResult::Status::Failed);
}

TEST_F(ScanEngineTest, ABadRingOrPixelCountGivesNoLine) {
    ScanProgram noRing = SmallMovingScan();
    noRing.ringEnd = 100;  // 202 bytes, less than one line of 600
    ScanProgram noPixels = SmallMovingScan();
    noPixels.pixels = 0;
    for (const ScanProgram* scan : {&noRing, &noPixels}) {
        PowerOn({});
        ASSERT_TRUE(testing::StartScan(host(), *scan));
        EXPECT_EQ(scanner_->Scan().linesInScan, 0u);
        EXPECT_FALSE(scanner_->Scan().setup.problem.empty());
    }
}

// A reader thread waits for scan data while another thread polls the status registers, as the
// driver's reader thread and its caller do.
TEST_F(ScanEngineTest, AReaderAndAPollerTransferAtOnce) {
    ScanProgram scan = SmallMovingScan();
    scan.moving = false;
    ASSERT_TRUE(testing::StartScan(host(), scan));
    std::vector<uint8_t> got;
    clock_.ReserveThread();
    std::thread reader([&] {
        clock_.RegisterReservedThread();
        Host own(*scanner_);
        for (int block = 0; block < 20; ++block) {
            const auto bytes = testing::ReadScanData(own, *scanner_, 7 * scan.lineBytes());
            got.insert(got.end(), bytes.begin(), bytes.end());
        }
        clock_.UnregisterThread();
    });
    for (int i = 0; i < 50; ++i) {
        uint8_t value = 0;
        host().ReadRegister(0x01, value);
        host().ReadRegister(0x04, value);
        clock_.Sleep(7);
    }
    {
        BlockingScope blocked(clock_);
        reader.join();
    }
    EXPECT_EQ(got.size(), 140u * scan.lineBytes());
    EXPECT_TRUE(scanner_->ProtocolErrors().empty());
}

}  // namespace
}  // namespace s120::sim
