// PDF documents through qpdf: one page per scanned page, each page the size of the scanned
// area at its resolution and holding the scan as one Flate-compressed image (grey, RGB or
// one-bit; 16-bit samples big-endian). A page's lines are compressed as they arrive into a
// temporary file; at the end qpdf writes the document, reading each image from its file.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <vector>

#include "image_writer.h"

namespace s120client {

class PdfWriter final : public ImageWriter {
  public:
    explicit PdfWriter(std::FILE* out);
    ~PdfWriter() override;

    void BeginPage(const PageFormat& page) override;
    void WriteLines(const uint8_t* data, uint32_t lines) override;
    void EndPage() override;
    void AbortPage() override;
    void Finish() override;

  private:
    struct Page {
        PageFormat format;
        std::FILE* spool = nullptr;  // the page's compressed image data
    };
    void Deflate(const uint8_t* data, size_t bytes, int flush);
    void DropCurrent();

    std::FILE* out_;
    std::vector<Page> pages_;
    Page current_;
    bool open_ = false;
    z_stream zip_{};
    std::vector<uint8_t> swapped_;
    std::vector<uint8_t> compressed_;
};

}  // namespace s120client
