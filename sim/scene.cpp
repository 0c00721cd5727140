/*
 * Measures how much of a row of cells a rectangle covers and blends its value in by that share, so
 * that an edge falling inside a cell comes out as a partial value.
 */
#include "sim/scene.h"

#include <algorithm>
#include <cmath>

namespace s120::sim {

float Scene::Mean(int channel, double x0, double y0, double x1, double y1) const {
    float value = 0;
    // One cell as wide as the area turns the whole-row call into a single mean.
    Render(channel, CellRow{y0, y1, x0, x1 - x0, 1}, &value);
    return value;
}

double Cover(double y0, double y1, double a, double b) {
    if (y1 <= y0) {
        return y0 >= a && y0 < b ? 1.0 : 0.0;
    }
    const double overlap = std::min(y1, b) - std::max(y0, a);
    return overlap > 0 ? overlap / (y1 - y0) : 0.0;
}

void PaintSpan(const CellRow& row, double a, double b, float value, double yCover, float* out) {
    if (yCover <= 0 || b <= a || row.count <= 0) {
        return;
    }
    const double first = (a - row.x0) / row.dx;
    const double last = (b - row.x0) / row.dx;
    const int from = std::max(0, static_cast<int>(std::floor(first)));
    // Ceiling less one drops a cell that b only touches: last = 3.0 ends at cell 2, last = 3.2 at
    // cell 3.
    const int to = std::min(row.count - 1, static_cast<int>(std::ceil(last)) - 1);
    for (int i = from; i <= to; ++i) {
        const double cover = std::min<double>(i + 1, last) - std::max<double>(i, first);
        if (cover <= 0) {
            continue;
        }
        const float weight = static_cast<float>(std::min(cover, 1.0) * yCover);
        out[i] += (value - out[i]) * weight;
    }
}

}  // namespace s120::sim
