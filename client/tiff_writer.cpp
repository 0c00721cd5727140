#include "tiff_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>

#include "sample_order.h"

namespace s120client {

namespace {

// libtiff reports through a process-wide handler. The message is kept per thread, and a thread
// makes one libtiff call at a time, so the last message is the one of the call that failed.
thread_local std::string lastTiffError;

void OnTiffError(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    lastTiffError = module ? std::string(module) + ": " + text : text;
}

void OnTiffWarning(const char*, const char*, va_list) {}

// Uncompressed bytes per strip of a grey or colour page.
constexpr size_t kStripBytes = size_t{1} << 20;

off_t FileSize(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? info.st_size : 0;
}

}  // namespace

TiffWriter::TiffWriter(std::FILE* out, bool seekable, std::vector<uint8_t> iccProfile)
    : out_(out), iccProfile_(std::move(iccProfile)) {
    TIFFSetErrorHandler(&OnTiffError);
    TIFFSetWarningHandler(&OnTiffWarning);
    if (!seekable) {
        spool_ = std::tmpfile();
        if (!spool_)
            throw WriteError("no temporary file for the TIFF: " + SystemError(errno));
    }
}

TiffWriter::~TiffWriter() {
    if (tiff_)
        TIFFCleanup(tiff_);
    if (fd_ >= 0)
        close(fd_);
    if (spool_)
        std::fclose(spool_);
}

void TiffWriter::Fail(const char* what) {
    std::string message = what;
    if (!lastTiffError.empty())
        message += ": " + lastTiffError;
    lastTiffError.clear();
    throw WriteError(message);
}

void TiffWriter::Open() {
    if (std::fflush(out_) != 0)
        throw WriteError(SystemError(errno));
    fd_ = dup(fileno(spool_ ? spool_ : out_));
    if (fd_ < 0)
        throw WriteError(SystemError(errno));
    completeSize_ = FileSize(fd_);
    tiff_ = TIFFFdOpen(fd_, "output", "w");
    if (!tiff_)
        Fail("libtiff could not open the file");
}

void TiffWriter::BeginPage(const PageFormat& page) {
    if (!tiff_)
        Open();
    page_ = page;
    rowNumber_ = 0;
    TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(page.channels));
    TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(page.bitsPerSample));
    TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, static_cast<float>(page.xDpi));
    TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, static_cast<float>(page.yDpi));
    TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (!iccProfile_.empty()) {
        TIFFSetField(tiff_, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(iccProfile_.size()),
                     iccProfile_.data());
    }
    TIFFSetField(tiff_, TIFFTAG_SOFTWARE, "s120-scan");
    TIFFSetField(tiff_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tiff_, TIFFTAG_PAGENUMBER, pages_, static_cast<uint16_t>(0));
    if (page.bitsPerSample == 1) {
        // The driver's 1 is dark, which is what min-is-white means for one-bit data.
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tiff_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    } else {
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC,
                     page.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    const size_t stride = page.BytesPerLine();
    rowsPerStrip_ = page.bitsPerSample == 1
                        ? TIFFDefaultStripSize(tiff_, 0)
                        : static_cast<uint32_t>(std::max<size_t>(1, kStripBytes / stride));
    TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_);
    stripRows_ = 0;
    strip_ = 0;
}

void TiffWriter::AddToStrip(const uint8_t* line) {
    if (!encoder_) {
        stripData_.clear();
        encoder_ =
            MakeZlibStreamEncoder(ZlibMethod::Literals, [this](const uint8_t* data, size_t bytes) {
                stripData_.insert(stripData_.end(), data, data + bytes);
            });
    }
    const size_t stride = page_.BytesPerLine();
    const size_t channels = page_.channels;
    // The horizontal predictor: every sample less the one of its channel to its left.
    if (page_.bitsPerSample == 16) {
        // libtiff takes samples in the host's order and records that order in the file.
        const size_t samples = stride / 2;
        LittleEndianToHost16(line, row_.data(), samples);
        for (size_t i = samples; i-- > channels;)
            row_[i] = static_cast<uint16_t>(row_[i] - row_[i - channels]);
    } else {
        auto* bytes = reinterpret_cast<uint8_t*>(row_.data());
        for (size_t i = 0; i < std::min(channels, stride); ++i)
            bytes[i] = line[i];
        for (size_t i = channels; i < stride; ++i)
            bytes[i] = static_cast<uint8_t>(line[i] - line[i - channels]);
    }
    encoder_->Write(reinterpret_cast<const uint8_t*>(row_.data()), stride);
    if (++stripRows_ == rowsPerStrip_)
        PutStrip();
}

void TiffWriter::PutStrip() {
    encoder_->Finish();
    encoder_.reset();
    if (TIFFWriteRawStrip(tiff_, strip_, stripData_.data(),
                          static_cast<tmsize_t>(stripData_.size())) < 0)
        Fail("cannot write the TIFF");
    ++strip_;
    stripRows_ = 0;
}

void TiffWriter::WriteLines(const uint8_t* data, uint32_t lines) {
    const size_t stride = page_.BytesPerLine();
    // libtiff's encoders work in the row they are given, and the predictor needs a row of its
    // own, so each row is copied first: the caller's lines stay as they were.
    row_.resize((stride + 1) / 2);
    for (uint32_t i = 0; i < lines; ++i, ++rowNumber_) {
        const uint8_t* line = data + i * stride;
        if (page_.bitsPerSample != 1) {
            AddToStrip(line);
            continue;
        }
        std::memcpy(row_.data(), line, stride);
        if (TIFFWriteScanline(tiff_, row_.data(), rowNumber_, 0) < 0)
            Fail("cannot write the TIFF");
    }
}

void TiffWriter::EndPage() {
    if (stripRows_ > 0)
        PutStrip();
    if (!TIFFWriteDirectory(tiff_))
        Fail("cannot write the TIFF page");
    ++pages_;
    completeSize_ = FileSize(fd_);
}

void TiffWriter::AbortPage() {
    // Nothing links to the page's data until its directory is written: dropping libtiff's state
    // without flushing and cutting the file back leaves the pages completed before.
    if (!tiff_)
        return;
    TIFFCleanup(tiff_);
    tiff_ = nullptr;
    encoder_.reset();
    stripRows_ = 0;
    if (ftruncate(fd_, completeSize_) != 0)
        throw WriteError(SystemError(errno));
    close(fd_);
    fd_ = -1;
}

void TiffWriter::Finish() {
    if (tiff_) {
        TIFFClose(tiff_);  // also closes fd_
        tiff_ = nullptr;
        fd_ = -1;
    }
    if (!spool_)
        return;
    std::rewind(spool_);
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, spool_)) > 0) {
        if (std::fwrite(buffer, 1, got, out_) != got)
            throw WriteError(SystemError(errno));
    }
    if (std::fflush(out_) != 0)
        throw WriteError(SystemError(errno));
}

}  // namespace s120client
