// Lamp, sensor, front end and scene, seen through scans that raw host transfers program: what
// the raw lines hold, where, and how the lamp and the front-end offsets change them.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>

#include "sim/bed_geometry.h"
#include "sim/scanner_model.h"
#include "sim/test_chart.h"
#include "sim/virtual_clock.h"
#include "tests/sim/host_requests.h"

namespace s120::sim {
namespace {

using testing::Host;
using testing::ScanProgram;

constexpr int64_t kOnStrip = 110;  // a carriage position (full steps) over the white strip

// Full steps from home of a document position y (inches).
int64_t AtDocument(double y) {
    return kOriginFullSteps + static_cast<int64_t>(std::lround(y * kFullStepsPerInch));
}

// A one-line stationary scan of the whole sensor width of `dpi` (2552 × dpi / 300 + 16
// pixels), each colour lit for `on` clocks in the middle of its exposure.
ScanProgram StillLine(uint16_t dpi, uint16_t on, bool colour = true) {
    ScanProgram scan;
    scan.colour = colour;
    scan.modeDpi = dpi;
    scan.pixels = 2552 * dpi / 300 + 16;
    scan.moving = false;
    scan.exposure = dpi == 300 ? 2800 : dpi == 600 ? 7700 : 12000;
    for (auto& window : scan.window) {
        window[0] = static_cast<uint16_t>(scan.exposure / 2 - on / 2);
        window[1] = static_cast<uint16_t>(window[0] + on);
    }
    return scan;
}

// The samples of one raw line in document order: green of pixel q at raw pixel q, red and
// blue of it at raw pixel N - 17 - q; grey at raw sample N - 17 - q.
struct Line {
    std::vector<uint8_t> bytes;
    uint32_t pixels = 0;
    bool colour = true;
    int bytesPerSample = 1;

    double Sample(int channel, int64_t q) const {
        const int64_t raw = colour && channel == 1 ? q : int64_t{pixels} - 17 - q;
        const size_t at = colour ? static_cast<size_t>(raw * 3 + channel) * bytesPerSample
                                 : static_cast<size_t>(raw) * bytesPerSample;
        return bytesPerSample == 2 ? (bytes[at] | bytes[at + 1] << 8) / 256.0 : bytes[at];
    }
    // Mean of pixels [from, to).
    double Mean(int channel, int64_t from, int64_t to) const {
        double sum = 0;
        for (int64_t q = from; q < to; ++q) {
            sum += Sample(channel, q);
        }
        return sum / static_cast<double>(to - from);
    }
    // The highest mean of a 50-pixel segment, as the lamp calibration measures.
    double BrightestSegment(int channel, int64_t from, int64_t to) const {
        double best = 0;
        for (int64_t q = from; q + 50 <= to; q += 50) {
            best = std::max(best, std::floor(Mean(channel, q, q + 50)));
        }
        return best;
    }
};

class OpticsTest : public ::testing::Test {
  protected:
    OpticsTest() { PowerOnAt(kOnStrip); }
    void PowerOnAt(int64_t fullSteps, float noise = 1.0f, uint64_t seed = 1) {
        VirtualScannerOptions options;
        options.model.startFullSteps = fullSteps;
        options.model.noise = noise;
        options.model.seed = seed;
        scanner_ = std::make_unique<VirtualScanner>(clock_, options);
        host_ = std::make_unique<Host>(*scanner_);
    }
    Host& host() { return *host_; }
    // Front-end offsets through the 0x9A path; a negative offset goes to the odd register.
    void SetOffsets(int red, int green, int blue) {
        ASSERT_TRUE(host().WriteRegisters({{0x9A, 1}}));
        std::vector<std::pair<uint8_t, uint8_t>> pairs = {{0x00, 0x48}, {0x02, 0xA0}};
        const int offsets[3] = {red, green, blue};
        for (int c = 0; c < 3; ++c) {
            const uint8_t reg = static_cast<uint8_t>(0x0A + 2 * c + (offsets[c] < 0 ? 1 : 0));
            ASSERT_TRUE(host().WriteRegisters({{reg, static_cast<uint8_t>(std::abs(offsets[c]))}}));
        }
    }
    Line Scan(const ScanProgram& scan, uint32_t lines = 1, uint32_t skip = 0) {
        EXPECT_TRUE(host().WriteRegisters({{0xF4, 0}}));
        EXPECT_TRUE(testing::StartScan(host(), scan));
        if (skip > 0) {
            testing::ReadScanData(host(), *scanner_, skip * scan.lineBytes());
        }
        Line line;
        line.bytes = testing::ReadScanData(host(), *scanner_, lines * scan.lineBytes());
        EXPECT_EQ(line.bytes.size(), lines * scan.lineBytes());
        line.pixels = scan.pixels;
        line.colour = scan.colour;
        line.bytesPerSample = scan.bits / 8;
        return line;
    }

    VirtualClock clock_;
    std::unique_ptr<VirtualScanner> scanner_;
    std::unique_ptr<Host> host_;
};

TEST_F(OpticsTest, AnUnlitScanIsDarkAndTheOffsetSetsItsLevel) {
    ScanProgram dark = StillLine(300, 1000);
    dark.lampLevel = 0;
    const int64_t mid = 1200;
    EXPECT_LT(Scan(dark).Mean(1, mid, mid + 400), 0.5) << "black below zero without an offset";
    SetOffsets(150, 150, 150);
    const Line low = Scan(dark);
    SetOffsets(250, 250, 250);
    const Line high = Scan(dark);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_GE(low.Mean(c, mid, mid + 400), 5.0);
        EXPECT_NEAR(high.Mean(c, mid, mid + 400) - low.Mean(c, mid, mid + 400), 10.0, 1.0)
            << "a tenth of a level per code";
    }
    SetOffsets(-100, 250, 250);
    EXPECT_LT(Scan(dark).Mean(0, mid, mid + 400), 0.5) << "the odd register lowers it";
}

// The front end takes the offset registers only through the 0x9A path; without it the writes
// are the controller's status registers and change nothing.
TEST_F(OpticsTest, OffsetRegistersAreTheFrontEndsOnlyWhile0x9AIsSet) {
    ScanProgram dark = StillLine(300, 1000);
    dark.lampLevel = 0;
    ASSERT_TRUE(host().WriteRegisters({{0x9A, 0}, {0x0A, 250}, {0x0C, 250}, {0x0E, 250}}));
    EXPECT_LT(Scan(dark).Mean(0, 1200, 1600), 0.5);
    uint8_t before = 0, after = 0;
    ASSERT_TRUE(host().ReadRegister(0x00, before));
    SetOffsets(250, 250, 250);  // writes 0x48 to register 0x00 through the path
    ASSERT_TRUE(host().ReadRegister(0x00, after));
    EXPECT_EQ(after, before) << "the controller's status register is not written";
    EXPECT_GT(Scan(dark).Mean(0, 1200, 1600), 15.0);
}

// The two lamp trials of each calibration resolution, with the offsets that put black near 8,
// bracket the white target 120 in every channel: a calibration that interpolates between them
// can reach it.
TEST_F(OpticsTest, LampTrialsBracketTheWhiteTargetAtEveryResolution) {
    SetOffsets(130, 120, 140);
    const struct {
        uint16_t dpi, low, high;
    } trials[] = {{300, 600, 900}, {600, 1200, 1800}, {1200, 2400, 3600}};
    for (const auto& t : trials) {
        SCOPED_TRACE(t.dpi);
        // The calibration's line: one inch in, eight inches wide.
        const Line low = Scan(StillLine(t.dpi, t.low));
        const Line high = Scan(StillLine(t.dpi, t.high));
        const int64_t from = t.dpi / 3, to = t.dpi / 3 + 8 * t.dpi;
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(c);
            EXPECT_LT(low.BrightestSegment(c, from, to), 120);
            EXPECT_GT(high.BrightestSegment(c, from, to), 120);
        }
    }
}

TEST_F(OpticsTest, ALongerOnTimeGivesABrighterChannelUntilFullScale) {
    SetOffsets(130, 120, 140);
    ScanProgram scan = StillLine(300, 600);
    scan.window[1][1] = static_cast<uint16_t>(scan.window[1][0] + 300);  // green shorter
    const Line line = Scan(scan);
    const double red = line.Mean(0, 1200, 1400) - 8, green = line.Mean(1, 1200, 1400) - 8;
    EXPECT_NEAR(green / red, 0.5 * 11.0 / 10.0, 0.06) << "light in proportion to the on-time";

    ScanProgram bright = StillLine(300, 2800);
    const Line saturated = Scan(bright);
    EXPECT_EQ(saturated.Mean(1, 1200, 1400), 255.0);
    EXPECT_EQ(Scan(bright).Sample(0, 1300), 255.0);
}

TEST_F(OpticsTest, TheLampFallsOffTowardsTheEdgesOfTheGlass) {
    SetOffsets(130, 120, 140);
    const Line line = Scan(StillLine(300, 600));
    for (int c = 0; c < 3; ++c) {
        const double centre = line.Mean(c, 1251, 1301) - 8;
        const double edge = line.Mean(c, 0, 50) - 8;
        EXPECT_NEAR(edge / centre, 0.73, 0.05) << c;
    }
}

TEST_F(OpticsTest, RegisterZeroShowsTheLamp) {
    const auto lampBit = [&] {
        uint8_t status = 0;
        EXPECT_TRUE(host().ReadRegister(0x00, status));
        return (status & 0x04) != 0;
    };
    EXPECT_FALSE(lampBit()) << "off at power-on";
    ASSERT_TRUE(host().WriteRegisters({{0x90, 0xFF}}));
    EXPECT_TRUE(lampBit());
    EXPECT_TRUE(scanner_->Lamp().lit);
    ASSERT_TRUE(host().WriteRegisters({{0x90, 0x00}}));
    EXPECT_FALSE(lampBit());
    DeviceFaults broken;
    broken.lampDead = true;
    scanner_->SetDeviceFaults(broken);
    ASSERT_TRUE(host().WriteRegisters({{0x90, 0xFF}}));
    EXPECT_FALSE(lampBit());
    SetOffsets(130, 120, 140);
    EXPECT_LT(Scan(StillLine(300, 900)).Mean(1, 1200, 1400), 12) << "a dead lamp scans dark";
}

// Red and blue come mirrored and 16 pixels late, green straight, at the resolution of the
// sensor mode and the horizontal scale: the chart's vertical post (x 4.0-4.1 inch) covers
// pixels 4.0 × dpi to 4.1 × dpi in document order, in every channel.
TEST_F(OpticsTest, RawColourLinesHoldThePostAtTheProgrammedResolution) {
    const struct {
        uint16_t mode;
        uint16_t scale;
        double dpi;
    } cases[] = {{300, 0x8000, 300},
                 {300, 0x4000, 150},
                 {600, 0x8000, 600},
                 {600, 21845, 400},
                 {1200, 0x8000, 1200}};
    PowerOnAt(AtDocument(10.2), 0.0f);
    SetOffsets(130, 120, 140);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        ScanProgram scan = StillLine(c.mode, c.mode == 300 ? 700 : c.mode == 600 ? 1400 : 2800);
        scan.scale = c.scale;
        scan.pixels = static_cast<uint32_t>(2552 * c.dpi / 300 + 16);
        const Line line = Scan(scan);
        const auto left = static_cast<int64_t>(4.0 * c.dpi);
        const auto right = static_cast<int64_t>(4.1 * c.dpi);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_GT(line.Sample(ch, left - 2), 80) << ch;
            EXPECT_LT(line.Sample(ch, left + 1), 20) << ch;
            EXPECT_LT(line.Sample(ch, right - 2), 20) << ch;
            EXPECT_GT(line.Sample(ch, right + 1), 80) << ch;
        }
        // On the wire: green at raw pixel q, red and blue at raw pixel N - 17 - q.
        const auto raw = [&](int ch, int64_t q) { return line.bytes[3 * q + ch]; };
        const int64_t middle = (left + right) / 2;
        const int64_t mirrored = int64_t{scan.pixels} - 17 - middle;
        EXPECT_LT(raw(1, middle), 20);
        EXPECT_GT(raw(1, mirrored), 80);
        EXPECT_LT(raw(0, mirrored), 20);
        EXPECT_GT(raw(0, middle), 80);
    }
}

// A moving scan from home whose feed of 246 steps ends at the document origin, two steps per
// line (300 lines per inch): line k covers document y from k/300 to (k+1)/300 inch. The top
// left corner mark's outer corner is at (0.25, 0.25) inch: line 75, pixel 75.
TEST_F(OpticsTest, AMovingScanPutsTheChartWhereTheBedGeometrySays) {
    PowerOnAt(0, 0.0f);
    SetOffsets(130, 120, 140);
    ScanProgram scan = StillLine(300, 700);
    scan.pixels = 400;
    scan.moving = true;
    scan.feedPad = static_cast<uint16_t>(kOriginFullSteps);
    scan.stepPeriod = static_cast<uint16_t>(scan.linePeriod() / 2 - 1);  // value + 1 clocks
    scan.travel = kOriginFullSteps + 2 * 200;
    const Line lines = Scan(scan, 200);
    const auto red = [&](uint32_t line, int64_t q) {
        Line one;
        one.bytes.assign(lines.bytes.begin() + line * scan.lineBytes(),
                         lines.bytes.begin() + (line + 1) * scan.lineBytes());
        one.pixels = scan.pixels;
        return one.Sample(0, q);
    };
    EXPECT_GT(red(74, 100), 80) << "above the mark's top edge";
    EXPECT_LT(red(75, 100), 20) << "its horizontal arm";
    EXPECT_LT(red(86, 100), 20);
    EXPECT_GT(red(88, 100), 80) << "below the arm (0.04 inch = 12 lines)";
    EXPECT_GT(red(100, 74), 80) << "left of the vertical arm";
    EXPECT_LT(red(100, 75), 20);
}

// At 1200 lines per inch (half steps, one per line) a horizontal edge reaches the blue row one
// line before the red row and the green row one line after it.
TEST_F(OpticsTest, TheColourRowsSeeAnEdgeOneLineApartAt1200LinesPerInch) {
    PowerOnAt(AtDocument(10.0) - 10, 0.0f);  // 10 full steps above the registration bar
    SetOffsets(130, 120, 140);
    ScanProgram scan = StillLine(1200, 3000);
    scan.pixels = 200;
    scan.modeDpi = 1200;
    scan.moving = true;
    scan.phaseMode = 0x02;
    scan.stepPeriod = static_cast<uint16_t>(scan.linePeriod() - 1);
    scan.travel = 60;
    scan.left = 1000;  // x 0.83-1.0 inch, inside the bar
    const Line lines = Scan(scan, 50);
    int firstBlack[3] = {-1, -1, -1};
    for (uint32_t k = 0; k < 50; ++k) {
        for (int c = 0; c < 3; ++c) {
            const size_t q = 100;
            const int64_t raw = c == 1 ? q : scan.pixels - 17 - q;
            if (firstBlack[c] < 0 && lines.bytes[k * scan.lineBytes() + 3 * raw + c] < 20) {
                firstBlack[c] = static_cast<int>(k);
            }
        }
    }
    EXPECT_EQ(firstBlack[0], 20) << "red: 10 full steps are 20 lines";
    EXPECT_EQ(firstBlack[2], firstBlack[0] - 1) << "blue";
    EXPECT_EQ(firstBlack[1], firstBlack[0] + 1) << "green";
}

// Grey: one sample per pixel, the sum of the rows lit; the lamp window chooses the colour.
TEST_F(OpticsTest, GreyScansSeeTheColourTheLampLights) {
    PowerOnAt(AtDocument(4.1), 0.0f);  // the colour patches
    SetOffsets(130, 120, 140);
    ScanProgram grey = StillLine(300, 700, false);
    const auto redOnly = [&](int lit) {
        ScanProgram scan = grey;
        for (int c = 0; c < 3; ++c) {
            if (c != lit) {
                scan.window[c][1] = static_cast<uint16_t>(scan.window[c][0] + 2);
            }
        }
        return Scan(scan).Mean(0, 165, 285);  // inside the red patch, x 0.55-0.95 inch
    };
    EXPECT_GT(redOnly(0), 75) << "red light on the red patch";
    EXPECT_LT(redOnly(2), 25) << "blue light on the red patch";
}

TEST_F(OpticsTest, SixteenBitSamplesCarryTheEightBitOnesInTheirHighByte) {
    PowerOnAt(AtDocument(2.65), 0.0f);  // the grey ramp
    SetOffsets(130, 120, 140);
    for (bool colour : {true, false}) {
        ScanProgram scan = StillLine(300, 700, colour);
        const Line eight = Scan(scan);
        scan.bits = 16;
        const Line sixteen = Scan(scan);
        std::set<int> lowBytes;
        for (int64_t q = 160; q < 2390; ++q) {
            ASSERT_EQ(std::floor(sixteen.Sample(1, q)), eight.Sample(1, q)) << q;
            lowBytes.insert(static_cast<int>(sixteen.Sample(1, q) * 256) & 0xFF);
        }
        EXPECT_GT(lowBytes.size(), 200u) << "the low byte carries finer steps";
    }
}

TEST_F(OpticsTest, NoiseFollowsTheSeed) {
    const auto scanWith = [&](uint64_t seed, float noise) {
        PowerOnAt(kOnStrip, noise, seed);
        SetOffsets(130, 120, 140);
        return Scan(StillLine(300, 700), 2).bytes;
    };
    EXPECT_EQ(scanWith(7, 1.0f), scanWith(7, 1.0f)) << "the same seed, the same scan";
    EXPECT_NE(scanWith(7, 1.0f), scanWith(8, 1.0f));
    const auto quiet = scanWith(7, 0.0f);
    const size_t line = quiet.size() / 2;
    EXPECT_TRUE(std::equal(quiet.begin(), quiet.begin() + line, quiet.begin() + line))
        << "without noise a stationary scan repeats its line";
}

// The bed: the strip near home, the dark frame between it and the glass, the chart on the
// glass from the document origin, and the frame beside the glass.
TEST(BedScene, PlacesStripFrameAndDocument) {
    const BedScene bed(nullptr);
    const TestChart chart;
    const auto at = [&](double x, double fullSteps) {
        const double y = FullStepsToInches(fullSteps);
        return bed.Mean(1, x, y, x + 0.01, y + 0.001);
    };
    EXPECT_FLOAT_EQ(at(4.0, 100), BedScene::kStrip);
    EXPECT_FLOAT_EQ(at(4.0, 220), BedScene::kFrame);
    EXPECT_FLOAT_EQ(at(-0.1, 400), BedScene::kFrame);
    const ChartFeature& black = chart.Feature("black field");
    EXPECT_NEAR(at(1.5, kOriginFullSteps + 1.5 * kFullStepsPerInch), black.colour[1], 1e-6);
    EXPECT_FLOAT_EQ(at(1.5, kOriginFullSteps + 0.1 * kFullStepsPerInch), TestChart::kPaper);
}

}  // namespace
}  // namespace s120::sim
