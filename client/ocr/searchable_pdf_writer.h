// A PDF whose pages are the scanned images with the words read from them (tesseract) laid
// under each image as invisible text, so that a viewer finds and selects them. Tesseract's own
// PDF renderer lays out the pages; the page image goes in compressed as the writer options say
// (JPEG at their quality, or Flate). One page is held at a time: each is read and written when
// it is complete.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "image_writer.h"

namespace s120ocr {

// `language`: tesseract's name for the language data (eng, deu, eng+deu, ...). Throws
// WriteError when the language's data is not installed or the file cannot be started. Pages
// must be 8-bit grey or colour.
std::unique_ptr<s120client::ImageWriter> MakeSearchablePdfWriter(
    std::FILE* out, const std::string& language, const s120client::WriterOptions& options);

// Whether tesseract has data for `language` (the message for the user when not, else empty).
std::string LanguageProblem(const std::string& language);

}  // namespace s120ocr
