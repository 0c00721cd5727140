// What the sensor sees along the whole bed: the white calibration strip and the dark frame
// near home, the glass with the document scene on it, and the frame again beyond the glass.
// Bed coordinates: y in inches from the home stop (the carriage position seen by the sensor's
// red row), x in inches from the glass's left edge (see sim/bed_geometry.h). The document
// scene is placed with its origin at the document origin, y = 246/600 inch.
//
// Not thread-safe (it keeps a scratch row); each scanner has its own.
#pragma once

#include <memory>
#include <vector>

#include "sim/scene.h"

namespace s120::sim {

class BedScene final : public Scene {
  public:
    static constexpr float kStrip = 0.92f;  // the white calibration strip
    static constexpr float kFrame = 0.04f;  // the frame around the glass

    explicit BedScene(std::shared_ptr<const Scene> document);
    void Render(int channel, const CellRow& row, float* out) const override;
    const Scene& document() const { return *document_; }

  private:
    void RenderGlass(int channel, const CellRow& row, float* out) const;

    std::shared_ptr<const Scene> document_;
    mutable std::vector<float> scratch_;
};

// The built-in test chart, made once and shared.
std::shared_ptr<const Scene> DefaultScene();

}  // namespace s120::sim
