/*
 * Recognises scanned pages and writes them as one PDF with a text layer. Lines gather in a
 * PageImage; EndPage saves the finished page to a temporary folder and passes it to Tesseract,
 * whose renderer appends it to a PDF in the same folder. Finish closes that PDF and copies it to
 * the caller's stream, so nothing reaches the stream before then. The destructor removes the
 * folder, whether or not Finish was called.
 */
#include "searchable_pdf_writer.h"

#include <tesseract/baseapi.h>
#include <tesseract/renderer.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "page_image.h"

namespace s120ocr {

using s120client::WriteError;
using s120layout::PixHandle;

namespace {

// mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy of the
// pattern. An empty TMPDIR counts as unset.
std::string TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/s120-ocr.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        throw WriteError("cannot make a temporary folder for the OCR: " +
                         s120client::SystemError(errno));
    return name.data();
}

bool StartTesseract(tesseract::TessBaseAPI& api, const std::string& language) {
    // Tesseract says why it cannot start on stderr; the face says it in its own words.
    if (api.Init(nullptr, language.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        return false;
    api.SetVariable("debug_file", "/dev/null");  // no notes on stderr for each page
    return true;
}

class SearchablePdfWriter : public s120client::ImageWriter {
  public:
    SearchablePdfWriter(std::FILE* out, const std::string& language,
                        const s120client::WriterOptions& options)
        : out_(out), options_(options), folder_(TemporaryFolder()) {
        if (!StartTesseract(api_, language)) {
            // A constructor that throws does not run its own class's destructor, so the folder has
            // to be removed here by hand.
            Clean();
            throw WriteError("no OCR data for the language '" + language +
                             "' (Debian's tesseract-ocr-" + language + " has it)");
        }
        // The renderer adds ".pdf" to the name it is given, which is why Finish and Clean look for
        // "/ocr.pdf". The data path must come from an engine that has already started; `false`
        // keeps the page image in the PDF beside the text.
        renderer_ = std::make_unique<tesseract::TessPDFRenderer>((folder_ + "/ocr").c_str(),
                                                                 api_.GetDatapath(), false);
        if (!renderer_->happy() || !renderer_->BeginDocument("")) {
            Clean();
            throw WriteError("cannot start the PDF");
        }
    }
    ~SearchablePdfWriter() override { Clean(); }

    void BeginPage(const s120client::PageFormat& page) override { image_.BeginPage(page); }
    void WriteLines(const uint8_t* data, uint32_t lines) override {
        image_.WriteLines(data, lines);
    }
    void EndPage() override {
        image_.EndPage();
        PixHandle pix = image_.Take();
        if (!pix)
            throw WriteError("the page is incomplete");
        // The renderer embeds the image from a file as it is when it is a JPEG file (no second
        // JPEG pass), and Flate-compresses the samples of a PNG file.
        const std::string imagePath = folder_ + "/page";
        std::FILE* image = std::fopen(imagePath.c_str(), "wb");
        if (image == nullptr)
            throw WriteError("cannot write the page image: " + s120client::SystemError(errno));
        const bool jpeg = options_.pdfCompression == s120client::PdfCompression::Jpeg;
        // Leptonica returns 0 for success, so a nonzero value means failure.
        const l_ok failed = jpeg ? pixWriteStreamJpeg(image, pix.get(), options_.jpegQuality, 0)
                                 : pixWriteStreamPng(image, pix.get(), 0);
        // fclose stands first so that the file is closed even when the encoding failed; it also
        // reports data that could not be flushed.
        if (std::fclose(image) != 0 || failed)
            throw WriteError("cannot write the page image");
        // The image file must exist until this call returns, since the renderer reads it by name.
        // It is then removed before the result is tested, so a failed page leaves no file behind.
        const bool read =
            api_.ProcessPage(pix.get(), pages_, imagePath.c_str(), nullptr, 0, renderer_.get());
        std::remove(imagePath.c_str());
        if (!read)
            throw WriteError("the OCR could not read the page");
        // Counts from zero and moves on after a success, so it is the index of the next page.
        ++pages_;
    }
    void AbortPage() override { image_.AbortPage(); }
    void Finish() override {
        if (!renderer_->EndDocument())
            throw WriteError("cannot complete the PDF");
        // Reading must wait for this: until the file is closed, the end of the PDF may still sit
        // in a buffer.
        renderer_.reset();  // closes its file
        const std::string path = folder_ + "/ocr.pdf";
        std::FILE* pdf = std::fopen(path.c_str(), "rb");
        if (pdf == nullptr)
            throw WriteError("the PDF went missing: " + s120client::SystemError(errno));
        std::vector<char> buffer(1 << 16);
        size_t got = 0;
        bool ok = true;
        // After one failed write, `ok` stays false and no more is written, though the loop still
        // reads to the end.
        while ((got = std::fread(buffer.data(), 1, buffer.size(), pdf)) > 0)
            ok = ok && std::fwrite(buffer.data(), 1, got, out_) == got;
        std::fclose(pdf);
        if (!ok || std::fflush(out_) != 0)
            throw WriteError(s120client::SystemError(errno));
    }

  private:
    // The order matters: the renderer lets go of its file first, and rmdir succeeds only on an
    // empty folder. Failures are ignored, so files that were never made or are already gone do no
    // harm.
    void Clean() {
        renderer_.reset();
        std::remove((folder_ + "/page").c_str());
        std::remove((folder_ + "/ocr.pdf").c_str());
        rmdir(folder_.c_str());
    }

    std::FILE* out_;
    s120client::WriterOptions options_;
    std::string folder_;
    tesseract::TessBaseAPI api_;
    std::unique_ptr<tesseract::TessPDFRenderer> renderer_;
    s120layout::PageImage image_;
    int pages_ = 0;
};

}  // namespace

std::unique_ptr<s120client::ImageWriter> MakeSearchablePdfWriter(
    std::FILE* out, const std::string& language, const s120client::WriterOptions& options) {
    return std::make_unique<SearchablePdfWriter>(out, language, options);
}

// Starts an engine the same way as the writer's constructor and drops it again, so both agree on
// which languages work. An empty result means the language loads.
std::string LanguageProblem(const std::string& language) {
    tesseract::TessBaseAPI api;
    if (!StartTesseract(api, language))
        return "no OCR data for the language '" + language + "' (Debian's tesseract-ocr-" +
               language + " has it)";
    return "";
}

}  // namespace s120ocr
