/*
 * Draws a fixed chart, measured in inches, from rectangles, a ramp and a slanted shape. The
 * constructor lists the shapes, files the index of each under the horizontal bands it touches and
 * records named features that tell where things lie. Render starts from blank paper, gathers the
 * shapes of the bands its row touches and blends them in by coverage. Shapes are painted in the
 * order they were added, so a later one lies on top.
 */
#include "sim/test_chart.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sim/bed_geometry.h"

namespace s120::sim {
namespace {

// Band height in inches. Add and Render must divide by the same value, or shapes are looked up in
// the wrong buckets.
constexpr double kBand = 0.1;
constexpr double kChartHeight = kBedLengthFullSteps / static_cast<double>(kFullStepsPerInch);

std::array<float, 3> Grey(float v) {
    return {v, v, v};
}

}  // namespace

// A shape is listed in each band it touches: y 0.25 to 0.75 goes into bands 2 to 7. Indices rise
// as shapes are added, so each bucket is in painting order by itself.
void TestChart::Add(const Shape& shape) {
    const auto index = static_cast<uint32_t>(shapes_.size());
    shapes_.push_back(shape);
    const int first = std::max(0, static_cast<int>(std::floor(shape.y0 / kBand)));
    const int last = static_cast<int>(std::floor(shape.y1 / kBand));
    if (buckets_.size() <= static_cast<size_t>(last)) {
        buckets_.resize(last + 1);
    }
    for (int band = first; band <= last; ++band) {
        buckets_[band].push_back(index);
    }
}

void TestChart::AddFeature(const std::string& name, const Shape& shape) {
    Add(shape);
    features_.push_back({name, shape.x0, shape.y0, shape.x1, shape.y1, shape.colour});
}

TestChart::TestChart() {
    using Kind = Shape::Kind;
    const auto flat = [](double x0, double y0, double x1, double y1, std::array<float, 3> c) {
        Shape s;
        s.x0 = x0, s.y0 = y0, s.x1 = x1, s.y1 = y1, s.colour = c;
        return s;
    };
    const auto black = Grey(kBlack);

    // Corner marks: each L from two bars; the feature spans the L with x0/y0 at the outer
    // corner.
    struct Corner {
        const char* name;
        double x, y;
        int sx, sy;  // the direction the arms point
    };
    const Corner corners[] = {{"corner top left", 0.25, 0.25, +1, +1},
                              {"corner top right", 8.25, 0.25, -1, +1},
                              {"corner bottom left", 0.25, 11.45, +1, -1},
                              {"corner bottom right", 8.25, 11.45, -1, -1}};
    constexpr double kArm = 0.5, kThick = 0.04;
    for (const Corner& c : corners) {
        // Arms may point to lower coordinates, hence the min and max below: the bottom right mark
        // has xa = 8.25, xb = 7.75 and xt = 8.21. Its feature keeps that reversed order.
        const double xa = c.x, xb = c.x + c.sx * kArm, xt = c.x + c.sx * kThick;
        const double ya = c.y, yb = c.y + c.sy * kArm, yt = c.y + c.sy * kThick;
        Add(flat(std::min(xa, xb), std::min(ya, yt), std::max(xa, xb), std::max(ya, yt), black));
        Add(flat(std::min(xa, xt), std::min(ya, yb), std::max(xa, xt), std::max(ya, yb), black));
        features_.push_back({c.name, xa, ya, xb, yb, black});
    }

    AddFeature("black field", flat(0.5, 1.0, 2.5, 2.0, black));
    AddFeature("white field", flat(3.0, 1.0, 5.0, 2.0, Grey(kPaper)));
    AddFeature("grey field", flat(5.5, 1.0, 7.5, 2.0, Grey(0.18f)));

    Shape ramp = flat(0.5, 2.4, 8.0, 2.9, black);
    ramp.kind = Kind::Ramp;
    ramp.end = Grey(kPaper);
    AddFeature("grey ramp", ramp);
    for (int i = 0; i <= 10; ++i) {
        // Eleven steps in ten equal rises: step 0 is kBlack, step 5 halfway, step 10 kPaper.
        // Together they span x 0.5 to 8.0, as the ramp does.
        const float v = kBlack + (kPaper - kBlack) * static_cast<float>(i) / 10.0f;
        const double x = 0.5 + i * 7.5 / 11.0;
        AddFeature("grey step " + std::to_string(i), flat(x, 3.0, x + 7.5 / 11.0, 3.4, Grey(v)));
    }

    const std::pair<const char*, std::array<float, 3>> patches[] = {
        {"red", {0.80f, 0.10f, 0.10f}},     {"green", {0.10f, 0.70f, 0.15f}},
        {"blue", {0.10f, 0.15f, 0.75f}},    {"cyan", {0.10f, 0.65f, 0.80f}},
        {"magenta", {0.75f, 0.12f, 0.65f}}, {"yellow", {0.85f, 0.80f, 0.10f}}};
    for (size_t i = 0; i < std::size(patches); ++i) {
        const double x = 0.5 + 1.25 * static_cast<double>(i);
        AddFeature(patches[i].first, flat(x, 3.7, x + 1.0, 4.5, patches[i].second));
    }

    // Line pairs: five black bars of half a period each.
    const int frequencies[] = {10, 25, 50, 100, 150, 200, 300, 600};
    double x = 0.5, y = 5.9;
    for (int f : frequencies) {
        // At f = 10 the period is 0.1 inch and each bar 0.05; the set takes 0.5 inch, so the next
        // one starts at x = 1.25 and y = 6.55.
        const double period = 1.0 / f;
        for (int bar = 0; bar < 5; ++bar) {
            Add(flat(x + bar * period, 4.9, x + bar * period + period / 2, 5.6, black));
            Add(flat(0.5, y + bar * period, 1.5, y + bar * period + period / 2, black));
        }
        const std::string n = std::to_string(f);
        // Five whole periods, so the area includes the white gap after the last bar.
        features_.push_back({"bars " + n, x, 4.9, x + 5 * period, 5.6, black});
        features_.push_back({"stripes " + n, 0.5, y, 1.5, y + 5 * period, black});
        x += 5 * period + 0.25;
        y += 5 * period + 0.15;
    }

    Shape slanted = flat(3.0, 6.0, 4.5, 7.5, black);
    slanted.kind = Kind::Slanted;
    // tan 5° is about 0.0875: over the height of 1.5 inches the left edge moves right by 0.131,
    // from 3.0 to 3.131.
    slanted.slope = std::tan(5.0 * 3.14159265358979323846 / 180.0);
    AddFeature("slanted edge", slanted);

    // Text-like detail: glyphs of 5 × 7 cells from a fixed pseudo-random pattern, each row of
    // cells merged into runs.
    uint32_t bits = 0x2545F491u;
    // Starts from a fixed seed, so the glyphs are the same in each chart. The three sizes draw on
    // one sequence, so changing how much one takes alters those after it.
    const auto next = [&bits] {
        bits ^= bits << 13, bits ^= bits >> 17, bits ^= bits << 5;
        return bits;
    };
    double rowY = 8.5;
    for (int n : {100, 200, 400}) {
        const double cell = 1.0 / n;
        double gx = 0.5;
        for (int glyph = 0; glyph < 60; ++glyph) {
            for (int r = 0; r < 7; ++r) {
                const uint32_t pattern = next() >> 7;
                int c = 0;
                while (c < 5) {
                    if ((pattern >> c & 1) == 0) {
                        ++c;
                        continue;
                    }
                    // Bit 0 is the leftmost cell: 10110 in binary gives runs [1, 3) and [4, 5).
                    // Merging matters where two glyph cells meet inside a sensor cell: two blends
                    // of a half each would leave a quarter of the paper showing.
                    int end = c;
                    while (end < 5 && (pattern >> end & 1) != 0) {
                        ++end;
                    }
                    Add(flat(gx + c * cell, rowY + r * cell, gx + end * cell, rowY + (r + 1) * cell,
                             black));
                    c = end;
                }
            }
            gx += 6 * cell;
        }
        features_.push_back({"text " + std::to_string(n), 0.5, rowY, gx, rowY + 7 * cell, black});
        rowY += 0.2;
    }

    AddFeature("registration bar", flat(0.5, 10.0, 8.0, 10.1, black));
    AddFeature("registration post", flat(4.0, 9.5, 4.1, 10.8, black));
}

const ChartFeature& TestChart::Feature(const std::string& name) const {
    for (const ChartFeature& feature : features_) {
        if (feature.name == name) {
            return feature;
        }
    }
    throw std::out_of_range("no chart feature named " + name);
}

void TestChart::PaintShape(const Shape& shape, int channel, const CellRow& row, float* out) const {
    const double cover = Cover(row.y0, row.y1, shape.y0, shape.y1);
    if (cover <= 0) {
        return;
    }
    switch (shape.kind) {
        case Shape::Kind::Flat:
            PaintSpan(row, shape.x0, shape.x1, shape.colour[channel], cover, out);
            break;
        case Shape::Kind::Slanted: {
            // A row of no height gives top = bottom. Otherwise the edge's position halfway down
            // the covered part stands for the whole row, and the shape is painted as a plain
            // rectangle from there.
            const double top = std::max(row.y0, shape.y0);
            const double bottom = std::min(std::max(row.y1, row.y0), shape.y1);
            const double left = shape.x0 + shape.slope * ((top + bottom) / 2 - shape.y0);
            PaintSpan(row, left, shape.x1, shape.colour[channel], cover, out);
            break;
        }
        case Shape::Kind::Ramp: {
            const float from = shape.colour[channel];
            const float to = shape.end[channel];
            const int first = std::max(0, static_cast<int>((shape.x0 - row.x0) / row.dx));
            const int last =
                std::min(row.count - 1, static_cast<int>((shape.x1 - row.x0) / row.dx));
            for (int i = first; i <= last; ++i) {
                const double a = row.x0 + i * row.dx;
                const double b = a + row.dx;
                const double lo = std::max(a, shape.x0), hi = std::min(b, shape.x1);
                if (hi <= lo) {
                    continue;
                }
                // On a linear ramp the value at the middle of the covered part is its mean: a cell
                // from x 4.0 to 4.5 on the ramp from 0.5 to 8.0 has t = 0.5.
                const double t = ((lo + hi) / 2 - shape.x0) / (shape.x1 - shape.x0);
                const float value = from + (to - from) * static_cast<float>(t);
                const float weight = static_cast<float>((hi - lo) / row.dx * cover);
                out[i] += (value - out[i]) * weight;
            }
            break;
        }
    }
}

void TestChart::Render(int channel, const CellRow& row, float* out) const {
    std::fill(out, out + row.count, kPaper);
    const double bottom = std::max(row.y1, row.y0);
    if (bottom < 0 || row.y0 >= kChartHeight) {
        return;
    }
    const int first = std::max(0, static_cast<int>(std::floor(row.y0 / kBand)));
    // Buckets end at the lowest shape; rows below it stay paper.
    const int last = std::min(static_cast<int>(buckets_.size()) - 1,
                              static_cast<int>(std::floor(bottom / kBand)));
    std::vector<uint32_t> hits;
    for (int band = first; band <= last; ++band) {
        hits.insert(hits.end(), buckets_[band].begin(), buckets_[band].end());
    }
    // A shape in several bands is gathered several times and would be blended repeatedly. Sorting
    // brings the copies together and restores the painting order across bands; a single band has
    // neither problem.
    if (first != last) {
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    }
    for (uint32_t index : hits) {
        PaintShape(shapes_[index], channel, row, out);
    }
}

}  // namespace s120::sim
