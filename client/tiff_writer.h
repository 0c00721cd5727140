// TIFF files through libtiff: 8- and 16-bit grey and RGB (Deflate), one-bit pages with CCITT
// group 4, resolution tags, an ICC profile when one is given, and one directory per page for
// multi-page batches. Grey and colour pages are cut into strips of about a mebibyte, each its
// own zlib stream: the horizontal predictor (each sample less the one to its left) is applied
// here and the differences coded as literals (zlib_stream_encoder.h), and libtiff stores the
// strips as they are. libtiff has to seek; into a pipe the file is built in a temporary file and
// copied out at the end.
#pragma once

#include <tiffio.h>

#include <memory>
#include <vector>

#include "image_writer.h"
#include "zlib_stream_encoder.h"

namespace s120client {

class TiffWriter final : public ImageWriter {
  public:
    TiffWriter(std::FILE* out, bool seekable, std::vector<uint8_t> iccProfile = {});
    ~TiffWriter() override;

    void BeginPage(const PageFormat& page) override;
    void WriteLines(const uint8_t* data, uint32_t lines) override;
    void EndPage() override;
    void AbortPage() override;
    void Finish() override;

  private:
    void Open();
    // Predicts one line into the strip being made.
    void AddToStrip(const uint8_t* line);
    // Writes the strip made so far.
    void PutStrip();
    [[noreturn]] void Fail(const char* what);

    std::FILE* out_;
    std::vector<uint8_t> iccProfile_;  // in every page's directory when not empty
    std::FILE* spool_ = nullptr;       // the temporary file when `out_` cannot seek
    int fd_ = -1;                      // what libtiff writes to
    TIFF* tiff_ = nullptr;
    PageFormat page_;
    uint32_t rowNumber_ = 0;
    uint16_t pages_ = 0;
    off_t completeSize_ = 0;     // file size after the last completed page
    std::vector<uint16_t> row_;  // the row handed to libtiff, or predicted
    uint32_t rowsPerStrip_ = 0;
    uint32_t stripRows_ = 0;  // lines in the strip being made
    uint32_t strip_ = 0;      // its number in the page
    std::unique_ptr<ZlibStreamEncoder> encoder_;
    std::vector<uint8_t> stripData_;  // its compressed bytes
};

}  // namespace s120client
