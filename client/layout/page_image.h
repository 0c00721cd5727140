// A scanned page held as a leptonica image, and such an image written to any image writer: the
// meeting point of the scanner's lines and the image analysis.
#pragma once

#include <leptonica/allheaders.h>

#include "image_writer.h"
#include "page_format.h"
#include "pix_handle.h"

namespace s120layout {

// An image writer that keeps the page: 8-bit grey as an 8-bit image, 8-bit colour as a 32-bit
// one. Other layouts are refused (WriteError).
class PageImage : public s120client::ImageWriter {
  public:
    void BeginPage(const s120client::PageFormat& page) override;
    void WriteLines(const uint8_t* data, uint32_t lines) override;
    void EndPage() override;
    void AbortPage() override;
    void Finish() override {}

    // The completed page; null before EndPage.
    PixHandle Take();

  private:
    s120client::PageFormat page_;
    PixHandle pix_;
    uint32_t lines_ = 0;
    bool complete_ = false;
};

// A rectangle of an image, in its pixels.
struct PixArea {
    int left = 0, top = 0, width = 0, height = 0;
};

// Writes `area` of `pix` (8-bit grey or 32-bit colour) as one page of 8-bit samples at `dpi`.
void WritePixPage(PIX* pix, const PixArea& area, uint16_t dpi, s120client::ImageWriter& writer);

}  // namespace s120layout
