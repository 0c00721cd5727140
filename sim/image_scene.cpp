/*
 * Samples a raster image for a row of sensor cells by averaging the area each cell covers. Render
 * first collapses the row's height into one mean per image column, then takes each cell's mean
 * across those columns from a running sum. The cost per cell therefore does not grow with its
 * width.
 */
#include "sim/image_scene.h"

#include <algorithm>
#include <cmath>

namespace s120::sim {

// Any channel count but 3 is taken as 1, a maximum of 0 as 1, and a resolution that is not
// positive as 300.
ImageScene::ImageScene(uint32_t width, uint32_t height, uint32_t channels,
                       std::vector<uint16_t> samples, uint32_t maxValue, double dpi)
    : width_(width),
      height_(height),
      channels_(channels == 3 ? 3 : 1),
      samples_(std::move(samples)),
      scale_(1.0f / static_cast<float>(std::max<uint32_t>(maxValue, 1))),
      dpi_(dpi > 0 ? dpi : 300) {
    // Missing samples become 0 and surplus ones are dropped, so the indexing in Render stays
    // within the vector.
    samples_.resize(size_t{width_} * height_ * channels_);
}

void ImageScene::Render(int channel, const CellRow& row, float* out) const {
    const int plane = channels_ == 3 ? channel : 0;
    const double lid = kLid;
    // The mean over the row's height of each image column (rows beyond the image: the lid).
    const double v0 = row.y0 * dpi_;
    const double v1 = std::max(row.y1, row.y0) * dpi_;
    // Each thread keeps its own buffers between calls, so concurrent renders do not share them.
    thread_local std::vector<double> column;
    thread_local std::vector<double> prefix;
    column.assign(width_, 0.0);
    const auto addRow = [&](int64_t r, double weight) {
        if (r < 0 || r >= int64_t{height_}) {
            for (double& value : column) {
                value += weight * lid;
            }
            return;
        }
        const uint16_t* samples = samples_.data() + size_t(r) * width_ * channels_ + plane;
        for (uint32_t c = 0; c < width_; ++c) {
            column[c] += weight * samples[size_t{c} * channels_] * scale_;
        }
    };
    // A row without height has no area to average, so it takes the one image row it lies on.
    if (v1 <= v0) {
        addRow(static_cast<int64_t>(std::floor(v0)), 1.0);
    } else {
        for (auto r = static_cast<int64_t>(std::floor(v0)); r < v1; ++r) {
            // The part of image row r inside the span. From v0 = 1.5 to v1 = 3, row 1 covers 0.5
            // and row 2 covers 1, giving weights 1/3 and 2/3.
            const double cover = std::min<double>(r + 1, v1) - std::max<double>(r, v0);
            if (cover > 0) {
                addRow(r, cover / (v1 - v0));
            }
        }
    }
    prefix.assign(size_t{width_} + 1, 0.0);
    for (uint32_t c = 0; c < width_; ++c) {
        prefix[c + 1] = prefix[c] + column[c];
    }
    // The integral of the column means from x = 0 to u (image columns), the lid outside.
    const auto integral = [&](double u) {
        // Left of the image the integral is negative, so a difference across the edge still adds
        // up: from -1 to 1 it is the lid plus column 0.
        if (u <= 0) {
            return u * lid;
        }
        if (u >= width_) {
            return prefix[width_] + (u - width_) * lid;
        }
        const auto k = static_cast<uint32_t>(u);
        return prefix[k] + (u - k) * column[k];
    };
    for (int i = 0; i < row.count; ++i) {
        const double a = (row.x0 + i * row.dx) * dpi_;
        const double b = a + row.dx * dpi_;
        if (b <= a) {
            const auto k = static_cast<int64_t>(std::floor(a));
            out[i] = static_cast<float>(k >= 0 && k < int64_t{width_} ? column[k] : lid);
        } else {
            out[i] = static_cast<float>((integral(b) - integral(a)) / (b - a));
        }
    }
}

}  // namespace s120::sim
