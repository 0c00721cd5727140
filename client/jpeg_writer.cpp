/*
 * Writes a single page as a JPEG file by passing its lines to a JpegEncoder whose sink is the
 * output stream. BeginPage keeps the page's layout, which WriteLines needs to step through the
 * data and to widen one-bit lines to grey bytes.
 */
#include "jpeg_writer.h"

#include <cerrno>
#include <utility>

namespace s120client {

JpegWriter::JpegWriter(std::FILE* out, int quality, std::vector<uint8_t> iccProfile)
    : out_(out),
      iccProfile_(std::move(iccProfile)),
      encoder_(
          [out](const uint8_t* data, size_t bytes, std::string* error) {
              if (std::fwrite(data, 1, bytes, out) == bytes)
                  return true;
              *error = SystemError(errno);
              return false;
          },
          quality) {}

void JpegWriter::BeginPage(const PageFormat& page) {
    if (begun_)
        throw WriteError("a JPEG file holds one page");
    if (page.bitsPerSample == 16)
        throw WriteError("JPEG holds 8 bits per sample, not 16");
    // Set before the encoder starts, so a page that fails to start still uses up the file's one
    // page, while a refused 16-bit page does not.
    begun_ = true;
    page_ = page;
    JpegEncoder::Image image;
    image.width = page.width;
    image.height = page.height;
    image.channels = page.channels;
    image.xDpi = page.xDpi;
    image.yDpi = page.yDpi;
    image.iccProfile = &iccProfile_;
    encoder_.Start(image);
}

void JpegWriter::WriteLines(const uint8_t* data, uint32_t lines) {
    const size_t stride = page_.BytesPerLine();
    if (page_.bitsPerSample == 1)
        expanded_.resize(page_.width);
    for (uint32_t i = 0; i < lines; ++i) {
        const uint8_t* line = data + i * stride;
        if (page_.bitsPerSample == 1) {
            // The leftmost pixel is the highest bit and a set bit is black: 0xA0 becomes 0, 255,
            // 0, then five times 255.
            for (uint32_t x = 0; x < page_.width; ++x)
                expanded_[x] = (line[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
            line = expanded_.data();
        }
        encoder_.WriteRow(line);
    }
}

void JpegWriter::EndPage() {
    encoder_.Finish();
    // Bytes may still sit in the stream's buffer, so a full disk may show only at this flush.
    if (std::fflush(out_) != 0 || std::ferror(out_))
        throw WriteError(SystemError(errno));
}

void JpegWriter::AbortPage() {
    encoder_.Abort();
}

}  // namespace s120client
