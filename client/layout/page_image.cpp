/*
 * Copies arriving scan lines into a leptonica image and streams a rectangle of such an image out
 * again, one line at a time. BeginPage allocates the image and resets the line count, and must
 * come before WriteLines, which uses the image untested. EndPage compares the count with the page
 * height, and Take then hands the image over.
 */
#include "page_image.h"

#include <vector>

namespace s120layout {

using s120client::WriteError;

void PageImage::BeginPage(const s120client::PageFormat& page) {
    if (page.bitsPerSample != 8 || (page.channels != 1 && page.channels != 3))
        throw WriteError("finding objects on the glass needs 8-bit grey or colour scans");
    page_ = page;
    pix_.reset(pixCreate(static_cast<l_int32>(page.width), static_cast<l_int32>(page.height),
                         page.channels == 3 ? 32 : 8));
    if (!pix_)
        throw WriteError("out of memory for the page");
    pixSetResolution(pix_.get(), page.xDpi, page.yDpi);
    lines_ = 0;
    complete_ = false;
}

void PageImage::WriteLines(const uint8_t* data, uint32_t lines) {
    l_uint32* base = pixGetData(pix_.get());
    const int wpl = pixGetWpl(pix_.get());
    const size_t bytes = page_.BytesPerLine();
    // `lines_` carries over between calls, so blocks of different sizes follow one another down
    // the page; lines past the page's height are dropped.
    for (uint32_t i = 0; i < lines && lines_ < page_.height; ++i, ++lines_) {
        const uint8_t* in = data + i * bytes;
        l_uint32* line = base + size_t(lines_) * wpl;
        // Leptonica packs samples into 32-bit words in the machine's own byte order, so its macro
        // places each grey byte; a plain memcpy would scramble them on little-endian machines.
        if (page_.channels == 1) {
            for (uint32_t x = 0; x < page_.width; ++x)
                SET_DATA_BYTE(line, x, in[x]);
        } else {
            for (uint32_t x = 0; x < page_.width; ++x)
                composeRGBPixel(in[3 * x], in[3 * x + 1], in[3 * x + 2], &line[x]);
        }
    }
}

void PageImage::EndPage() {
    // A page that ended short stays incomplete, and Take returns null for it.
    complete_ = lines_ == page_.height;
}

void PageImage::AbortPage() {
    pix_.reset();
    complete_ = false;
}

PixHandle PageImage::Take() {
    if (!complete_)
        return nullptr;
    // Cleared so that a second Take returns null until another page is completed.
    complete_ = false;
    return std::move(pix_);
}

void WritePixPage(PIX* pix, const PixArea& area, uint16_t dpi, s120client::ImageWriter& writer) {
    const bool colour = pixGetDepth(pix) == 32;
    s120client::PageFormat page;
    page.width = static_cast<uint32_t>(area.width);
    page.height = static_cast<uint32_t>(area.height);
    page.channels = colour ? 3 : 1;
    page.bitsPerSample = 8;
    page.xDpi = page.yDpi = dpi;
    writer.BeginPage(page);
    std::vector<uint8_t> out(page.BytesPerLine());
    const l_uint32* base = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (uint32_t y = 0; y < page.height; ++y) {
        // A colour pixel fills a whole word, so `left` can move the pointer; four grey pixels
        // share one, so there `left` is added to the byte index below instead. `area` must lie
        // inside the image, as nothing here clips it.
        const l_uint32* line = base + size_t(area.top + y) * wpl + (colour ? area.left : 0);
        for (uint32_t x = 0; x < page.width; ++x) {
            if (colour) {
                l_int32 r, g, b;
                extractRGBValues(line[x], &r, &g, &b);
                out[3 * x] = static_cast<uint8_t>(r);
                out[3 * x + 1] = static_cast<uint8_t>(g);
                out[3 * x + 2] = static_cast<uint8_t>(b);
            } else {
                out[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, area.left + x));
            }
        }
        writer.WriteLines(out.data(), 1);
    }
    writer.EndPage();
}

}  // namespace s120layout
