/*
 * Writes a text header followed by raw samples, swapping only 16-bit ones. BeginPage must come
 * first, as WriteLines takes the line size from the page it stored.
 */
#include "pnm_writer.h"

#include <cerrno>
#include <string>

#include "sample_order.h"

namespace s120client {

void PnmWriter::BeginPage(const PageFormat& page) {
    if (begun_)
        throw WriteError("a PNM file holds one page");
    begun_ = true;
    page_ = page;
    std::string header;
    if (page.bitsPerSample == 1) {
        header = "P4\n";
    } else {
        header = page.channels == 3 ? "P6\n" : "P5\n";
    }
    header += "# s120-scan " + std::to_string(page.xDpi) + "x" + std::to_string(page.yDpi) +
              " dpi\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
    // P4 has no maxval line; a 16-bit colour page gets P6, its size and 65535.
    if (page.bitsPerSample != 1)
        header += page.bitsPerSample == 16 ? "65535\n" : "255\n";
    Put(header.data(), header.size());
}

void PnmWriter::WriteLines(const uint8_t* data, uint32_t lines) {
    const size_t bytes = page_.BytesPerLine() * lines;
    if (page_.bitsPerSample != 16) {
        Put(data, bytes);
        return;
    }
    // The input is const, so the swap goes into a buffer kept between calls.
    swapped_.resize(bytes);
    LittleToBigEndian16(data, swapped_.data(), bytes);
    Put(swapped_.data(), bytes);
}

void PnmWriter::EndPage() {
    if (std::fflush(out_) != 0)
        throw WriteError(SystemError(errno));
}

void PnmWriter::Finish() {
    // Nothing follows the samples, so ending the document only flushes once more.
    EndPage();
}

void PnmWriter::Put(const void* data, size_t bytes) {
    if (bytes != 0 && std::fwrite(data, 1, bytes, out_) != bytes)
        throw WriteError(SystemError(errno));
}

}  // namespace s120client
