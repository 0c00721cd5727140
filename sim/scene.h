// What lies under the sensor: the reflectance (0 black to 1 white) of each colour channel
// (0 red, 1 green, 2 blue) over a plane measured in inches.
//
// A scene answers for whole rows of cells at once, so that a line costs one call per channel:
// the mean reflectance over each cell, as a sensor pixel integrates the light of its area.
#pragma once

#include <cstdint>

namespace s120::sim {

// A row of `count` cells: cell i covers x in [x0 + i·dx, x0 + (i+1)·dx), y in [y0, y1).
struct CellRow {
    double y0 = 0;
    double y1 = 0;
    double x0 = 0;
    double dx = 1;
    int count = 0;
};

class Scene {
  public:
    virtual ~Scene() = default;
    // Writes the mean reflectance of `channel` over each cell of `row` to out[0..count).
    virtual void Render(int channel, const CellRow& row, float* out) const = 0;

    // The mean reflectance of `channel` over one area: what an ideal sensor pixel of that
    // size would see. Tests sample the scene with it.
    float Mean(int channel, double x0, double y0, double x1, double y1) const;
};

// Paints a rectangle of value `value` into a row of cells already holding the background,
// weighting each cell by the part of it that the rectangle covers: x in [a, b), with
// `yCover` the part of the row's height it covers.
void PaintSpan(const CellRow& row, double a, double b, float value, double yCover, float* out);

// The part of [y0, y1) that [a, b) covers (1 for a row of no height inside it).
double Cover(double y0, double y1, double a, double b);

}  // namespace s120::sim
