// Netpbm files: P4 (one bit, 1 for black, as the driver delivers it), P5 (grey) and P6 (colour),
// with maxval 255 or 65535 and 16-bit samples stored big-endian as the format requires.
#pragma once

#include <vector>

#include "image_writer.h"

namespace s120client {

class PnmWriter final : public ImageWriter {
  public:
    explicit PnmWriter(std::FILE* out) : out_(out) {}

    void BeginPage(const PageFormat& page) override;
    void WriteLines(const uint8_t* data, uint32_t lines) override;
    void EndPage() override;
    void AbortPage() override {}
    void Finish() override;

  private:
    void Put(const void* data, size_t bytes);

    std::FILE* out_;
    PageFormat page_;
    bool begun_ = false;
    std::vector<uint8_t> swapped_;
};

}  // namespace s120client
