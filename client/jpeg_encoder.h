// JPEG compression through libjpeg(-turbo): 8-bit grey or RGB rows in, the compressed bytes out
// to a sink as libjpeg produces them, so nothing of the image is held beyond libjpeg's own
// few rows. JPEG files and the JPEG pages of a PDF both use it.
#pragma once

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace s120client {

class JpegEncoder {
  public:
    // Takes the compressed bytes as they come; returns false when they could not be written,
    // with the reason in `*error`.
    using Sink = std::function<bool(const uint8_t* data, size_t bytes, std::string* error)>;

    struct Image {
        uint32_t width = 0;
        uint32_t height = 0;
        int channels = 1;  // 1 grey, 3 RGB
        uint16_t xDpi = 0;
        uint16_t yDpi = 0;
        const std::vector<uint8_t>* iccProfile = nullptr;  // written as APP2 markers
    };

    JpegEncoder(Sink sink, int quality);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Each throws WriteError with libjpeg's or the sink's reason.
    void Start(const Image& image);
    void WriteRow(const uint8_t* row);
    void Finish();
    // Drops the image begun; the encoder may start another.
    void Abort();
    bool started() const { return started_; }

  private:
    struct ErrorManager {
        jpeg_error_mgr base;
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX];
    };
    struct Destination {
        jpeg_destination_mgr base;
        JpegEncoder* encoder;
    };
    static void OnError(j_common_ptr info);
    static void InitDestination(j_compress_ptr info);
    static boolean EmptyBuffer(j_compress_ptr info);
    static void TermDestination(j_compress_ptr info);
    // Hands `bytes` of the buffer to the sink; on failure leaves libjpeg through its error exit.
    void Drain(j_compress_ptr info, size_t bytes);
    [[noreturn]] void Fail();
    // One libjpeg call per function that sets its jump point, so no local can be clobbered.
    void StartCompress(const Image& image);

    Sink sink_;
    int quality_;
    jpeg_compress_struct jpeg_{};
    ErrorManager error_{};
    Destination destination_{};
    std::vector<uint8_t> buffer_;
    std::string sinkError_;
    bool started_ = false;
};

}  // namespace s120client
