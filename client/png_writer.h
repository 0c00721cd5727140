// PNG files: 1-, 8- and 16-bit grey, 8- and 16-bit RGB, resolution in pHYs, and an ICC profile
// in iCCP when one is given. The chunks are written here, so that the image data can be
// compressed as fast as the scanner delivers it: each line of grey or colour is filtered by
// "Up" (its difference from the line above) and the differences, which in a scan are small and
// noisy, are coded as literals (zlib_stream_encoder.h); one-bit line art goes unfiltered through
// zlib's repeat search.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image_writer.h"
#include "zlib_stream_encoder.h"

namespace s120client {

class PngWriter final : public ImageWriter {
  public:
    explicit PngWriter(std::FILE* out, std::vector<uint8_t> iccProfile = {});

    void BeginPage(const PageFormat& page) override;
    void WriteLines(const uint8_t* data, uint32_t lines) override;
    void EndPage() override;
    void AbortPage() override {}
    void Finish() override {}

  private:
    void PutChunk(const char type[4], const uint8_t* data, size_t bytes);
    void PutImageData();

    std::FILE* out_;
    std::vector<uint8_t> iccProfile_;
    PageFormat page_;
    bool begun_ = false;
    std::unique_ptr<ZlibStreamEncoder> encoder_;
    std::vector<uint8_t> imageData_;  // compressed bytes for the next IDAT chunk
    std::vector<uint8_t> row_;        // the filter type and the filtered line
    std::vector<uint8_t> line_;       // the line in PNG's sample order
    std::vector<uint8_t> previous_;   // the line above, in PNG's sample order
};

}  // namespace s120client
