// PDF documents, written as the lines arrive: one page per scanned page, each the size of the
// scanned area at its resolution and holding the scan as one image — JPEG-compressed (8-bit grey
// and colour, when asked) or Flate-compressed (grey, RGB, 16-bit samples big-endian, one-bit).
// A Flate image of grey or colour has each line filtered by PNG's "Up" predictor and the
// differences coded as literals (zlib_stream_encoder.h), which keeps up with the scanner; one-bit
// images go unfiltered through zlib's repeat search.
//
// Each object goes out as soon as it is known: the image stream while the page is scanned, its
// length as an object of its own right after the stream, the page and the page tree at the end,
// then the cross-reference table. The writer never seeks and never holds a page, so a PDF of
// any size streams into a pipe with memory that does not grow with it. (qpdf, which reads the
// documents back in the tests, holds a whole stream in memory when it writes one, which is why
// the document is not built through it.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image_writer.h"
#include "jpeg_encoder.h"
#include "zlib_stream_encoder.h"

namespace s120client {

class PdfWriter final : public ImageWriter {
  public:
    // Flate-compressed pages into a stream that is not taken as seekable.
    explicit PdfWriter(std::FILE* out);
    // `seekable`: `out` is a regular file, so that a dropped page can be cut off again.
    PdfWriter(std::FILE* out, bool seekable, const WriterOptions& options);
    ~PdfWriter() override;

    void BeginPage(const PageFormat& page) override;
    void WriteLines(const uint8_t* data, uint32_t lines) override;
    void EndPage() override;
    void AbortPage() override;
    void Finish() override;

  private:
    struct Current {
        PageFormat format;
        bool jpeg = false;
        uint32_t image = 0;       // the image object's number; its length is the next
        uint64_t start = 0;       // offset of the page's first object
        uint64_t streamData = 0;  // offset of the image's first data byte
        size_t objects = 0;       // objects of the document before the page
    };

    // Everything goes out through these, which count the offset; they throw WriteError.
    void Put(const void* data, size_t bytes);
    void Put(const std::string& text);
    // Where a sink that must not throw puts its bytes; false on a write error.
    bool TryPut(const void* data, size_t bytes, std::string* error);
    void PutHeader();
    // Numbers a new object and starts it at the current offset.
    uint32_t BeginObject();
    void BeginObject(uint32_t number);
    uint32_t ColourProfileObject(int channels);
    // Closes the image stream and writes its length.
    void EndImage();
    void Drop();

    std::FILE* out_;
    bool seekable_;
    WriterOptions options_;
    off_t base_ = 0;                 // file position of the document's first byte (seekable)
    uint64_t written_ = 0;           // bytes of the document so far
    std::vector<uint64_t> offsets_;  // of objects 1, 2, …
    std::vector<uint32_t> pages_;    // page objects
    uint32_t profileObject_ = 0;
    bool headerDone_ = false;
    bool open_ = false;
    Current current_;
    std::unique_ptr<ZlibStreamEncoder> flate_;  // the Flate image's stream, while it is open
    std::unique_ptr<JpegEncoder> jpeg_;
    std::vector<uint8_t> row_;       // the filter type and the filtered line
    std::vector<uint8_t> line_;      // a line in PDF's sample order
    std::vector<uint8_t> previous_;  // the line above, in PDF's sample order
};

}  // namespace s120client
