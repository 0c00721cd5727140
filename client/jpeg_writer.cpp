#include "jpeg_writer.h"

#include <cerrno>
#include <cstring>

namespace s120client {

JpegWriter::JpegWriter(std::FILE* out, int quality) : out_(out), quality_(quality) {
    jpeg_.err = jpeg_std_error(&error_.base);
    error_.base.error_exit = &OnError;
    jpeg_create_compress(&jpeg_);
}

JpegWriter::~JpegWriter() {
    jpeg_destroy_compress(&jpeg_);
}

void JpegWriter::OnError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    manager->base.format_message(info, manager->message);
    std::longjmp(manager->jump, 1);
}

void JpegWriter::Fail() {
    std::string message = error_.message;
    if (std::ferror(out_))
        message = SystemError(errno);
    throw WriteError(message);
}

void JpegWriter::BeginPage(const PageFormat& page) {
    if (begun_)
        throw WriteError("a JPEG file holds one page");
    if (page.bitsPerSample == 16)
        throw WriteError("JPEG holds 8 bits per sample, not 16");
    begun_ = true;
    page_ = page;
    if (setjmp(error_.jump))
        Fail();
    jpeg_stdio_dest(&jpeg_, out_);
    jpeg_.image_width = page.width;
    jpeg_.image_height = page.height;
    jpeg_.input_components = page.channels;
    jpeg_.in_color_space = page.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&jpeg_);
    jpeg_set_quality(&jpeg_, quality_, TRUE);
    jpeg_.write_JFIF_header = TRUE;
    jpeg_.density_unit = 1;  // dots per inch
    jpeg_.X_density = page.xDpi;
    jpeg_.Y_density = page.yDpi;
    jpeg_start_compress(&jpeg_, TRUE);
    started_ = true;
}

void JpegWriter::WriteLines(const uint8_t* data, uint32_t lines) {
    const size_t stride = page_.BytesPerLine();
    if (page_.bitsPerSample == 1)
        expanded_.resize(page_.width);
    for (uint32_t i = 0; i < lines; ++i) {
        const uint8_t* line = data + i * stride;
        JSAMPROW row = const_cast<JSAMPROW>(line);
        if (page_.bitsPerSample == 1) {
            for (uint32_t x = 0; x < page_.width; ++x)
                expanded_[x] = (line[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
            row = expanded_.data();
        }
        WriteRow(row);
    }
}

void JpegWriter::WriteRow(JSAMPROW row) {
    if (setjmp(error_.jump))
        Fail();
    jpeg_write_scanlines(&jpeg_, &row, 1);
}

void JpegWriter::EndPage() {
    if (setjmp(error_.jump))
        Fail();
    jpeg_finish_compress(&jpeg_);
    started_ = false;
    if (std::fflush(out_) != 0 || std::ferror(out_))
        throw WriteError(SystemError(errno));
}

void JpegWriter::AbortPage() {
    if (started_)
        jpeg_abort_compress(&jpeg_);
    started_ = false;
}

}  // namespace s120client
