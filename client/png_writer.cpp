#include "png_writer.h"

#include <cerrno>
#include <cmath>
#include <utility>

namespace s120client {

namespace {

png_uint_32 DotsPerMetre(uint16_t dpi) {
    return static_cast<png_uint_32>(std::lround(dpi / 0.0254));
}

}  // namespace

PngWriter::PngWriter(std::FILE* out, std::vector<uint8_t> iccProfile)
    : out_(out), iccProfile_(std::move(iccProfile)) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &OnError, &OnWarning);
    if (png_)
        info_ = png_create_info_struct(png_);
    if (!png_ || !info_)
        throw WriteError("libpng could not start (out of memory)");
}

PngWriter::~PngWriter() {
    png_destroy_write_struct(&png_, &info_);
}

void PngWriter::OnError(png_structp png, png_const_charp message) {
    auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
    if (self->error_.empty())
        self->error_ = message;
    png_longjmp(png, 1);
}

void PngWriter::OnWarning(png_structp, png_const_charp) {}

void PngWriter::OnWrite(png_structp png, png_bytep data, size_t length) {
    auto* self = static_cast<PngWriter*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, self->out_) != length) {
        self->error_ = SystemError(errno);
        png_error(png, "write failed");
    }
}

void PngWriter::OnFlush(png_structp png) {
    auto* self = static_cast<PngWriter*>(png_get_io_ptr(png));
    if (std::fflush(self->out_) != 0) {
        self->error_ = SystemError(errno);
        png_error(png, "write failed");
    }
}

void PngWriter::Fail() {
    throw WriteError(error_.empty() ? "libpng failed" : error_);
}

void PngWriter::BeginPage(const PageFormat& page) {
    if (begun_)
        throw WriteError("a PNG file holds one page");
    begun_ = true;
    page_ = page;
    if (setjmp(png_jmpbuf(png_)))
        Fail();
    png_set_write_fn(png_, this, &OnWrite, &OnFlush);
    const int colour = page.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png_, info_, page.width, page.height, page.bitsPerSample, colour,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png_, info_, DotsPerMetre(page.xDpi), DotsPerMetre(page.yDpi),
                 PNG_RESOLUTION_METER);
    if (!iccProfile_.empty()) {
        png_set_iCCP(png_, info_, "ICC profile", PNG_COMPRESSION_TYPE_BASE, iccProfile_.data(),
                     static_cast<png_uint_32>(iccProfile_.size()));
    }
    png_write_info(png_, info_);
    // The driver's samples are little-endian and its one-bit pixels are 1 for dark; PNG wants
    // big-endian samples and 0 for black.
    if (page.bitsPerSample == 16)
        png_set_swap(png_);
    if (page.bitsPerSample == 1)
        png_set_invert_mono(png_);
}

void PngWriter::WriteRow(const uint8_t* row) {
    if (setjmp(png_jmpbuf(png_)))
        Fail();
    png_write_row(png_, row);
}

void PngWriter::WriteLines(const uint8_t* data, uint32_t lines) {
    const size_t stride = page_.BytesPerLine();
    for (uint32_t i = 0; i < lines; ++i)
        WriteRow(data + i * stride);
}

void PngWriter::EndPage() {
    if (setjmp(png_jmpbuf(png_)))
        Fail();
    png_write_end(png_, info_);
    if (std::fflush(out_) != 0)
        throw WriteError(SystemError(errno));
}

}  // namespace s120client
