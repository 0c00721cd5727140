/*
 * Chooses the concrete writer for a format and passes it just the options that its constructor
 * takes. The caller then works through the ImageWriter interface alone.
 */
#include "image_writer.h"

#include <cstring>

#include "jpeg_writer.h"
#include "pdf_writer.h"
#include "png_writer.h"
#include "pnm_writer.h"
#include "tiff_writer.h"

namespace s120client {

std::unique_ptr<ImageWriter> MakeImageWriter(ImageFormat format, std::FILE* out, bool seekable,
                                             const WriterOptions& options) {
    // Without a default label, compilers can warn when a new ImageFormat has no case here.
    switch (format) {
        case ImageFormat::Pnm:
            return std::make_unique<PnmWriter>(out);
        case ImageFormat::Png:
            return std::make_unique<PngWriter>(out, options.iccProfile);
        case ImageFormat::Tiff:
            return std::make_unique<TiffWriter>(out, seekable, options.iccProfile);
        case ImageFormat::Jpeg:
            return std::make_unique<JpegWriter>(out, options.jpegQuality, options.iccProfile);
        case ImageFormat::Pdf:
            return std::make_unique<PdfWriter>(out, seekable, options);
    }
    // Reached only by a value that is none of the enumerators.
    return nullptr;
}

std::unique_ptr<ImageWriter> MakeImageWriter(ImageFormat format, std::FILE* out, bool seekable) {
    return MakeImageWriter(format, out, seekable, WriterOptions{});
}

std::string SystemError(int error) {
    return std::strerror(error);
}

}  // namespace s120client
