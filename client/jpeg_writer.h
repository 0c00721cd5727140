// JPEG files through libjpeg(-turbo): 8-bit grey and colour with the resolution in the JFIF
// header. One-bit pages are written as grey (black and white); 16-bit samples do not fit the
// format and are refused before any scan.
#pragma once

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "image_writer.h"

namespace s120client {

class JpegWriter final : public ImageWriter {
  public:
    explicit JpegWriter(std::FILE* out, int quality = 90);
    ~JpegWriter() override;

    void BeginPage(const PageFormat& page) override;
    void WriteLines(const uint8_t* data, uint32_t lines) override;
    void EndPage() override;
    void AbortPage() override;
    void Finish() override {}

  private:
    struct ErrorManager {
        jpeg_error_mgr base;
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX];
    };
    static void OnError(j_common_ptr info);
    [[noreturn]] void Fail();
    // One libjpeg call per function that sets its jump point, so no local can be clobbered.
    void WriteRow(JSAMPROW row);

    std::FILE* out_;
    int quality_;
    jpeg_compress_struct jpeg_{};
    ErrorManager error_{};
    PageFormat page_;
    bool begun_ = false;
    bool started_ = false;
    std::vector<uint8_t> expanded_;
};

}  // namespace s120client
