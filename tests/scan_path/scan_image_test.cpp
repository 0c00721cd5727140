// Whole scans on the device model, judged on the image against the built-in test chart: the
// chart's corner marks where the window puts them, a flat white after shading across the whole
// width, the colour channels of an edge in register, the grey channel the caller chose, the
// one-bit threshold where the chart's edge is, 16-bit samples that keep their precision, scans
// larger than the ring read slowly or abandoned, and the time a scan takes against the line
// period of the scanner.
//
// Chart coordinates (inches from the document origin, the glass's top left corner):
//   corner marks: black L, arms 0.5, 0.04 thick, outer corners at x 0.25 / 8.25, y 0.25 / 11.45
//   black field x 0.5-2.5, white field 3.0-5.0, grey field (0.18) 5.5-7.5, all y 1.0-2.0
//   grey ramp x 0.5-8.0, y 2.4-2.9, reflectance 0.03 to 0.90; red patch x 0.5-1.5, y 3.7-4.5
//   paper 0.90, black 0.03; clear paper across the whole width at y 0.8-0.95
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "model/driver_status.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

constexpr double kGlassWidth = 2552.0 / 300.0;

struct Image {
    uint32_t width = 0;  // pixels
    uint32_t lines = 0;
    uint32_t channels = 1;
    uint32_t sampleBytes = 1;
    std::vector<uint8_t> data;

    double At(uint32_t x, uint32_t y, uint32_t c = 0) const {
        const size_t i = (size_t{y} * width + x) * channels + c;
        if (sampleBytes == 2)
            return data[2 * i] | data[2 * i + 1] << 8;
        return data[i];
    }
    // Mean over lines [y0, y1) of column x.
    double Column(uint32_t x, uint32_t y0, uint32_t y1, uint32_t c = 0) const {
        double sum = 0;
        for (uint32_t y = y0; y < y1; ++y)
            sum += At(x, y, c);
        return sum / (y1 - y0);
    }
    double Row(uint32_t y, uint32_t x0, uint32_t x1, uint32_t c = 0) const {
        double sum = 0;
        for (uint32_t x = x0; x < x1; ++x)
            sum += At(x, y, c);
        return sum / (x1 - x0);
    }
};

// A window in inches at `dpi`, in colour (mode 3), grey (2) or one-bit (0).
ScanRequest Window(double left, double top, double width, double length, uint16_t dpi, uint8_t mode,
                   uint8_t bits = 8, uint8_t channel = 2) {
    ScanRequest r{};
    r.wLeft = static_cast<uint16_t>(std::lround(left * 300));
    r.wTop = static_cast<uint16_t>(std::lround(top * 300));
    r.wWidth = static_cast<uint16_t>(std::lround(width * 300));
    r.wLength = static_cast<uint16_t>(std::lround(length * 300));
    r.wPixels = static_cast<uint16_t>(r.wWidth * dpi / 300);
    if (mode == 0)
        r.wPixels = static_cast<uint16_t>(r.wPixels / 8 * 8);
    r.wLines = static_cast<uint16_t>(r.wLength * dpi / 300);
    r.byMode = mode;
    r.byBits = mode == 0 ? 1 : bits;
    r.byChannel = channel;
    r.wXRes = dpi;
    r.wYRes = dpi;
    return r;
}

struct ScanOptions {
    bool shading = true;
    bool gamma = false;
    uint32_t pieceBytes = 0;   // 0: pieces of changing sizes
    uint32_t readDelayMs = 0;  // between pieces: a slow caller
    // Scan down at 300 dpi whatever the request's resolution (as the service tools can ask
    // for): the image has the lines of a 300-dpi request.
    bool down300 = false;
};

// The position, in pixels from the start of `profile`, where it crosses the middle of its
// range (linear between samples): the edge. `last`: the last crossing instead of the first.
double EdgeAt(const std::vector<double>& profile, bool last = false) {
    const auto [lo, hi] = std::minmax_element(profile.begin(), profile.end());
    const double mid = (*lo + *hi) / 2;
    double found = -1;
    for (size_t i = 0; i + 1 < profile.size(); ++i) {
        const double a = profile[i], b = profile[i + 1];
        if ((a - mid) * (b - mid) < 0 || (a == mid && b != mid)) {
            // Sample i covers [i, i + 1): its centre is at i + 0.5.
            found = static_cast<double>(i) + 0.5 + (a - mid) / (a - b);
            if (!last)
                return found;
        }
    }
    return found;
}

class ScanImage : public testing::Test {
  protected:
    static test::TestPlatformOptions Options() {
        test::TestPlatformOptions options;
        options.scanner.model.noise = 0.0f;  // repeatable images
        return options;
    }

    void SetUp() override {
        driver = platform.MakeInitializedDriver();
        ASSERT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
        uint8_t identity[256];
        for (int i = 0; i < 256; ++i)
            identity[i] = static_cast<uint8_t>(i);
        ASSERT_EQ(driver->SetGammaTable(identity, 0, 256), 1);
    }

    // Scans `r` through the exports; every ReadScan must return 1 and the image have exactly
    // bytes per line × lines.
    Image Scan(ScanRequest r, ScanOptions o = {}) {
        Image image;
        const ScanRequest asked = r;
        EXPECT_EQ(driver->SetScanParameter(&r), 1) << driver->driverStatus();
        ScanSettings& s = driver->context().scanSettings;
        s.shadingEnable = o.shading ? 1 : 0;
        s.gammaEnable = o.gamma ? 1 : 0;
        uint32_t lines = asked.wLines;
        if (o.down300) {
            lines = asked.wLength;
            s.hwYRes = 300;
            s.hwTop = asked.wTop;
            s.hwLines = static_cast<uint16_t>(lines + 300 * 8 / 600);
            driver->context().outYRes = 300;
        }
        if (driver->StartScan() != 1) {
            ADD_FAILURE() << "StartScan " << driver->driverStatus();
            driver->StopScan();
            return image;
        }
        image.width = asked.wPixels;
        image.lines = lines;
        image.channels = asked.byMode >= 3 ? 3 : 1;
        image.sampleBytes = asked.byBits > 8 && asked.byMode != 0 ? 2 : 1;
        const size_t lineBytes = asked.byMode == 0
                                     ? asked.wPixels / 8
                                     : size_t{asked.wPixels} * image.channels * image.sampleBytes;
        image.data.assign(lineBytes * lines, 0);
        const uint32_t sizes[] = {1, 4097, 65536, 1u << 20, 333};
        size_t got = 0;
        for (int k = 0; got < image.data.size(); ++k) {
            const uint32_t want = o.pieceBytes != 0 ? o.pieceBytes : sizes[k % 5];
            const uint32_t n =
                static_cast<uint32_t>(std::min<size_t>(want, image.data.size() - got));
            if (driver->ReadScan(0, image.data.data() + got, n) != 1) {
                ADD_FAILURE() << "ReadScan failed at byte " << got << " status "
                              << driver->driverStatus();
                break;
            }
            got += n;
            if (o.readDelayMs != 0)
                platform.clock.Sleep(o.readDelayMs);
        }
        EXPECT_EQ(driver->StopScan(), 1) << driver->driverStatus();
        return image;
    }

    test::TestPlatform platform{Options()};
    std::unique_ptr<Driver> driver;
};

// Corner marks at every resolution and depth: the top-left mark in an odd-sized window near
// the glass's corner and the bottom-right one in a window at the far corner.
TEST_F(ScanImage, CornerMarksLandWhereTheWindowPutsThem) {
    struct Case {
        uint16_t dpi;
        uint8_t mode, bits;
    };
    std::vector<Case> cases;
    for (uint16_t dpi : {75, 100, 150, 200, 300, 600, 1200}) {
        cases.push_back({dpi, 3, 8});
        cases.push_back({dpi, 2, 8});
    }
    for (uint16_t dpi : {300, 1200}) {
        cases.push_back({dpi, 3, 16});
        cases.push_back({dpi, 2, 16});
    }
    for (const Case& m : cases) {
        SCOPED_TRACE(testing::Message()
                     << m.dpi << " dpi mode " << int(m.mode) << " " << int(m.bits) << " bits");
        const uint16_t dpi = m.dpi;
        // Top left, window from (0.1, 0.1): the vertical arm's left edge at x 0.25, the
        // horizontal arm's top edge at y 0.25.
        const Image a = Scan(Window(0.1, 0.1, 0.9, 0.9, dpi, m.mode, m.bits));
        ASSERT_FALSE(a.data.empty());
        const uint32_t c = a.channels == 3 ? 1 : 0;
        std::vector<double> row, column;
        const uint32_t y = static_cast<uint32_t>(0.4 * dpi), x = static_cast<uint32_t>(0.4 * dpi);
        for (uint32_t i = 0; i < x; ++i)
            row.push_back(a.At(i, y, c));
        for (uint32_t j = 0; j < y; ++j)
            column.push_back(a.At(x, j, c));
        const double dx = EdgeAt(row) - 0.15 * dpi;
        const double dy = EdgeAt(column) - 0.15 * dpi;
        // Bottom right: the vertical arm's right edge at x 8.25, the horizontal arm's bottom
        // edge at y 11.45, in a window from (7.5, 10.7).
        const Image b = Scan(Window(7.5, 10.7, 1.0, 1.0, dpi, m.mode, m.bits));
        ASSERT_FALSE(b.data.empty());
        row.clear();
        column.clear();
        const uint32_t by = static_cast<uint32_t>(0.5 * dpi);  // y 11.2
        const uint32_t bx = static_cast<uint32_t>(0.5 * dpi);  // x 8.0
        for (uint32_t i = bx; i < b.width; ++i)
            row.push_back(b.At(i, by, c));
        for (uint32_t j = by; j < b.lines; ++j)
            column.push_back(b.At(bx, j, c));
        // The arms' outer edges: the last crossings.
        const double dx2 = bx + EdgeAt(row, true) - 0.75 * dpi;
        const double dy2 = by + EdgeAt(column, true) - 0.75 * dpi;
        std::cout << "geometry " << dpi << " dpi " << (m.mode == 3 ? "colour " : "grey ")
                  << int(m.bits) << "-bit: top-left " << dx << " px, " << dy
                  << " lines; bottom-right " << dx2 << " px, " << dy2 << " lines\n";
        // Across: within a pixel. Down: within a line, with what the scanner's mechanics and
        // the driver's fixed start constants leave (measured and reported, not tuned away):
        //  - the carriage starts in whole motor steps of 1/600 inch, which at 600 and 1200
        //    dpi is one and two lines;
        //  - a grey scan takes the sensor's green row, which looks 1/600 inch behind the row
        //    the carriage is positioned by; only colour realigns its rows;
        double allowance = 1.0;
        if (dpi >= 600)
            allowance += dpi / 600.0;
        if (m.mode == 2)
            allowance += dpi / 600.0;
        EXPECT_LE(std::abs(dx), 1.0);
        EXPECT_LE(std::abs(dy), allowance);
        EXPECT_LE(std::abs(dx2), 1.0);
        EXPECT_LE(std::abs(dy2), allowance);
    }
}

// The eleven grey steps (reflectance 0.03 to 0.90 in equal steps, y 3.0-3.4, x 0.5-8.0),
// shaded, with gamma off and on: rising from step to step; with gamma off in proportion to
// the reflectance against the white strip (0.92), from the floor of 2 to 200.
TEST_F(ScanImage, GreyStepsRiseInProportionToTheirReflectance) {
    for (bool gamma : {false, true}) {
        SCOPED_TRACE(testing::Message() << "gamma " << gamma);
        ScanOptions o;
        o.gamma = gamma;
        const Image image = Scan(Window(0.5, 3.1, 7.5, 0.2, 150, 3), o);
        ASSERT_FALSE(image.data.empty());
        double last = -1;
        for (int step = 0; step <= 10; ++step) {
            const double middle = (step + 0.5) * 7.5 / 11.0;
            const uint32_t x = static_cast<uint32_t>(middle * 150);
            double level = 0;
            for (uint32_t dxp = 0; dxp < 20; ++dxp)
                level += image.Column(x - 10 + dxp, 3, image.lines - 3, 1) / 20;
            EXPECT_GT(level, last) << "step " << step;
            last = level;
            if (!gamma) {
                const double r = 0.03 + 0.087 * step;
                EXPECT_NEAR(level, 2 + 198 * r / 0.92, 4.0) << "step " << step;
            }
        }
    }
}

// Clear paper across the whole glass: after shading every column within ±2 levels of the
// middle, out to the edges where the lamp falls off; the black field near the floor.
TEST_F(ScanImage, ShadingFlattensTheWholeWidth) {
    struct Case {
        uint16_t dpi;
        uint8_t mode;
        bool wideLowY;  // 600 across, 300 down
    };
    for (const Case c : {Case{300, 3, false}, Case{600, 3, false}, Case{300, 2, false},
                         Case{1200, 2, false}, Case{600, 2, true}}) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi mode " << int(c.mode));
        ScanOptions o;
        o.down300 = c.wideLowY;
        const Image image = Scan(Window(0, 0.8, kGlassWidth, 0.15, c.dpi, c.mode), o);
        ASSERT_FALSE(image.data.empty());
        for (uint32_t ch = 0; ch < image.channels; ++ch) {
            std::vector<double> columns;
            for (uint32_t x = 0; x < image.width; ++x)
                columns.push_back(image.Column(x, 2, image.lines - 2, ch));
            std::vector<double> sorted = columns;
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            const double median = sorted[sorted.size() / 2];
            double spread = 0;
            for (double v : columns)
                spread = std::max(spread, std::abs(v - median));

            std::cout << "flat field " << c.dpi << " dpi mode " << int(c.mode) << " channel " << ch
                      << ": median " << median << ", largest deviation " << spread << "\n";
            EXPECT_LE(spread, 2.0);
            EXPECT_GT(median, 180.0);
        }
        if (c.dpi == 300 && c.mode == 3) {
            // Without shading the lamp's fall-off towards the ends shows.
            ScanOptions raw;
            raw.shading = false;
            const Image unshaded = Scan(Window(0, 0.8, kGlassWidth, 0.15, c.dpi, c.mode), raw);
            ASSERT_FALSE(unshaded.data.empty());
            const double middle = unshaded.Column(unshaded.width / 2, 2, unshaded.lines - 2, 1);
            const double edge = unshaded.Column(5, 2, unshaded.lines - 2, 1);
            EXPECT_LT(edge, middle * 0.85);
        }
        const Image black = Scan(Window(0.7, 1.2, 1.5, 0.5, c.dpi, c.mode));
        ASSERT_FALSE(black.data.empty());
        EXPECT_LT(black.Column(black.width / 2, 2, black.lines - 2), 20.0);
    }
}

// The top edge of the black field at 1200 dpi colour: the three channels cross it within one
// line of each other.
TEST_F(ScanImage, ColourChannelsStayInRegisterAt1200Dpi) {
    const Image image = Scan(Window(1.0, 0.9, 0.5, 0.2, 1200, 3));
    ASSERT_FALSE(image.data.empty());
    double edge[3];
    for (uint32_t c = 0; c < 3; ++c) {
        std::vector<double> column;
        for (uint32_t y = 0; y < image.lines; ++y)
            column.push_back(image.Row(y, 100, image.width - 100, c));
        edge[c] = EdgeAt(column);
    }
    const double spread =
        std::max({edge[0], edge[1], edge[2]}) - std::min({edge[0], edge[1], edge[2]});
    std::cout << "registration 1200 dpi: red " << edge[0] << ", green " << edge[1] << ", blue "
              << edge[2] << " lines (expected " << 0.1 * 1200 << ")\n";
    EXPECT_LE(spread, 1.0);
    // The carriage starts in whole motor steps: two lines at 1200 dpi.
    EXPECT_NEAR(edge[1], 0.1 * 1200, 3.0);
}

// The red patch in grey through each channel matches that channel of a colour scan.
TEST_F(ScanImage, GreyScansTheChannelTheCallerChose) {
    const Image colour = Scan(Window(0.6, 3.8, 0.8, 0.6, 150, 3));
    ASSERT_FALSE(colour.data.empty());
    for (uint8_t channel : {1, 2, 3}) {
        const Image grey = Scan(Window(0.6, 3.8, 0.8, 0.6, 150, 2, 8, channel));
        ASSERT_FALSE(grey.data.empty());
        const double g = grey.Column(grey.width / 2, 5, grey.lines - 5);
        const double c = colour.Column(colour.width / 2, 5, colour.lines - 5, channel - 1u);
        EXPECT_NEAR(g, c, 4.0) << "channel " << int(channel);
    }
}

// One-bit: the left edge of the black field (x 0.5) is where the bits turn to 1.
TEST_F(ScanImage, LineArtTurnsDarkWhereTheChartDoes) {
    for (uint16_t dpi : {150, 300, 600}) {
        const Image image = Scan(Window(0.25, 1.2, 0.5, 0.2, dpi, 0));
        ASSERT_FALSE(image.data.empty());
        const uint32_t bytesPerLine = image.width / 8;
        const uint8_t* line = image.data.data() + size_t{bytesPerLine} * (image.lines / 2);
        uint32_t first = image.width;
        for (uint32_t x = 0; x < image.width; ++x) {
            if (line[x / 8] & (0x80 >> (x % 8))) {
                first = x;
                break;
            }
        }
        EXPECT_NEAR(first, 0.25 * dpi, 1.0) << dpi;
        // Everything beyond stays dark.
        EXPECT_EQ(line[bytesPerLine - 1], 0xFF) << dpi;
    }
}

// 16-bit grey over the ramp: whole samples in their place (the high bytes rise like an 8-bit
// scan's) carrying far more than 256 levels. Every stage treats a sample as a whole, so the
// columns rise without a fall of even an eighth of an 8-bit level (a stage that took the low
// byte as a value of its own would make it wrap within the rise).
TEST_F(ScanImage, SixteenBitSamplesKeepTheRampsPrecision) {
    const Image image = Scan(Window(0.6, 2.5, 7.3, 0.3, 300, 2, 16));
    ASSERT_FALSE(image.data.empty());
    std::vector<double> columns;
    for (uint32_t x = 0; x < image.width; ++x)
        columns.push_back(image.Column(x, 2, image.lines - 2));
    double largestFall = 0;
    uint32_t falls = 0;
    for (size_t i = 1; i < columns.size(); ++i) {
        const double fall = columns[i - 1] - columns[i];
        largestFall = std::max(largestFall, fall);
        falls += fall > 32.0;  // an eighth of an 8-bit level
    }
    std::cout << "16-bit ramp: " << falls << " falls above 1/8 level, largest " << largestFall
              << " of 65536\n";
    EXPECT_EQ(falls, 0u);
    std::vector<uint16_t> levels;
    for (double v : columns)
        levels.push_back(static_cast<uint16_t>(v));
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    EXPECT_GT(levels.size(), 1000u);
    // From the black of the chart to its paper: about 2 + 198 × 0.03 / 0.92 to 195 levels.
    EXPECT_NEAR(columns.front() / 256, 2 + 198 * 0.035 / 0.92, 4.0);
    EXPECT_NEAR(columns.back() / 256, 2 + 198 * 0.885 / 0.92, 4.0);
}

// 16-bit colour against 8-bit colour of the same window, through every stage, with gamma off
// and on (below 1200 dpi the registration and shadow filters, at 150 dpi the scaling too; at
// 1200 dpi the alignment and the mean filter): each channel's high bytes lie within a few
// levels of the 8-bit samples, the channels stand in register as in the 8-bit scan (the top
// and bottom edges of the black field), and over the grey ramp each channel's columns rise
// without a fall, the low bytes carrying the rise between the levels of the high bytes. The
// 8-bit chain drops the fraction of a level at every step (the 16-bit samples lie about 1.3
// levels above it on average); the tone curve's dark segments, steeper than 1, widen that to
// a few more levels where the 8-bit samples are dark.
TEST_F(ScanImage, SixteenBitColourMatchesEightBitChannelByChannel) {
    for (bool gammaOn : {false, true})
        for (uint16_t dpi : {300, 150, 1200}) {
            SCOPED_TRACE(testing::Message() << dpi << " dpi, gamma " << gammaOn);
            ScanOptions gamma;
            gamma.gamma = gammaOn;
            // x 0.6-1.6 over the black field (y 1.0-2.0), from the clear paper above it down to
            // the ramp (y 2.4-2.9).
            const double top = 0.8, length = dpi == 1200 ? 1.4 : 2.2;
            const Image eight = Scan(Window(0.6, top, 1.0, length, dpi, 3, 8), gamma);
            const Image wide = Scan(Window(0.6, top, 1.0, length, dpi, 3, 16), gamma);
            ASSERT_FALSE(eight.data.empty());
            ASSERT_FALSE(wide.data.empty());
            ASSERT_EQ(eight.width, wide.width);
            ASSERT_EQ(eight.lines, wide.lines);
            for (uint32_t c = 0; c < 3; ++c) {
                size_t near = 0, total = 0;
                int largest = 0;
                double sum = 0;
                for (uint32_t y = 0; y < eight.lines; ++y) {
                    for (uint32_t x = 0; x < eight.width; ++x) {
                        const int d = static_cast<int>(wide.At(x, y, c)) / 256 -
                                      static_cast<int>(eight.At(x, y, c));
                        largest = std::max(largest, std::abs(d));
                        near += std::abs(d) <= 3;
                        sum += d;
                        ++total;
                    }
                }
                const double mean = sum / static_cast<double>(total);
                std::cout << "16-bit colour " << dpi << " dpi, gamma " << gammaOn << ", channel "
                          << c << ": "
                          << 100.0 * static_cast<double>(near) / static_cast<double>(total)
                          << " % of high bytes within 3 levels of 8-bit, largest " << largest
                          << ", mean " << mean << "\n";
                EXPECT_GT(mean, 0.0) << "channel " << c;
                EXPECT_LT(mean, 2.5) << "channel " << c;
                EXPECT_GE(static_cast<double>(near), 0.97 * static_cast<double>(total)) << c;
                EXPECT_LE(largest, 7) << "channel " << c;
            }
            // The black field's top and bottom edges per channel: the channels' offsets from red
            // as in the 8-bit scan.
            auto edges = [](const Image& image, double scale, bool last) {
                std::array<double, 3> at{};
                const uint32_t lines =
                    static_cast<uint32_t>(image.lines * (last ? 1.4 : 1.0) / 2.2);
                for (uint32_t c = 0; c < 3; ++c) {
                    std::vector<double> column;
                    for (uint32_t y = 0; y < std::min(lines, image.lines); ++y)
                        column.push_back(image.Row(y, 10, image.width - 10, c) / scale);
                    at[c] = EdgeAt(column, last);
                }
                return at;
            };
            for (bool last : {false, true}) {
                if (last && dpi == 1200)
                    continue;  // the window ends within the field
                const auto e8 = edges(eight, 1.0, last);
                const auto e16 = edges(wide, 256.0, last);
                std::cout << "registration " << dpi << " dpi " << (last ? "bottom" : "top")
                          << " edge, G-R / B-R: 8-bit " << e8[1] - e8[0] << " / " << e8[2] - e8[0]
                          << ", 16-bit " << e16[1] - e16[0] << " / " << e16[2] - e16[0] << "\n";
                for (uint32_t c = 1; c < 3; ++c)
                    EXPECT_NEAR(e16[c] - e16[0], e8[c] - e8[0], 0.1) << c << " " << last;
            }
            if (dpi == 1200)
                continue;
            // The ramp's lines (y 2.45-2.85), column by column.
            const uint32_t y0 = static_cast<uint32_t>((2.45 - top) * dpi);
            const uint32_t y1 = static_cast<uint32_t>((2.85 - top) * dpi);
            for (uint32_t c = 0; c < 3; ++c) {
                uint32_t falls = 0;
                for (uint32_t x = 1; x < wide.width; ++x)
                    falls += wide.Column(x - 1, y0, y1, c) - wide.Column(x, y0, y1, c) > 32.0;
                EXPECT_EQ(falls, 0u) << "channel " << c;
            }
        }
}

// A full-bed 600-dpi colour scan (far more than the ring holds) read slowly: nothing lost or
// doubled, so the bottom corner marks are where the chart has them.
TEST_F(ScanImage, AFullBedScanReadSlowlyLosesNoLine) {
    ScanOptions slow;
    slow.pieceBytes = 1u << 20;
    slow.readDelayMs = 40;
    const uint64_t start = platform.clock.Now();
    const Image image = Scan(Window(0, 0, kGlassWidth, 11.7, 600, 3), slow);
    ASSERT_FALSE(image.data.empty());
    std::cout << "full bed 600 dpi colour, slow reader: " << platform.clock.Now() - start
              << " ms virtual\n";
    // The top edges of the top-left mark's horizontal arm (y 0.25) and of the bottom-left
    // mark's (y 11.41): each where the window puts it (the start in whole 1/600-inch steps),
    // and exactly as many lines apart as the chart has them, so no line was lost or doubled.
    double edges[2];
    int k = 0;
    for (double yArm : {0.25, 11.41}) {
        std::vector<double> column;
        const uint32_t x = static_cast<uint32_t>(0.5 * 600);
        const uint32_t y0 = static_cast<uint32_t>((yArm - 0.1) * 600);
        for (uint32_t y = y0; y < y0 + 0.2 * 600; ++y)
            column.push_back(image.At(x, y, 1));
        edges[k++] = y0 + EdgeAt(column);
        EXPECT_NEAR(edges[k - 1], yArm * 600, 2.0) << yArm;
    }
    EXPECT_NEAR(edges[1] - edges[0], (11.41 - 0.25) * 600, 1.0);
}

// A caller that stops reading: the ring fills (32 blocks of 32 lines, about 9.5 s of a
// 600-dpi colour scan); 15 s later the reader gives up, and 20 s after the ring filled what it
// holds is still delivered, then 157.
TEST_F(ScanImage, ACallerThatStopsReadingGetsTheRingThen157) {
    ScanRequest r = Window(0, 0, kGlassWidth, 11.7, 600, 3);
    ASSERT_EQ(driver->SetScanParameter(&r), 1);
    ASSERT_EQ(driver->StartScan(), 1);
    std::vector<uint8_t> piece(1u << 20);
    ASSERT_EQ(driver->ReadScan(0, piece.data(), static_cast<uint32_t>(piece.size())), 1);
    const double lineMs = driver->context().scanSettings.linePeriod * 400e-6;
    const uint32_t fillMs = static_cast<uint32_t>(33 * driver->context().linesPerBlock * lineMs);
    platform.clock.Sleep(fillMs + 14000);
    EXPECT_EQ(driver->scanSession().readerEnd(), ReaderEnd::Reading);
    platform.clock.Sleep(6000);
    EXPECT_EQ(driver->scanSession().readerEnd(), ReaderEnd::RingStayedFull);
    uint64_t drained = 0;
    while (driver->ReadScan(0, piece.data(), 65536) == 1)
        drained += 65536;
    EXPECT_EQ(driver->driverStatus(), status::kBlockMissing);
    EXPECT_GT(drained, 0u);
    EXPECT_LE(drained, uint64_t{32} * driver->context().blockBytes + piece.size());
    EXPECT_EQ(driver->StopScan(), 1);
    // And the scanner is ready for the next scan.
    EXPECT_FALSE(Scan(Window(0, 0, 1, 1, 150, 2)).data.empty());
}

// Full-bed colour scans at 300 and 600 dpi: the virtual time from StartScan to the last byte
// against the time the scanner needs for its lines at its line period.
TEST_F(ScanImage, AFullBedScanTakesTheScannersTimeNotTheHosts) {
    for (uint16_t dpi : {300, 600}) {
        ScanRequest r = Window(0, 0, kGlassWidth, 11.7, dpi, 3);
        ASSERT_EQ(driver->SetScanParameter(&r), 1);
        ScanSettings& s = driver->context().scanSettings;
        s.gammaEnable = 0;
        const uint64_t start = platform.clock.Now();
        ASSERT_EQ(driver->StartScan(), 1);
        const uint64_t started = platform.clock.Now();
        const size_t total = size_t{r.wPixels} * 3 * r.wLines;
        std::vector<uint8_t> piece(1u << 20);
        for (size_t got = 0; got < total;) {
            const uint32_t n = static_cast<uint32_t>(std::min(piece.size(), total - got));
            ASSERT_EQ(driver->ReadScan(0, piece.data(), n), 1);
            got += n;
        }
        const uint64_t end = platform.clock.Now();
        const double lineMs = s.linePeriod * 400e-6 * (s.dummyLine + 1);
        const double deviceMs = lineMs * (s.hwLines + 1);
        std::cout << "full bed " << dpi << " dpi colour: start " << started - start << " ms, data "
                  << end - started << " ms virtual; " << s.hwLines + 1 << " lines at "
                  << s.linePeriod << " clocks = " << deviceMs << " ms\n";
        EXPECT_EQ(driver->StopScan(), 1);
        // The host keeps up: the data take no more than the scanner's time and a margin.
        EXPECT_LT(static_cast<double>(end - started), deviceMs * 1.25 + 2000);
    }
}

}  // namespace
}  // namespace s120
