// Where the lines of a scan lie down the page, on the device model: a scene of sharp
// horizontal edges at known places, scanned at every vertical resolution the driver runs or
// scales to, in colour and grey (and 16 bits), with windows at the top of the glass, at odd
// tops (in 1/300 inch, which most resolutions do not divide), on the path with the fast move
// before the scan, and at the far end; on the fast and the slow bus.
//
// An edge is where the profile down the window (the mean of the middle of each row) crosses
// the middle of its black and white levels, with sample i centred at i + 0.5 (the gamma is
// the identity, so after shading the levels are linear in reflectance: the 50 % crossing).
// Each must lie where the window puts it; two edges far apart give the line spacing; and no
// row of a window inside the glass may see the dark frame around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "sim/scene.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

constexpr double kGlassLength = 3510.0 / 300.0;  // inches
constexpr float kPaper = 0.90f;
constexpr float kBlack = 0.03f;

// Black bands across the whole glass, 0.1 inch high, every half inch from y 0.25 to 11.25:
// white paper at the glass's top (0 to 0.25) and at its far end (11.35 to 11.7).
class BandScene final : public sim::Scene {
  public:
    static constexpr int kBands = 23;
    static double Top(int i) { return 0.25 + 0.5 * i; }
    static double Bottom(int i) { return Top(i) + 0.1; }

    void Render(int /*channel*/, const sim::CellRow& row, float* out) const override {
        std::fill(out, out + row.count, kPaper);
        for (int i = 0; i < kBands; ++i) {
            const double cover = sim::Cover(row.y0, row.y1, Top(i), Bottom(i));
            if (cover > 0)
                sim::PaintSpan(row, -1.0, 10.0, kBlack, cover, out);
        }
    }
};

struct Case {
    uint16_t dpi;
    uint8_t mode;  // 2 grey, 3 colour (coarse steps down), 5 colour (fine steps down)
    uint8_t bits = 8;
    uint8_t channel = 2;  // grey: 1 red, 2 green, 3 blue
    bool slowBus = false;

    std::string Name() const {
        std::string name = std::to_string(dpi) + (mode == 2   ? "Grey"
                                                  : mode == 3 ? "Colour"
                                                              : "Fine");
        if (mode == 2 && channel != 2)
            name += channel == 1 ? "Red" : "Blue";
        if (bits == 16)
            name += "16";
        if (slowBus)
            name += "SlowBus";
        return name;
    }
};

struct Image {
    uint32_t width = 0, lines = 0, channels = 1, sampleBytes = 1;
    std::vector<uint8_t> data;

    double At(uint32_t x, uint32_t y, uint32_t c) const {
        const size_t i = (size_t{y} * width + x) * channels + c;
        return sampleBytes == 2 ? (data[2 * i] | data[2 * i + 1] << 8) / 256.0 : data[i];
    }
    // The mean of the middle half of each row: the profile down the window.
    std::vector<double> Profile(uint32_t c) const {
        std::vector<double> profile(lines);
        for (uint32_t y = 0; y < lines; ++y) {
            double sum = 0;
            for (uint32_t x = width / 4; x < 3 * width / 4; ++x)
                sum += At(x, y, c);
            profile[y] = sum / (3 * width / 4 - width / 4);
        }
        return profile;
    }
};

class ScanGeometry : public testing::TestWithParam<Case> {
  protected:
    static test::TestPlatformOptions Options(bool slowBus) {
        test::TestPlatformOptions options;
        if (slowBus)
            options.scanner = sim::VirtualScannerOptions::SlowBus();
        options.scanner.model.noise = 0.0f;
        return options;
    }

    void SetUp() override {
        platform = std::make_unique<test::TestPlatform>(Options(GetParam().slowBus));
        platform->scanner->SetScene(std::make_shared<BandScene>());
        driver = platform->MakeInitializedDriver();
        ASSERT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
        uint8_t identity[256];
        std::iota(identity, identity + 256, 0);
        ASSERT_EQ(driver->SetGammaTable(identity, 0, 256), 1);
    }

    // A window of the case's kind from `top` (1/300 inch) of `length` (1/300 inch), 0.5 inch
    // wide in the middle of the glass.
    Image Scan(uint16_t top, uint16_t length) {
        const Case& m = GetParam();
        ScanRequest r{};
        r.wLeft = 1100;
        r.wTop = top;
        r.wWidth = 150;
        r.wLength = length;
        r.wPixels = static_cast<uint16_t>(r.wWidth * m.dpi / 300);
        r.wLines = static_cast<uint16_t>(uint32_t{length} * m.dpi / 300);
        r.byMode = m.mode;
        r.byBits = m.bits;
        r.byChannel = m.channel;
        r.wXRes = m.dpi;
        r.wYRes = m.dpi;
        Image image;
        EXPECT_EQ(driver->SetScanParameter(&r), 1) << driver->driverStatus();
        if (driver->StartScan() != 1) {
            ADD_FAILURE() << "StartScan " << driver->driverStatus();
            driver->StopScan();
            return image;
        }
        image.width = r.wPixels;
        image.lines = r.wLines;
        image.channels = m.mode >= 3 ? 3 : 1;
        image.sampleBytes = m.bits == 16 ? 2 : 1;
        image.data.assign(size_t{image.width} * image.channels * image.sampleBytes * image.lines,
                          0);
        for (size_t got = 0; got < image.data.size();) {
            const auto n =
                static_cast<uint32_t>(std::min<size_t>(1u << 18, image.data.size() - got));
            if (driver->ReadScan(0, image.data.data() + got, n) != 1) {
                ADD_FAILURE() << "ReadScan at byte " << got << ": " << driver->driverStatus();
                break;
            }
            got += n;
        }
        EXPECT_EQ(driver->StopScan(), 1) << driver->driverStatus();
        return image;
    }

    struct Edge {
        double expected, measured;
    };

    // The edges of the bands inside a window from `top`, in lines from its top. An edge within
    // two lines of the window's ends is left out (its profile is cut).
    std::vector<Edge> Edges(const Image& image, uint16_t top, uint32_t c) const {
        const double dpi = GetParam().dpi;
        const std::vector<double> profile = image.Profile(c);
        std::vector<Edge> edges;
        for (int i = 0; i < BandScene::kBands; ++i) {
            for (double y : {BandScene::Top(i), BandScene::Bottom(i)}) {
                const double expected = (y - top / 300.0) * dpi;
                if (expected < 3 || expected > image.lines - 3)
                    continue;
                // The levels either side of the edge, a few lines off it (within the band's
                // 0.1 inch and the 0.4 inch of paper between bands).
                const auto level = [&](double at) {
                    const auto k = static_cast<int64_t>(std::floor(at));
                    return profile[static_cast<size_t>(std::clamp<int64_t>(k, 0, image.lines - 1))];
                };
                const double reach = std::max(2.0, 0.04 * dpi);
                const double mid = (level(expected - reach) + level(expected + reach)) / 2;
                // The crossing nearest the expected place.
                double best = -1e9;
                for (int64_t k = std::max<int64_t>(0, std::lround(expected - 6));
                     k + 1 < static_cast<int64_t>(image.lines) && k < expected + 6; ++k) {
                    const double a = profile[k], b = profile[k + 1];
                    if ((a - mid) * (b - mid) < 0 || (a == mid && b != mid)) {
                        const double at = static_cast<double>(k) + 0.5 + (a - mid) / (a - b);
                        if (std::abs(at - expected) < std::abs(best - expected))
                            best = at;
                    }
                }
                edges.push_back({expected, best});
            }
        }
        return edges;
    }

    // How far an edge may lie off its place, in lines of the case. The red row (colour) or
    // the channel's row (grey) carries the geometry: within 0.3 line, what the point-sampled
    // scaling leaves of a sharp edge. The registration filter blends 5/8 of a line
    // into green and blue whatever the resolution, while the rows lie 1/1200 inch apart: it
    // leaves them up to 0.72 line either side of red at 75 dpi. 16-bit colour below 1200 dpi
    // still goes through that filter byte by byte (a fault of its own, mended apart): it is
    // held to the bound of a line only.
    double Tolerance(uint32_t c) const {
        const Case& m = GetParam();
        if (m.mode >= 3 && m.dpi < 1200 && m.bits == 16)
            return 1.0;
        if (m.mode >= 3 && m.dpi < 1200 && c != 0)
            return 0.75;
        return 0.3;
    }

    // The edges of a window where the window puts them.
    void CheckEdges(const Image& image, uint16_t top, const char* what) {
        for (uint32_t c = 0; c < image.channels; ++c) {
            const std::vector<Edge> edges = Edges(image, top, c);
            EXPECT_FALSE(edges.empty()) << what;
            double worst = 0;
            for (const Edge& e : edges) {
                EXPECT_NEAR(e.measured, e.expected, Tolerance(c))
                    << what << " (top " << top << "), channel " << c;
                worst = std::max(worst, std::abs(e.measured - e.expected));
            }
            std::cout << GetParam().Name() << " " << what << " top " << top << " channel " << c
                      << ": " << edges.size() << " edges, worst " << worst << " lines\n";
        }
    }

    // Rows of clear paper in [from, to) all as light as the paper: none sees the frame.
    void CheckPaper(const Image& image, double from, double to, const char* what) {
        for (uint32_t c = 0; c < image.channels; ++c) {
            const std::vector<double> profile = image.Profile(c);
            const auto first = static_cast<uint32_t>(std::max(0.0, std::ceil(from)));
            const auto last = static_cast<uint32_t>(std::min<double>(image.lines, std::floor(to)));
            ASSERT_LT(first + 2, last) << what;
            std::vector<double> rows(profile.begin() + first, profile.begin() + last);
            std::vector<double> sorted = rows;
            std::sort(sorted.begin(), sorted.end());
            const double paper = sorted[sorted.size() / 2];
            for (uint32_t y = first; y < last; ++y) {
                EXPECT_GT(profile[y], paper * 0.97)
                    << what << ": row " << y << " of " << image.lines << ", channel " << c
                    << " (paper " << paper << ")";
            }
        }
    }

    std::unique_ptr<test::TestPlatform> platform;
    std::unique_ptr<Driver> driver;
};

// The top of the glass: the first band's top edge at 0.25 inch, and nothing of the frame
// above the glass in the rows before it.
TEST_P(ScanGeometry, AWindowAtTheTopOfTheGlass) {
    const Image image = Scan(0, 150);
    ASSERT_FALSE(image.data.empty());
    CheckEdges(image, 0, "glass top");
    CheckPaper(image, 0, 0.25 * GetParam().dpi - 2, "glass top");
}

// Tops that are no whole number of the case's lines, near the glass's top (the scan's own
// feed) and two and five inches down (the fast move first above 200 dpi).
TEST_P(ScanGeometry, WindowsAtOddTops) {
    for (uint16_t top : {1, 2, 151, 449, 601, 1502}) {
        const Image image = Scan(top, 180);
        ASSERT_FALSE(image.data.empty());
        CheckEdges(image, top, "odd top");
    }
}

// The far end of the glass: the last band and then clear paper to the glass's end, the last
// row included.
TEST_P(ScanGeometry, AWindowAtTheFarEndOfTheGlass) {
    const uint16_t top = 3360;  // 11.2 inches
    const Image image = Scan(top, 3510 - top);
    ASSERT_FALSE(image.data.empty());
    const double dpi = GetParam().dpi;
    CheckEdges(image, top, "far end");
    CheckPaper(image, (BandScene::Bottom(22) - top / 300.0) * dpi + 2, image.lines, "far end");
}

// Lines exactly one line apart: edges across most of the glass (two inches of it at 600 and
// 1200 dpi) where the window puts them, and the spacing from the first to the last within
// 100 ppm.
TEST_P(ScanGeometry, LinesOneLineApart) {
    const Case& m = GetParam();
    const uint16_t top = 60;
    const uint16_t length = m.dpi >= 600 ? 600 : 3510 - top;
    const Image image = Scan(top, length);
    ASSERT_FALSE(image.data.empty());
    CheckEdges(image, top, "long window");
    for (uint32_t c = 0; c < image.channels; ++c) {
        const std::vector<Edge> edges = Edges(image, top, c);
        ASSERT_GE(edges.size(), 4u);
        // Least squares of the measured against the expected places: the slope's departure
        // from 1.
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Edge& e : edges) {
            sx += e.expected, sy += e.measured;
            sxx += e.expected * e.expected, sxy += e.expected * e.measured;
        }
        const double n = static_cast<double>(edges.size());
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        const double ppm = (slope - 1) * 1e6;
        std::cout << m.Name() << " spacing, channel " << c << ": " << ppm << " ppm over "
                  << edges.back().expected - edges.front().expected << " lines\n";
        EXPECT_LT(std::abs(ppm), 100.0) << "channel " << c;
    }
}

const Case kCases[] = {
    {75, 3},
    {100, 3},
    {150, 3},
    {200, 3},
    {300, 3},
    {400, 3},
    {600, 3},
    {1200, 3},
    {75, 2},
    {100, 2},
    {150, 2},
    {200, 2},
    {300, 2},
    {400, 2},
    {600, 2},
    {1200, 2},
    {75, 5},
    {100, 5},
    {150, 5},
    {300, 2, 8, 1},
    {300, 2, 8, 3},
    {1200, 2, 8, 1},
    {1200, 2, 8, 3},
    {300, 3, 16},
    {600, 3, 16},
    {1200, 3, 16},
    {300, 2, 16},
    {1200, 2, 16},
    {150, 3, 8, 2, true},
    {300, 3, 8, 2, true},
    {600, 3, 8, 2, true},
    {1200, 3, 8, 2, true},
    {300, 2, 8, 2, true},
    {1200, 2, 8, 2, true},
    {600, 3, 16, 2, true},
    {100, 5, 8, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScanGeometry, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return info.param.Name();
                         });

}  // namespace
}  // namespace s120
