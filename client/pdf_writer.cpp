#include "pdf_writer.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include "sample_order.h"

namespace s120client {

namespace {

constexpr size_t kChunk = 65536;

std::string Points(uint32_t pixels, uint16_t dpi) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", pixels * 72.0 / dpi);
    return text;
}

// Writes the contents of `spool` to `pipeline` as the stream's (already compressed) data.
void CopySpool(std::FILE* spool, Pipeline* pipeline) {
    std::rewind(spool);
    unsigned char buffer[kChunk];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, spool)) > 0)
        pipeline->write(buffer, got);
    pipeline->finish();
}

QPDFObjectHandle ImageDictionary(const PageFormat& page) {
    QPDFObjectHandle image = QPDFObjectHandle::newDictionary();
    image.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    image.replaceKey("/Width", QPDFObjectHandle::newInteger(page.width));
    image.replaceKey("/Height", QPDFObjectHandle::newInteger(page.height));
    image.replaceKey("/ColorSpace",
                     QPDFObjectHandle::newName(page.channels == 3 ? "/DeviceRGB" : "/DeviceGray"));
    image.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(page.bitsPerSample));
    if (page.bitsPerSample == 1) {
        // The scan's 1 is dark: decode 1 as black.
        image.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0]"));
    }
    return image;
}

}  // namespace

PdfWriter::PdfWriter(std::FILE* out) : out_(out), compressed_(kChunk) {}

PdfWriter::~PdfWriter() {
    DropCurrent();
    for (Page& page : pages_)
        std::fclose(page.spool);
}

void PdfWriter::DropCurrent() {
    if (!open_)
        return;
    deflateEnd(&zip_);
    std::fclose(current_.spool);
    current_ = Page{};
    open_ = false;
}

void PdfWriter::BeginPage(const PageFormat& page) {
    current_.format = page;
    current_.spool = std::tmpfile();
    if (!current_.spool)
        throw WriteError("no temporary file for the PDF page: " + SystemError(errno));
    zip_ = z_stream{};
    if (deflateInit(&zip_, 6) != Z_OK) {
        std::fclose(current_.spool);
        throw WriteError("zlib could not start");
    }
    open_ = true;
}

void PdfWriter::Deflate(const uint8_t* data, size_t bytes, int flush) {
    zip_.next_in = const_cast<Bytef*>(data);
    zip_.avail_in = static_cast<uInt>(bytes);
    int result;
    do {
        zip_.next_out = compressed_.data();
        zip_.avail_out = static_cast<uInt>(compressed_.size());
        result = deflate(&zip_, flush);
        if (result == Z_STREAM_ERROR)
            throw WriteError("zlib failed");
        const size_t produced = compressed_.size() - zip_.avail_out;
        if (produced != 0 &&
            std::fwrite(compressed_.data(), 1, produced, current_.spool) != produced)
            throw WriteError("cannot write the temporary PDF page: " + SystemError(errno));
    } while (zip_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
}

void PdfWriter::WriteLines(const uint8_t* data, uint32_t lines) {
    const size_t bytes = current_.format.BytesPerLine() * lines;
    if (current_.format.bitsPerSample == 16) {
        swapped_.resize(bytes);
        LittleToBigEndian16(data, swapped_.data(), bytes);
        data = swapped_.data();
    }
    Deflate(data, bytes, Z_NO_FLUSH);
}

void PdfWriter::EndPage() {
    Deflate(nullptr, 0, Z_FINISH);
    deflateEnd(&zip_);
    if (std::fflush(current_.spool) != 0)
        throw WriteError("cannot write the temporary PDF page: " + SystemError(errno));
    pages_.push_back(current_);
    current_ = Page{};
    open_ = false;
}

void PdfWriter::AbortPage() {
    DropCurrent();
}

void PdfWriter::Finish() {
    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFPageDocumentHelper document(pdf);
        bool sixteenBit = false;
        for (Page& page : pages_) {
            const PageFormat& format = page.format;
            sixteenBit = sixteenBit || format.bitsPerSample == 16;
            QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
            image.replaceDict(ImageDictionary(format));
            std::FILE* spool = page.spool;
            image.replaceStreamData([spool](Pipeline* pipeline) { CopySpool(spool, pipeline); },
                                    QPDFObjectHandle::newName("/FlateDecode"),
                                    QPDFObjectHandle::newNull());

            const std::string width = Points(format.width, format.xDpi);
            const std::string height = Points(format.height, format.yDpi);
            QPDFObjectHandle contents = QPDFObjectHandle::newStream(
                &pdf, "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n");
            QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/Im0", image);
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            QPDFObjectHandle pageObject = QPDFObjectHandle::newDictionary();
            pageObject.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            pageObject.replaceKey("/MediaBox",
                                  QPDFObjectHandle::parse("[0 0 " + width + " " + height + "]"));
            pageObject.replaceKey("/Resources", resources);
            pageObject.replaceKey("/Contents", contents);
            document.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(pageObject)), false);
        }
        QPDFWriter writer(pdf, "output", out_, false);
        writer.setDecodeLevel(qpdf_dl_none);
        if (sixteenBit)
            writer.setMinimumPDFVersion("1.5");
        writer.write();
    } catch (const WriteError&) {
        throw;
    } catch (const std::exception& error) {
        throw WriteError(std::string("qpdf: ") + error.what());
    }
    if (std::fflush(out_) != 0 || std::ferror(out_))
        throw WriteError(SystemError(errno));
}

}  // namespace s120client
