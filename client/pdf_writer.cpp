/*
 * Builds a PDF object by object, counting bytes in written_ so that the offset of each object is
 * known when it starts. BeginPage opens an image stream, WriteLines feeds it through the JPEG or
 * Flate encoder, and EndPage closes it and adds the drawing instructions and the page object.
 * Finish then fills in the two objects reserved at the start and writes the table from offsets_.
 * An object's number is its index in offsets_ plus one, so the order of BeginObject calls fixes
 * the numbering.
 */
#include "pdf_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "sample_order.h"

namespace s120client {

namespace {

// The catalogue and the page tree have fixed numbers; the page tree is written at the end,
// when its pages are known.
constexpr uint32_t kCatalogObject = 1;
constexpr uint32_t kPagesObject = 2;

// A PDF point is 1/72 inch: 2480 pixels at 300 dpi give 2480 * 72 / 300, written as "595.2000".
std::string Points(uint32_t pixels, uint16_t dpi) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", pixels * 72.0 / dpi);
    return text;
}

std::string Reference(uint32_t object) {
    return std::to_string(object) + " 0 R";
}

}  // namespace

PdfWriter::PdfWriter(std::FILE* out) : PdfWriter(out, false, WriterOptions{}) {}

PdfWriter::PdfWriter(std::FILE* out, bool seekable, const WriterOptions& options)
    : out_(out), seekable_(seekable), options_(options) {
    // The document may start partway into the file, so the offsets in written_ are relative to
    // base_; without a known position, dropped pages are handled as in a pipe.
    if (seekable_) {
        base_ = ftello(out_);
        if (base_ < 0)
            seekable_ = false;
    }
}

PdfWriter::~PdfWriter() = default;

// Reports failure through the return value so that the JPEG encoder's sink need not throw;
// written_ advances only when the whole block went out.
bool PdfWriter::TryPut(const void* data, size_t bytes, std::string* error) {
    if (std::fwrite(data, 1, bytes, out_) != bytes) {
        *error = SystemError(errno);
        return false;
    }
    written_ += bytes;
    return true;
}

void PdfWriter::Put(const void* data, size_t bytes) {
    std::string error;
    if (!TryPut(data, bytes, &error))
        throw WriteError(error);
}

void PdfWriter::Put(const std::string& text) {
    Put(text.data(), text.size());
}

void PdfWriter::PutHeader() {
    if (headerDone_)
        return;
    // 1.5 for 16-bit samples; the comment's high bytes mark the file as binary.
    Put("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    // Two zeros hold numbers 1 and 2, so the first BeginObject() returns 3.
    offsets_.assign(2, 0);  // the catalogue and the page tree, written at the end
    headerDone_ = true;
}

uint32_t PdfWriter::BeginObject() {
    offsets_.push_back(0);
    const auto number = static_cast<uint32_t>(offsets_.size());
    BeginObject(number);
    return number;
}

void PdfWriter::BeginObject(uint32_t number) {
    offsets_.at(number - 1) = written_;
    Put(std::to_string(number) + " 0 obj\n");
}

// Writes the profile on first use and returns the same object number after that. It must run
// between objects, as it puts out a complete one of its own.
uint32_t PdfWriter::ColourProfileObject(int channels) {
    if (profileObject_ != 0)
        return profileObject_;
    const std::vector<uint8_t>& profile = options_.iccProfile;
    profileObject_ = BeginObject();
    Put("<< /N " + std::to_string(channels) + " /Alternate " +
        (channels == 3 ? "/DeviceRGB" : "/DeviceGray") + " /Length " +
        std::to_string(profile.size()) + " >>\nstream\n");
    Put(profile.data(), profile.size());
    Put("\nendstream\nendobj\n");
    return profileObject_;
}

void PdfWriter::BeginPage(const PageFormat& page) {
    PutHeader();
    current_ = Current{};
    current_.format = page;
    // The start and the object count are taken after the header and before the profile, so a drop
    // in a seekable file also removes a profile this page introduced.
    current_.start = written_;
    current_.objects = offsets_.size();
    current_.jpeg = options_.pdfCompression == PdfCompression::Jpeg && page.bitsPerSample == 8;

    std::string colourSpace = page.channels == 3 ? "/DeviceRGB" : "/DeviceGray";
    if (!options_.iccProfile.empty())
        colourSpace = "[/ICCBased " + Reference(ColourProfileObject(page.channels)) + "]";

    current_.image = BeginObject();
    // The length is unknown until the stream ends, so the dictionary refers ahead: image 3 names
    // object 4. No other object may begin before EndImage.
    const uint32_t length = current_.image + 1;  // the object right after the stream
    std::string dictionary = "<< /Type /XObject /Subtype /Image /Width " +
                             std::to_string(page.width) + " /Height " +
                             std::to_string(page.height) + " /ColorSpace " + colourSpace +
                             " /BitsPerComponent " + std::to_string(page.bitsPerSample);
    // The scan's one-bit 1 is dark: decode 1 as black.
    if (page.bitsPerSample == 1)
        dictionary += " /Decode [1 0]";
    // Grey and colour lines are each preceded by their PNG filter type, always "Up".
    if (!current_.jpeg && page.bitsPerSample != 1) {
        dictionary += " /DecodeParms << /Predictor 12 /Colors " + std::to_string(page.channels) +
                      " /BitsPerComponent " + std::to_string(page.bitsPerSample) + " /Columns " +
                      std::to_string(page.width) + " >>";
    }
    dictionary += std::string(" /Filter ") + (current_.jpeg ? "/DCTDecode" : "/FlateDecode") +
                  " /Length " + Reference(length) + " >>\nstream\n";
    Put(dictionary);
    current_.streamData = written_;

    if (current_.jpeg) {
        if (!jpeg_) {
            jpeg_ = std::make_unique<JpegEncoder>(
                [this](const uint8_t* data, size_t bytes, std::string* error) {
                    return TryPut(data, bytes, error);
                },
                options_.jpegQuality);
        }
        JpegEncoder::Image image;
        image.width = page.width;
        image.height = page.height;
        image.channels = page.channels;
        image.xDpi = page.xDpi;
        image.yDpi = page.yDpi;
        jpeg_->Start(image);
    } else {
        flate_ = MakeZlibStreamEncoder(
            page.bitsPerSample == 1 ? ZlibMethod::Matches : ZlibMethod::Literals,
            [this](const uint8_t* data, size_t bytes) { Put(data, bytes); });
        row_.assign(page.BytesPerLine() + 1, 0);
        line_.assign(page.BytesPerLine(), 0);
        previous_.assign(page.BytesPerLine(), 0);  // the line above the first is zeros
    }
    open_ = true;
}

void PdfWriter::WriteLines(const uint8_t* data, uint32_t lines) {
    const PageFormat& page = current_.format;
    const size_t stride = page.BytesPerLine();
    if (current_.jpeg) {
        for (uint32_t i = 0; i < lines; ++i)
            jpeg_->WriteRow(data + i * stride);
        return;
    }
    if (page.bitsPerSample == 1) {
        flate_->Write(data, stride * lines);
        return;
    }
    uint8_t* filtered = row_.data() + 1;
    row_[0] = 2;  // Up
    for (uint32_t i = 0; i < lines; ++i) {
        const uint8_t* line = data + i * stride;
        if (page.bitsPerSample == 16) {
            // PDF's samples are big-endian.
            LittleToBigEndian16(line, line_.data(), stride);
            line = line_.data();
        }
        // Differences are taken per byte modulo 256, so a 3 below a 5 is stored as 254. previous_
        // outlives the call, so a page may be delivered in blocks of any number of lines.
        for (size_t x = 0; x < stride; ++x)
            filtered[x] = static_cast<uint8_t>(line[x] - previous_[x]);
        std::memcpy(previous_.data(), line, stride);
        flate_->Write(row_.data(), row_.size());
    }
}

void PdfWriter::EndImage() {
    // Measured before the closing keywords go out, so it covers the stream data alone.
    const uint64_t length = written_ - current_.streamData;
    Put("\nendstream\nendobj\n");
    BeginObject();
    Put(std::to_string(length) + "\nendobj\n");
}

void PdfWriter::EndPage() {
    // The encoder must finish first, since what it still puts out belongs to the stream and counts
    // towards its length.
    if (current_.jpeg) {
        jpeg_->Finish();
    } else {
        flate_->Finish();
        flate_.reset();
    }
    EndImage();

    const PageFormat& page = current_.format;
    const std::string width = Points(page.width, page.xDpi);
    const std::string height = Points(page.height, page.yDpi);
    const std::string drawing = "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n";
    const uint32_t contents = BeginObject();
    Put("<< /Length " + std::to_string(drawing.size()) + " >>\nstream\n" + drawing +
        "endstream\nendobj\n");
    const uint32_t pageObject = BeginObject();
    Put("<< /Type /Page /Parent " + Reference(kPagesObject) + " /MediaBox [0 0 " + width + " " +
        height + "] /Resources << /XObject << /Im0 " + Reference(current_.image) +
        " >> >> /Contents " + Reference(contents) + " >>\nendobj\n");
    if (std::fflush(out_) != 0)
        throw WriteError(SystemError(errno));
    // Listed only after the flush succeeded, so a page whose write failed is absent from the page
    // tree.
    pages_.push_back(pageObject);
    open_ = false;
}

void PdfWriter::Drop() {
    if (jpeg_)
        jpeg_->Abort();
    flate_.reset();
    open_ = false;
}

void PdfWriter::AbortPage() {
    if (!open_)
        return;
    Drop();
    // The flush comes first so that buffered bytes are in the file before it is cut; ftruncate
    // leaves the position alone, so the seek is needed to keep the next write from leaving a gap.
    if (seekable_ && std::fflush(out_) == 0 &&
        ftruncate(fileno(out_), base_ + static_cast<off_t>(current_.start)) == 0 &&
        fseeko(out_, base_ + static_cast<off_t>(current_.start), SEEK_SET) == 0) {
        // The page's objects are gone from the file, and so from the table.
        written_ = current_.start;
        offsets_.resize(current_.objects);
        // Example: the first page begins with 2 objects, makes profile 3 and image 4, and is
        // dropped. The table returns to 2 entries, and 3 > 2 clears the profile so that the next
        // page writes it again.
        if (profileObject_ > offsets_.size())
            profileObject_ = 0;
        return;
    }
    // Into a pipe what is written stays: the image ends where it stopped and no page shows it.
    EndImage();
}

void PdfWriter::Finish() {
    if (open_)
        AbortPage();
    // For a document without pages this is where the header and the two reserved slots come from;
    // the tree then has an empty /Kids and a count of 0.
    PutHeader();
    BeginObject(kCatalogObject);
    Put("<< /Type /Catalog /Pages " + Reference(kPagesObject) + " >>\nendobj\n");
    BeginObject(kPagesObject);
    std::string kids;
    for (uint32_t page : pages_)
        kids += (kids.empty() ? "" : " ") + Reference(page);
    Put("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) +
        " >>\nendobj\n");

    const uint64_t table = written_;
    std::string xref = "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n";
    xref += "0000000000 65535 f \n";
    // The format wants 20-byte entries: 10 digits, space, 5 digits, space, the letter n, space,
    // newline. Hence the space before the newline.
    for (uint64_t offset : offsets_) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010" PRIu64 " 00000 n \n", offset);
        xref += entry;
    }
    Put(xref);
    Put("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " +
        Reference(kCatalogObject) + " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n");
    if (std::fflush(out_) != 0 || std::ferror(out_))
        throw WriteError(SystemError(errno));
}

}  // namespace s120client
