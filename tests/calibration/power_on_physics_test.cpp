// The power-on judged on the device model: what a dark scan and a lit scan of the white strip
// give afterwards, measured from the scans' own bytes; where the carriage ends; what a second
// process finds in the store; and the same on the slow bus, where the lamp trials run with
// different numbers of dummy lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "calibration/calibration_scan.h"
#include "calibration/calibration_settings.h"
#include "calibration/power_on_calibration.h"
#include "device/carriage_moves.h"
#include "power_on_record.h"
#include "setup/configure_scan.h"
#include "sim/scanner_model.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

using Levels = std::array<double, 3>;

// One stationary colour line of eight inches at a calibration resolution, read the way the
// calibration reads it, with the driver's calibrated values in force.
std::vector<uint8_t> ScanLine(Driver& driver, uint16_t resolution, bool lit) {
    ScanSettings record;
    BuildCalibrationSettings(record, kColourModeColour, resolution, resolution, 24,
                             static_cast<uint16_t>(resolution * (lit ? 100 : 300) / 300), 0,
                             static_cast<uint16_t>(resolution * 8), 1);
    record.lampOn = lit ? 1 : 0;
    record.stationary = 1;
    EXPECT_EQ(ConfigureScan(driver.device(), record, PassKind::FrontEndPass), kTransportOk);
    WorkBuffer lines = AllocateCalibrationLines(driver.device(), record);
    EXPECT_EQ(ScanCalibrationLines(driver.device(), record, lines), kTransportOk);
    return std::vector<uint8_t>(lines.data(), lines.data() + CalibrationLineBytes(record));
}

Levels Means(const std::vector<uint8_t>& line) {
    Levels sums{};
    const size_t pixels = line.size() / 3;
    for (size_t p = 0; p < pixels; ++p)
        for (int ch = 0; ch < 3; ++ch)
            sums[ch] += line[3 * p + ch];
    for (double& s : sums)
        s /= static_cast<double>(pixels);
    return sums;
}

// The brightest mean of 50 neighbouring pixels per channel, over the whole line.
Levels BrightestSegments(const std::vector<uint8_t>& line) {
    Levels best{};
    const size_t pixels = line.size() / 3;
    for (size_t start = 0; start + 50 <= pixels; start += 50) {
        for (int ch = 0; ch < 3; ++ch) {
            double sum = 0;
            for (size_t p = start; p < start + 50; ++p)
                sum += line[3 * p + ch];
            best[ch] = std::max(best[ch], sum / 50);
        }
    }
    return best;
}

size_t CountEvents(const sim::VirtualScanner& scanner, const std::string& text) {
    size_t n = 0;
    for (const test::PowerOnEvent& e : test::PowerOnEvents(scanner.Records()))
        n += e.text == text ? 1 : 0;
    return n;
}

// Registers 0xF6 and 0xCB as the scanner held them at each start trigger of a scan (moves
// left out), in order.
std::vector<std::pair<uint8_t, uint8_t>> TimingAtScanStarts(const sim::VirtualScanner& scanner) {
    std::vector<std::pair<uint8_t, uint8_t>> starts;
    std::array<uint8_t, 256> regs{};
    for (const sim::RegisterWrite& w : scanner.RegisterWrites()) {
        if (w.address > 0xFF)
            continue;
        regs[w.address] = w.value;
        // A scan starts with 0xF8 and 0xF4 = 1; a move or seek writes 0xA6 = 0x11 or 0x1D
        // just before.
        if (w.address == 0xF4 && w.value == 1 && regs[0xA6] != 0x11 && regs[0xA6] != 0x1D)
            starts.emplace_back(regs[0xF6], regs[0xCB]);
    }
    return starts;
}

struct BusCase {
    const char* name;
    bool slow;
};

class PowerOnPhysics : public testing::TestWithParam<BusCase> {
  protected:
    PowerOnPhysics() : platform(Options()) {}
    static test::TestPlatformOptions Options() {
        test::TestPlatformOptions options;
        if (GetParam().slow)
            options.scanner = sim::VirtualScannerOptions::SlowBus();
        return options;
    }
    // Dark and white levels at the three resolutions, as the test measures them.
    void CheckCalibratedLevels(Driver& driver, const char* who) {
        for (uint16_t resolution : kCalibrationResolutions) {
            const Levels dark = Means(ScanLine(driver, resolution, false));
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(dark[ch], 8.0, 2.0) << who << " dark " << resolution << " ch " << ch;
            // The lamp calibration measured on the strip a little beyond the home sensor.
            TransportResult status = kTransportOk;
            MoveStep(driver.device(), status, kParkMove);
            SeekStep(driver.device(), status, kSeekPeriod);
            MoveStep(driver.device(), status, kToWhiteStripMove);
            ASSERT_EQ(status, kTransportOk);
            const Levels white = BrightestSegments(ScanLine(driver, resolution, true));
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(white[ch], 120.0, 3.0)
                    << who << " white " << resolution << " ch " << ch;
            std::printf("[%s %s] %u dpi: dark %.2f %.2f %.2f, white %.1f %.1f %.1f\n",
                        GetParam().name, who, resolution, dark[0], dark[1], dark[2], white[0],
                        white[1], white[2]);
        }
    }

    test::TestPlatform platform;
};

TEST_P(PowerOnPhysics, CalibratesParksAndLeavesTheStoreForTheNextProcess) {
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    platform.scanner->ClearRecords();
    const uint64_t start = platform.clock.Now();
    ASSERT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
    std::printf("[%s] first power-on: %llu ms of virtual time\n", GetParam().name,
                static_cast<unsigned long long>(platform.clock.Now() - start));
    EXPECT_EQ(driver->context().ScannerInitialized, 1);
    EXPECT_TRUE(platform.scanner->Carriage().atHome);
    EXPECT_EQ(platform.scanner->Carriage().positionUnits, 0);
    EXPECT_TRUE(platform.scanner->ProtocolErrors().empty());
    EXPECT_EQ(CountEvents(*platform.scanner, "START"), 12u);  // six offset and six lamp trials

    // The two literal readings the levels below judge. The lamp trials at 300 and 600 dpi
    // follow the 1200-dpi offset pass, which needed the step prescaler: they carry bits 4-5
    // of 0xF6 although they need none. On the slow bus each lamp trial reuses its record, so
    // the second of a pair runs with one dummy line more than the first.
    const std::vector<std::pair<uint8_t, uint8_t>> starts = TimingAtScanStarts(*platform.scanner);
    ASSERT_EQ(starts.size(), 12u);
    for (size_t trial = 6; trial < 10; ++trial)
        EXPECT_EQ(starts[trial].first & 0x30, 0x10) << trial;
    if (GetParam().slow) {
        for (size_t pair = 6; pair < 12; pair += 2)
            EXPECT_EQ(starts[pair + 1].second, starts[pair].second + 1) << pair;
    }

    // A second call only refreshes the host state.
    platform.scanner->ClearRecords();
    ASSERT_EQ(driver->InitializeScanner(), 1);
    EXPECT_EQ(platform.scanner->Records().size(), 2u);

    CheckCalibratedLevels(*driver, "first");

    // Another process: the lamp values come from the store, the offsets are measured again.
    std::unique_ptr<Driver> second = platform.MakeInitializedDriver();
    platform.scanner->ClearRecords();
    ASSERT_EQ(second->InitializeScanner(), 1) << second->driverStatus();
    EXPECT_EQ(CountEvents(*platform.scanner, "START"), 6u);  // the offset trials only
    EXPECT_EQ(CountEvents(*platform.scanner, "W2:384+18"), 1u);
    EXPECT_EQ(CountEvents(*platform.scanner, "W2:576+18"), 0u);
    for (int res = 0; res < 3; ++res)
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(second->context().calibration.LampPwm[res][ch],
                      driver->context().calibration.LampPwm[res][ch]);
    EXPECT_TRUE(platform.scanner->Carriage().atHome);
    CheckCalibratedLevels(*second, "second");
}

INSTANTIATE_TEST_SUITE_P(Buses, PowerOnPhysics,
                         testing::Values(BusCase{"FastBus", false}, BusCase{"SlowBus", true}),
                         [](const testing::TestParamInfo<BusCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace s120
