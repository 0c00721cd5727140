/*
 * Renders a row of cells across the bed by cutting its height at the borders of frame, strip and
 * glass, painting each piece into a scratch row and adding the pieces by weight. Only the glass
 * piece reaches the document scene, after a shift to the document's own origin. The scratch row
 * belongs to the object, so even a const Render changes state.
 */
#include "sim/bed_scene.h"

#include <algorithm>

#include "sim/bed_geometry.h"
#include "sim/test_chart.h"

namespace s120::sim {
namespace {

constexpr double kStripTop = FullStepsToInches(kStripStartFullSteps);
constexpr double kStripBottom = FullStepsToInches(kStripEndFullSteps);
constexpr double kGlassTop = FullStepsToInches(kOriginFullSteps);
constexpr double kGlassBottom = FullStepsToInches(kOriginFullSteps + kBedLengthFullSteps);

}  // namespace

std::shared_ptr<const Scene> DefaultScene() {
    static const std::shared_ptr<const Scene> chart = std::make_shared<TestChart>();
    return chart;
}

// A null document selects the built-in chart, so document_ can be dereferenced without a check.
BedScene::BedScene(std::shared_ptr<const Scene> document)
    : document_(document ? std::move(document) : DefaultScene()) {}

void BedScene::RenderGlass(int channel, const CellRow& row, float* out) const {
    CellRow onDocument = row;
    onDocument.y0 -= kGlassTop;
    onDocument.y1 -= kGlassTop;
    document_->Render(channel, onDocument, out);
    // Cells beyond the glass's sides see the frame: only those at the ends of the row.
    const auto mask = [&](int i) {
        const double a = row.x0 + i * row.dx;
        const double b = a + row.dx;
        if (a >= 0 && b <= kGlassWidthInches) {
            return false;
        }
        const double inside = std::max(0.0, std::min(b, kGlassWidthInches) - std::max(a, 0.0));
        // A cell 0.004 inch wide starting at x = -0.001 is 0.75 inside and keeps three quarters of
        // the document's contrast to the frame; one wholly outside becomes plain frame.
        out[i] = kFrame + (out[i] - kFrame) * static_cast<float>(inside / row.dx);
        return true;
    };
    // Works inward from both ends up to the first cell wholly on the glass. The second loop stays
    // right of `left`, because masking a cell twice would mix the frame in twice.
    int left = 0;
    while (left < row.count && mask(left)) {
        ++left;
    }
    for (int i = row.count - 1; i > left && mask(i); --i) {
    }
}

void BedScene::Render(int channel, const CellRow& row, float* out) const {
    const double top = row.y0;
    const double bottom = std::max(row.y1, row.y0);
    const bool point = bottom <= top;
    std::fill(out, out + row.count, 0.0f);
    scratch_.resize(static_cast<size_t>(row.count));
    float* piece = scratch_.data();

    struct Band {
        double from, to;
        int kind;  // 0 frame, 1 strip, 2 glass
    };
    // The bands touch without gaps. A row from y = 0.40 to 0.42 inch is split at 0.41, and its
    // glass piece covers document y from 0 to 0.01.
    const Band bands[] = {{-1e9, kStripTop, 0},
                          {kStripTop, kStripBottom, 1},
                          {kStripBottom, kGlassTop, 0},
                          {kGlassTop, kGlassBottom, 2},
                          {kGlassBottom, 1e9, 0}};
    for (const Band& band : bands) {
        const double weight = Cover(top, bottom, band.from, band.to);
        if (weight <= 0) {
            continue;
        }
        CellRow part = row;
        part.y0 = std::max(top, band.from);
        part.y1 = point ? part.y0 : std::min(bottom, band.to);
        if (band.kind == 2) {
            RenderGlass(channel, part, piece);
        } else {
            std::fill(piece, piece + row.count, kFrame);
            if (band.kind == 1) {
                PaintSpan(part, kStripLeftInches, kStripRightInches, kStrip, 1.0, piece);
            }
        }
        const float w = static_cast<float>(weight);
        for (int i = 0; i < row.count; ++i) {
            out[i] += w * piece[i];
        }
        // A row without height lies in one place, so the first band with any weight supplies it
        // alone.
        if (point) {
            break;
        }
    }
}

}  // namespace s120::sim
