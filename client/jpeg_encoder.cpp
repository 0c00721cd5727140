/*
 * Feeds rows to libjpeg and passes its output on through a fixed buffer: libjpeg fills buffer_,
 * and the destination callbacks drain it into the sink. A failure in libjpeg or the sink jumps
 * back to the method that made the call, where Fail turns it into a WriteError. An image takes
 * Start, one WriteRow for each of its rows, then Finish; Abort drops it midway.
 */
#include "jpeg_encoder.h"

#include <jerror.h>

#include <algorithm>
#include <utility>

#include "image_writer.h"

namespace s120client {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;

}  // namespace

JpegEncoder::JpegEncoder(Sink sink, int quality)
    : sink_(std::move(sink)), quality_(std::clamp(quality, 1, 100)), buffer_(kBufferBytes) {
    // The error handlers go in first because jpeg_create_compress already reports through them.
    jpeg_.err = jpeg_std_error(&error_.base);
    error_.base.error_exit = &OnError;
    jpeg_create_compress(&jpeg_);
    destination_.base.init_destination = &InitDestination;
    destination_.base.empty_output_buffer = &EmptyBuffer;
    destination_.base.term_destination = &TermDestination;
    destination_.encoder = this;
    // Set after jpeg_create_compress, which clears the struct except for its error manager.
    jpeg_.dest = &destination_.base;
}

JpegEncoder::~JpegEncoder() {
    jpeg_destroy_compress(&jpeg_);
}

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// the error's parameters are still at hand. The cast works because base is the first member of
// ErrorManager.
void JpegEncoder::OnError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    manager->base.format_message(info, manager->message);
    std::longjmp(manager->jump, 1);
}

void JpegEncoder::InitDestination(j_compress_ptr info) {
    JpegEncoder* self = reinterpret_cast<Destination*>(info->dest)->encoder;
    info->dest->next_output_byte = self->buffer_.data();
    info->dest->free_in_buffer = self->buffer_.size();
}

boolean JpegEncoder::EmptyBuffer(j_compress_ptr info) {
    JpegEncoder* self = reinterpret_cast<Destination*>(info->dest)->encoder;
    // libjpeg hands over the whole buffer here, whatever free_in_buffer says.
    self->Drain(info, self->buffer_.size());
    return TRUE;
}

void JpegEncoder::TermDestination(j_compress_ptr info) {
    JpegEncoder* self = reinterpret_cast<Destination*>(info->dest)->encoder;
    // Only the filled part goes out: with 65,000 of the 65,536 bytes free, 536 are drained.
    self->Drain(info, self->buffer_.size() - info->dest->free_in_buffer);
}

void JpegEncoder::Drain(j_compress_ptr info, size_t bytes) {
    if (bytes != 0 && !sink_(buffer_.data(), bytes, &sinkError_)) {
        // No exception may cross libjpeg's frames: leave through its error exit instead.
        info->err->msg_code = JERR_FILE_WRITE;
        info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    }
    // Reached only when the sink took everything, since error_exit jumps away; libjpeg then
    // refills the buffer from its start.
    info->dest->next_output_byte = buffer_.data();
    info->dest->free_in_buffer = buffer_.size();
}

void JpegEncoder::Fail() {
    started_ = false;
    jpeg_abort_compress(&jpeg_);
    // The sink's reason is preferred, as libjpeg would only report a general write error. It is
    // cleared afterwards so that a later failure does not repeat it.
    std::string message = sinkError_.empty() ? std::string(error_.message) : sinkError_;
    sinkError_.clear();
    throw WriteError(message);
}

void JpegEncoder::Start(const Image& image) {
    StartCompress(image);
    started_ = true;
}

void JpegEncoder::StartCompress(const Image& image) {
    // setjmp returns zero when it sets the jump point and nonzero when OnError jumps back. Each
    // method sets its own, because a jump into a function that has already returned is undefined.
    if (setjmp(error_.jump))
        Fail();
    jpeg_.image_width = image.width;
    jpeg_.image_height = image.height;
    jpeg_.input_components = image.channels;
    jpeg_.in_color_space = image.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Needs in_color_space set, from which it picks the file's colour space. It also resets the
    // quality and density, so those are set after it.
    jpeg_set_defaults(&jpeg_);
    jpeg_set_quality(&jpeg_, quality_, TRUE);
    jpeg_.write_JFIF_header = TRUE;
    jpeg_.density_unit = 1;  // dots per inch
    jpeg_.X_density = image.xDpi;
    jpeg_.Y_density = image.yDpi;
    jpeg_start_compress(&jpeg_, TRUE);
    // The profile's markers must come after jpeg_start_compress and before the first row.
    if (image.iccProfile && !image.iccProfile->empty()) {
        jpeg_write_icc_profile(&jpeg_, image.iccProfile->data(),
                               static_cast<unsigned>(image.iccProfile->size()));
    }
}

void JpegEncoder::WriteRow(const uint8_t* row) {
    if (setjmp(error_.jump))
        Fail();
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
    jpeg_write_scanlines(&jpeg_, rows, 1);
}

void JpegEncoder::Finish() {
    if (setjmp(error_.jump))
        Fail();
    // Writes the remaining data and calls TermDestination; libjpeg raises an error here if rows
    // are missing.
    jpeg_finish_compress(&jpeg_);
    started_ = false;
}

void JpegEncoder::Abort() {
    if (started_)
        jpeg_abort_compress(&jpeg_);
    started_ = false;
}

}  // namespace s120client
