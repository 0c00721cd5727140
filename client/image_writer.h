// The one interface every image file writer offers. Lines arrive as the driver delivers them
// and are written as they arrive, so a writer's memory does not grow with the page.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_format.h"
#include "page_format.h"

namespace s120client {

// A file could not be written (disk full, closed pipe) or the library refused the data.
class WriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ImageWriter {
  public:
    virtual ~ImageWriter() = default;

    // Starts a page. Writers of single-page formats accept one page only.
    virtual void BeginPage(const PageFormat& page) = 0;
    // `lines` whole lines of the page's layout, in order.
    virtual void WriteLines(const uint8_t* data, uint32_t lines) = 0;
    // Completes the page; all of its lines must have been written.
    virtual void EndPage() = 0;
    // Drops the page begun last: the file keeps only the pages completed before it. Only
    // Finish may follow.
    virtual void AbortPage() = 0;
    // Completes the file. Pages completed so far are in it; nothing may follow.
    virtual void Finish() = 0;
};

// How a PDF page's image is compressed. JPEG applies where it can hold the page (8-bit grey and
// colour); 16-bit and line-art pages are Flate-compressed whatever is asked.
enum class PdfCompression { Flate, Jpeg };

inline constexpr int kDefaultJpegQuality = 90;

// What a writer does beyond the page's own layout. The defaults are lossless PDFs and JPEG
// files of quality 90, without a colour profile.
struct WriterOptions {
    int jpegQuality = kDefaultJpegQuality;  // 1..100: JPEG files and the JPEG pages of a PDF
    PdfCompression pdfCompression = PdfCompression::Flate;
    // An ICC profile to embed (PNG, TIFF, JPEG, PDF; PNM has no room for one); empty for none.
    // It must describe the pages' colour space (icc_profile.h checks that).
    std::vector<uint8_t> iccProfile;
};

// A writer into `out`, which the caller owns and closes after Finish. `seekable` says whether
// `out` is a regular file; formats that must seek (TIFF) spool to a temporary file otherwise,
// and a PDF writer drops an unfinished page by cutting the file back.
std::unique_ptr<ImageWriter> MakeImageWriter(ImageFormat format, std::FILE* out, bool seekable,
                                             const WriterOptions& options);
// The same with the default options.
std::unique_ptr<ImageWriter> MakeImageWriter(ImageFormat format, std::FILE* out, bool seekable);

// Text of errno for messages.
std::string SystemError(int error);

}  // namespace s120client
