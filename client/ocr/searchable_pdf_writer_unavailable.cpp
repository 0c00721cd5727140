// A build without tesseract reads no words: every language is refused when the options are read,
// before the scanner moves.
#include "searchable_pdf_writer.h"

namespace s120ocr {

namespace {
constexpr const char* kNotBuilt =
    "searchable PDFs are not part of this build (built without tesseract)";
}  // namespace

std::unique_ptr<s120client::ImageWriter> MakeSearchablePdfWriter(std::FILE*, const std::string&,
                                                                 const s120client::WriterOptions&) {
    throw s120client::WriteError(kNotBuilt);
}

std::string LanguageProblem(const std::string&) {
    return kNotBuilt;
}

}  // namespace s120ocr
