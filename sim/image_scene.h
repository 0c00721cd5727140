// A raster image as the scene: each pixel is a square of 1/dpi inch, its value over the
// image's maximum the reflectance (taken as it is: no gamma is undone), grey images alike in
// every channel. The image's top left corner lies at the document origin; beyond the image
// the sensor sees the scanner's lid, reflectance 0.85.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/scene.h"

namespace s120::sim {

class ImageScene final : public Scene {
  public:
    static constexpr float kLid = 0.85f;

    // `samples` holds width × height × channels values (channels 1 or 3, row by row).
    ImageScene(uint32_t width, uint32_t height, uint32_t channels, std::vector<uint16_t> samples,
               uint32_t maxValue, double dpi);
    void Render(int channel, const CellRow& row, float* out) const override;

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    double dpi() const { return dpi_; }

  private:
    uint32_t width_, height_, channels_;
    std::vector<uint16_t> samples_;
    float scale_;
    double dpi_;
};

struct SceneFile {
    std::shared_ptr<const ImageScene> scene;  // null when the file could not be read
    std::string error;
};

// Reads a PNM (PBM, PGM, PPM, PAM) or PNG file as a scene. `dpi` 0 takes the resolution a PNG
// records, else 300.
SceneFile LoadSceneFile(const std::string& path, double dpi = 0);

}  // namespace s120::sim
