// JPEG files through libjpeg(-turbo): 8-bit grey and colour with the resolution in the JFIF
// header and, when given, an ICC profile. One-bit pages are written as grey (black and white);
// 16-bit samples do not fit the format and are refused before any scan.
#pragma once

#include <cstdio>
#include <vector>

#include "image_writer.h"
#include "jpeg_encoder.h"

namespace s120client {

class JpegWriter final : public ImageWriter {
  public:
    explicit JpegWriter(std::FILE* out, int quality = kDefaultJpegQuality,
                        std::vector<uint8_t> iccProfile = {});

    void BeginPage(const PageFormat& page) override;
    void WriteLines(const uint8_t* data, uint32_t lines) override;
    void EndPage() override;
    void AbortPage() override;
    void Finish() override {}

  private:
    std::FILE* out_;
    std::vector<uint8_t> iccProfile_;
    JpegEncoder encoder_;
    PageFormat page_;
    bool begun_ = false;
    std::vector<uint8_t> expanded_;
};

}  // namespace s120client
