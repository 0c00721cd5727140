#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "sim/scanner_model.h"
#include "support/test_platform.h"
#include "transport/transport_test_support.h"

namespace s120 {
namespace {

using test::TestPlatform;
using test::WireLines;

const std::string kHostState4 = "CO 40 04 000a 0000 16 04040000000000000000000000000000";

struct Fixture {
    Fixture() {
        driver = platform.MakeInitializedDriver();
        driver->context().ClockPeriodNs = 400;
        driver->context().MemoryTiming = 0x50;
        driver->context().TransferRate = 8192;
        // The scan engine reports data at once.
        platform.scanner->SetRegister(0x04, 1);
        platform.scanner->ClearRecords();
    }
    void Send(uint16_t resolution) {
        RawScanSettings settings;
        std::memset(&settings, 0xA5, sizeof settings);  // what the tool leaves in the rest
        settings.resolution = resolution;
        EXPECT_EQ(driver->SendRawDataControl(&settings), 1);
    }
    uint32_t InfoBytes() {
        FlashRamInfo info;
        std::memset(&info, 0xEE, sizeof info);
        EXPECT_EQ(driver->ReadFlashRAMInfo(&info), 1);
        uint8_t bytes[40];
        std::memcpy(bytes, &info, sizeof bytes);
        EXPECT_EQ(bytes[0], 1);
        EXPECT_EQ(bytes[1], 4);
        for (size_t k = 2; k < 40; ++k) {
            if (k < 10 || k >= 14) {
                EXPECT_EQ(bytes[k], 0) << k;
            }
        }
        return info.rawBytes;
    }
    // The value the scanner last received for a bank-0 register.
    int LastWritten(uint16_t reg) {
        int value = -1;
        for (const sim::RegisterWrite& w : platform.scanner->RegisterWrites()) {
            if (w.address == reg)
                value = w.value;
        }
        return value;
    }
    int LastWritten16(uint16_t reg) { return LastWritten(reg) | LastWritten(reg + 1) << 8; }

    TestPlatform platform;
    std::unique_ptr<Driver> driver;
};

struct RawCase {
    uint16_t resolution;
    uint32_t exposure;      // colour exposure of a one-line scan at that resolution
    uint32_t windowStart;   // left edge (resolution / 300) plus the sensor's lead-in
    uint32_t windowPixels;  // (w × 2698 / 300 + 17) rounded down to 8
    uint32_t dataBytes;     // two lines (the extra first one included) of three-byte pixels
    uint32_t infoBytes;     // (w × 1353 / 300) × 3
};

const RawCase kRawCases[] = {
    {300, 2800, 1 + 100, 2712, 2698 * 3 * 2, 1353 * 3},
    {600, 7700, 2 + 114, 5408, 5396 * 3 * 2, 2706 * 3},
    {1200, 12000, 4 + 142, 10808, 10792 * 3 * 2, 5412 * 3},
};

class RawScan : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawScan, IsSetUpStationaryAndReadInOnePiece) {
    const RawCase& c = GetParam();
    Fixture f;
    EXPECT_EQ(f.InfoBytes(), 0u);  // nothing sent yet
    f.Send(c.resolution);
    EXPECT_EQ(f.InfoBytes(), c.infoBytes);
    EXPECT_EQ(WireLines(*f.platform.scanner).back(), kHostState4);
    EXPECT_EQ(f.LastWritten16(0xB6), static_cast<int>(c.windowPixels));

    f.platform.scanner->ClearRecords();
    std::vector<uint8_t> buffer(c.dataBytes);
    EXPECT_EQ(f.driver->ReadFlashRAMData(buffer.data(), c.dataBytes, 0xDEADBEEF), 1);
    // The started scan: its exposure and window, the carriage standing still, the trigger.
    EXPECT_EQ(f.LastWritten16(0xB0), static_cast<int>(c.exposure));
    EXPECT_EQ(f.LastWritten16(0xB4), static_cast<int>(c.windowStart));
    EXPECT_EQ(f.LastWritten(0xA6) & 0x01, 0);
    EXPECT_EQ(f.LastWritten(0xF4), 1);
    // Then the whole count as one piece (which the bulk pipe carries in reads of 0xFC00).
    const std::vector<std::string> wire = WireLines(*f.platform.scanner);
    const uint32_t n = c.dataBytes;
    char lengths[64], request[64];
    std::snprintf(lengths, sizeof lengths, "CO 40 04 00b0 0000 8 7c%02x7d%02x7e%02x7f%02x",
                  (n >> 1) & 0xFF, (n >> 9) & 0xFF, (n >> 17) & 0xFF, (n >> 25) & 0xFF);
    std::snprintf(request, sizeof request, "CO 40 04 0003 0000 4 %02x%02x%02x%02x", n & 0xFF,
                  (n >> 8) & 0xFF, (n >> 16) & 0xFF, n >> 24);
    const auto at = std::find(wire.begin(), wire.end(), request);
    ASSERT_NE(at, wire.end());
    EXPECT_EQ(*(at - 1), lengths);
    uint32_t bulk = 0;
    for (auto line = at + 1; line != wire.end(); ++line) {
        ASSERT_EQ(line->rfind("BI ", 0), 0u) << *line;
        bulk += static_cast<uint32_t>(std::stoul(line->substr(3)));
    }
    EXPECT_EQ(bulk, n);
}

INSTANTIATE_TEST_SUITE_P(Maintenance, RawScan, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) {
                             return std::to_string(info.param.resolution) + "dpi";
                         });

TEST(ReadFlashRAMData, NeverAsksForMoreThanTheScanDeliversNorWritesPastTheCount) {
    const uint32_t delivered = 2698 * 3 * 2;
    const struct {
        uint32_t count;
        uint32_t requested;
    } cases[] = {{100, 100},
                 {101, 101},
                 {delivered + 1, delivered},
                 {9u << 20, delivered},
                 {0xFFFFFFFF, delivered}};
    for (const auto& c : cases) {
        Fixture f;
        f.Send(300);
        f.platform.scanner->ClearRecords();
        // The buffer holds what is asked for, and a guard behind it.
        const size_t held = std::min<size_t>(c.count, delivered + 64);
        std::vector<uint8_t> buffer(held + 64, 0xEE);
        EXPECT_EQ(f.driver->ReadFlashRAMData(buffer.data(), c.count, 0), 1);
        const std::vector<sim::TransferRecord> records = f.platform.scanner->Records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().kind, sim::TransferKind::BulkIn);
        EXPECT_EQ(records.back().length, c.requested) << c.count;
        for (size_t k = c.requested; k < buffer.size(); ++k)
            ASSERT_EQ(buffer[k], 0xEE) << c.count << " byte " << k;
    }
}

// A count of 0 is still a raw-scan read: the scan is started, the length registers get 0 and
// the read of 0 bytes is announced; the bulk read of nothing issues no request.
TEST(ReadFlashRAMData, ACountOfZeroRunsEveryStepButTheEmptyBulkRead) {
    Fixture f;
    f.Send(300);
    f.platform.scanner->ClearRecords();
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(f.driver->ReadFlashRAMData(buffer, 0, 0), 1);
    EXPECT_EQ(f.LastWritten(0xF4), 1);  // started
    const std::vector<std::string> wire = WireLines(*f.platform.scanner);
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[wire.size() - 2], "CO 40 04 00b0 0000 8 7c007d007e007f00");
    EXPECT_EQ(wire.back(), "CO 40 04 0003 0000 4 00000000");  // and no bulk-in after it
    EXPECT_EQ(buffer[0], 0xEE);
}

// Resolutions the scanner cannot run: the call still succeeds and ends as always, but sets
// nothing up, and the read that follows transfers nothing.
TEST(SendRawDataControl, AResolutionTheSetUpCannotRunLeavesNothingToRead) {
    for (uint16_t w : {0, 1, 150, 299, 301, 400, 1199, 1201, 2400, 4800, 65535}) {
        Fixture f;
        f.Send(w);
        EXPECT_EQ(WireLines(*f.platform.scanner), std::vector<std::string>{kHostState4}) << w;
        EXPECT_EQ(f.InfoBytes(), uint32_t{w} * 1353 / 300 * 3) << w;
        f.platform.scanner->ClearRecords();
        std::vector<uint8_t> buffer(1 << 16, 0xEE);
        EXPECT_EQ(
            f.driver->ReadFlashRAMData(buffer.data(), static_cast<uint32_t>(buffer.size()), 0), 1);
        EXPECT_TRUE(f.platform.scanner->Records().empty()) << w;
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), 1 << 16) << w;
    }
}

TEST(SendRawDataControl, ALaterUnservedResolutionReplacesAGoodOne) {
    Fixture f;
    f.Send(600);
    f.Send(0);
    f.platform.scanner->ClearRecords();
    uint8_t buffer[64];
    EXPECT_EQ(f.driver->ReadFlashRAMData(buffer, sizeof buffer, 0), 1);
    EXPECT_TRUE(f.platform.scanner->Records().empty());
}

TEST(ReadFlashRAMData, BeforeAnySetUpTransfersNothing) {
    Fixture f;
    uint8_t buffer[64];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(f.driver->ReadFlashRAMData(buffer, sizeof buffer, 0), 1);
    EXPECT_TRUE(f.platform.scanner->Records().empty());
    EXPECT_EQ(buffer[0], 0xEE);
}

TEST(RawServiceCalls, NullPointersAreRefusedWithoutAWrite) {
    Fixture f;
    f.Send(300);
    f.platform.scanner->ClearRecords();
    EXPECT_EQ(f.driver->SendRawDataControl(nullptr), 1);
    EXPECT_EQ(f.driver->ReadFlashRAMInfo(nullptr), 1);
    EXPECT_EQ(f.driver->ReadFlashRAMData(nullptr, 100, 0), 1);
    EXPECT_EQ(f.driver->GetLightStatus(nullptr), 1);
    EXPECT_EQ(f.driver->context().calibration.LampReady, 0u);
    EXPECT_TRUE(f.platform.scanner->Records().empty());
    EXPECT_EQ(f.InfoBytes(), 1353u * 3);  // the earlier settings stay
}

// Against the device model, with nothing forced: the scanner runs the stationary line at the
// sensor's full width and the read takes exactly the bytes asked for from its scan data.
TEST(ReadFlashRAMData, ReadsTheScannersOwnLines) {
    for (uint32_t count : {2698u * 3 * 2, 100u}) {
        TestPlatform platform;
        std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
        driver->context().ClockPeriodNs = 400;
        driver->context().MemoryTiming = 0x50;
        driver->context().TransferRate = 8192;
        const int64_t home = platform.scanner->Carriage().positionUnits;
        RawScanSettings settings{};
        settings.resolution = 300;
        ASSERT_EQ(driver->SendRawDataControl(&settings), 1);
        std::vector<uint8_t> buffer(count + 16, 0xEE);
        EXPECT_EQ(driver->ReadFlashRAMData(buffer.data(), count, 0), 1);

        const sim::ScanReport scan = platform.scanner->Scan();
        EXPECT_TRUE(scan.on);
        EXPECT_EQ(scan.setup.lineBytes, 2698u * 3);
        EXPECT_EQ(scan.bytesRead, count);
        EXPECT_EQ(platform.scanner->Carriage().positionUnits, home);  // it stood still
        EXPECT_TRUE(platform.scanner->ProtocolErrors().empty());
        EXPECT_EQ(std::count(buffer.begin() + count, buffer.end(), 0xEE), 16);
    }
}

}  // namespace
}  // namespace s120
