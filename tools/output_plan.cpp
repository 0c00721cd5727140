/*
 * Turns the parsed options into one decision on format and destination, and refuses combinations
 * that cannot work. PlanOutput takes one of three routes: a single scan, several pages into the -o
 * file, or a batch pattern. Each route settles the format through FormatFor, and the checks at the
 * end test that format against the depth, compression, profile and OCR options. Nothing is opened
 * or created here.
 */
#include "output_plan.h"

#include "batch_pattern.h"

namespace s120tool {

using s120client::FormatExtension;
using s120client::FormatFromPath;
using s120client::FormatName;
using s120client::HoldsSeveralPages;
using s120client::ImageFormat;

namespace {

// An explicit --format wins over the name, so --format png with -o page.tiff puts PNG data into
// page.tiff. With neither a format nor a name, as for the standard output, the result is PNM.
ImageFormat FormatFor(const ToolOptions& options, const std::string& path) {
    if (options.format)
        return *options.format;
    if (path.empty())
        return ImageFormat::Pnm;
    if (auto format = FormatFromPath(path))
        return *format;
    throw UsageError("cannot tell the image format from the name '" + path +
                     "'; give --format pnm|png|tiff|jpeg|pdf");
}

}  // namespace

OutputPlan PlanOutput(const ToolOptions& options) {
    OutputPlan plan;
    // The photos of a split are the pages of a batch.
    if (!options.batch && options.layout != ToolOptions::Layout::Photos) {
        plan.toStdout = !options.outputFile;
        plan.path = options.outputFile.value_or("");
        plan.format = FormatFor(options, plan.path);
    } else if (options.outputFile) {
        plan.path = *options.outputFile;
        plan.format = FormatFor(options, plan.path);
        if (!HoldsSeveralPages(plan.format)) {
            throw UsageError(
                "--batch with -o needs a format that holds several pages (tiff, pdf); "
                "for one " +
                std::string(FormatName(plan.format)) +
                " file per page use --batch=PATTERN with %d");
        }
    } else {
        std::string pattern = options.batchPattern;
        if (pattern.empty()) {
            const ImageFormat format = options.format.value_or(ImageFormat::Pnm);
            pattern = "out%d." + std::string(FormatExtension(format));
        }
        // The pattern is expanded with page 1 only to get a name whose extension can be read:
        // p%d.tiff becomes p1.tiff.
        plan.format = FormatFor(options, ExpandBatchPattern(pattern, 1));
        if (PatternHasNumber(pattern)) {
            plan.oneFile = false;
            plan.pattern = pattern;
        } else if (HoldsSeveralPages(plan.format)) {
            // oneFile keeps its default of true, so every page goes into this one name.
            plan.path = pattern;
        } else {
            throw UsageError("--batch=" + pattern + ": put %d in the name for one " +
                             std::string(FormatName(plan.format)) +
                             " file per page, or use tiff or pdf for one file");
        }
    }
    if (plan.format == ImageFormat::Jpeg && options.depth == 16) {
        throw UsageError(
            "JPEG holds 8 bits per sample: use --depth 8, or png, tiff, pnm or pdf "
            "for 16 bits");
    }
    // Only an explicit jpeg is refused; with the option unset, a 16-bit page passes this check.
    if (plan.format == ImageFormat::Pdf &&
        options.pdfCompression == s120client::PdfCompression::Jpeg && options.depth != 8) {
        throw UsageError(
            "--pdf-compression jpeg holds 8-bit colour and grey pages; 16-bit and Lineart pages "
            "go into the PDF Flate-compressed (leave out --pdf-compression, or give flate)");
    }
    if (!options.iccProfile.empty() && plan.format == ImageFormat::Pnm) {
        throw UsageError(
            "--icc-profile: PNM files have no room for a colour profile; use png, tiff, jpeg or "
            "pdf");
    }
    if (options.ocrLanguage && plan.format != ImageFormat::Pdf)
        throw UsageError("--ocr writes searchable PDFs: give -o FILE.pdf or --format pdf");
    // toStdout is set on the single-scan route alone, so a batch or a split passes.
    if (options.scanScript && plan.toStdout) {
        throw UsageError("--scan-script runs on the files written: give -o FILE or --batch");
    }
    return plan;
}

}  // namespace s120tool
