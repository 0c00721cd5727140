// PNG files through libpng: 1-, 8- and 16-bit grey, 8- and 16-bit RGB, resolution in pHYs, and
// an ICC profile in iCCP when one is given.
#pragma once

#include <png.h>

#include <string>
#include <vector>

#include "image_writer.h"

namespace s120client {

class PngWriter final : public ImageWriter {
  public:
    explicit PngWriter(std::FILE* out, std::vector<uint8_t> iccProfile = {});
    ~PngWriter() override;

    void BeginPage(const PageFormat& page) override;
    void WriteLines(const uint8_t* data, uint32_t lines) override;
    void EndPage() override;
    void AbortPage() override {}
    void Finish() override {}

  private:
    static void OnError(png_structp png, png_const_charp message);
    static void OnWarning(png_structp png, png_const_charp message);
    static void OnWrite(png_structp png, png_bytep data, size_t length);
    static void OnFlush(png_structp png);
    [[noreturn]] void Fail();
    // One libpng call per function that sets its jump point, so no local can be clobbered.
    void WriteRow(const uint8_t* row);

    std::FILE* out_;
    std::vector<uint8_t> iccProfile_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    PageFormat page_;
    bool begun_ = false;
    std::string error_;
};

}  // namespace s120client
