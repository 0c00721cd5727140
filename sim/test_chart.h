// The built-in scene: a test chart that fills the glass (2552/300 × 11.7 inches) on white
// paper of reflectance 0.90. Coordinates are inches from the document origin (the glass's top
// left corner). What it holds, with the names under which Features() lists the parts:
//
//   "corner top left" … "corner bottom right"  black L marks, 0.04 inch thick, arms 0.5 inch,
//                      outer corners 0.25 inch in from each edge of the glass (x 0.25 and
//                      8.25, y 0.25 and 11.45); a feature's x0/y0 is the outer corner's
//                      position, x1/y1 the far ends of its arms
//   "black field", "white field", "grey field"   2 × 1 inch fields at y 1.0-2.0
//   "grey ramp"        x 0.5-8.0, y 2.4-2.9, reflectance rising linearly from 0.03 to 0.90
//   "grey step 0" … "grey step 10"   eleven steps, y 3.0-3.4
//   "red", "green", "blue", "cyan", "magenta", "yellow"   1 × 0.8 inch patches at y 3.7-4.5
//   "bars N"           five black bars across x at N line pairs per inch (N = 10, 25, 50,
//                      100, 150, 200, 300, 600), y 4.9-5.6
//   "stripes N"        the same as five black stripes down y, x 0.5-1.5, from y 5.9
//   "slanted edge"     black, y 6.0-7.5, its left edge leaning 5 degrees (x 3.0 at the top)
//                      and its right edge at x 4.5
//   "text N"           rows of small glyphs (5 × 7 cells of 1/N inch, N = 100, 200, 400)
//   "registration bar" black, x 0.5-8.0, y 10.0-10.1; "registration post" x 4.0-4.1,
//                      y 9.5-10.8
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sim/scene.h"

namespace s120::sim {

struct ChartFeature {
    std::string name;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::array<float, 3> colour{};  // nominal reflectance (the start of a ramp)
};

class TestChart final : public Scene {
  public:
    static constexpr float kPaper = 0.90f;
    static constexpr float kBlack = 0.03f;

    TestChart();
    void Render(int channel, const CellRow& row, float* out) const override;

    const std::vector<ChartFeature>& Features() const { return features_; }
    // The feature of that name; throws std::out_of_range for an unknown name.
    const ChartFeature& Feature(const std::string& name) const;

  private:
    struct Shape {
        enum class Kind { Flat, Ramp, Slanted } kind = Kind::Flat;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        std::array<float, 3> colour{};
        std::array<float, 3> end{};  // a ramp's colour at x1
        double slope = 0;            // a slanted shape: left edge x0 + slope × (y − y0)
    };
    void Add(const Shape& shape);
    void AddFeature(const std::string& name, const Shape& shape);
    void PaintShape(const Shape& shape, int channel, const CellRow& row, float* out) const;

    std::vector<Shape> shapes_;
    std::vector<std::vector<uint32_t>> buckets_;  // shapes by 0.1-inch band of y
    std::vector<ChartFeature> features_;
};

}  // namespace s120::sim
