/*
 * Writes a PNG chunk by chunk: BeginPage puts out the signature and the descriptive chunks and
 * creates the encoder, WriteLines filters each line and feeds it in, and EndPage drains the
 * encoder and ends the file. Compressed bytes return through the encoder's callback into
 * imageData_, which leaves as an IDAT chunk whenever it reaches kChunkData. One object writes one
 * page, and the calls must come in that order, since encoder_ is set up by BeginPage and released
 * by EndPage.
 */
#include "png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "sample_order.h"

namespace s120client {

namespace {

// Compressed bytes per IDAT chunk.
constexpr size_t kChunkData = 256 * 1024;
constexpr uint8_t kFilterNone = 0;
constexpr uint8_t kFilterUp = 2;

uint32_t DotsPerMetre(uint16_t dpi) {
    // An inch is 0.0254 m: 300 dpi gives 11811.02, rounded to 11811.
    return static_cast<uint32_t>(std::lround(dpi / 0.0254));
}

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    // Most significant byte first: 300 goes out as 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

PngWriter::PngWriter(std::FILE* out, std::vector<uint8_t> iccProfile)
    : out_(out), iccProfile_(std::move(iccProfile)) {}

void PngWriter::PutChunk(const char type[4], const uint8_t* data, size_t bytes) {
    std::vector<uint8_t> head;
    PutBigEndian32(head, static_cast<uint32_t>(bytes));
    head.insert(head.end(), type, type + 4);
    // The checksum covers the type and the data but not the length, hence the skipped four bytes.
    uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
    if (bytes != 0)  // libdeflate takes a null buffer for a request of the initial value
        crc = libdeflate_crc32(crc, data, bytes);
    std::vector<uint8_t> tail;
    PutBigEndian32(tail, crc);
    if (std::fwrite(head.data(), 1, head.size(), out_) != head.size() ||
        (bytes != 0 && std::fwrite(data, 1, bytes, out_) != bytes) ||
        std::fwrite(tail.data(), 1, tail.size(), out_) != tail.size())
        throw WriteError(SystemError(errno));
}

void PngWriter::PutImageData() {
    PutChunk("IDAT", imageData_.data(), imageData_.size());
    // Emptied for the callback, which needs room below kChunkData to make progress.
    imageData_.clear();
}

void PngWriter::BeginPage(const PageFormat& page) {
    if (begun_)
        throw WriteError("a PNG file holds one page");
    // Never reset, so a second page is refused even after the first has ended.
    begun_ = true;
    page_ = page;
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::fwrite(kSignature, 1, sizeof kSignature, out_) != sizeof kSignature)
        throw WriteError(SystemError(errno));

    std::vector<uint8_t> header;
    PutBigEndian32(header, page.width);
    PutBigEndian32(header, page.height);
    header.push_back(page.bitsPerSample);
    header.push_back(page.channels == 3 ? 2 : 0);  // colour type: RGB or grey
    header.insert(header.end(), {0, 0, 0});        // deflate, adaptive filters, no interlace
    PutChunk("IHDR", header.data(), header.size());

    std::vector<uint8_t> physical;
    PutBigEndian32(physical, DotsPerMetre(page.xDpi));
    PutBigEndian32(physical, DotsPerMetre(page.yDpi));
    physical.push_back(1);  // the unit is the metre
    PutChunk("pHYs", physical.data(), physical.size());

    if (!iccProfile_.empty()) {
        static const char kName[] = "ICC profile";
        std::vector<uint8_t> profile(kName, kName + sizeof kName);  // with its terminating zero
        profile.push_back(0);                                       // deflate
        // The buffer is sized for zlib's worst case behind the 13 bytes of name and method, then
        // cut to what compress2 reports in packed.
        uLongf packed = compressBound(static_cast<uLong>(iccProfile_.size()));
        const size_t start = profile.size();
        profile.resize(start + packed);
        if (compress2(profile.data() + start, &packed, iccProfile_.data(),
                      static_cast<uLong>(iccProfile_.size()), Z_BEST_COMPRESSION) != Z_OK)
            throw WriteError("zlib could not compress the ICC profile");
        profile.resize(start + packed);
        PutChunk("iCCP", profile.data(), profile.size());
    }

    const size_t stride = page.BytesPerLine();
    row_.assign(stride + 1, 0);
    line_.assign(stride, 0);
    previous_.assign(stride, 0);  // the line above the first is zeros
    imageData_.clear();
    imageData_.reserve(kChunkData);
    encoder_ = MakeZlibStreamEncoder(
        page.bitsPerSample == 1 ? ZlibMethod::Matches : ZlibMethod::Literals,
        [this](const uint8_t* data, size_t bytes) {
            // With 200 KiB pending and 100 KiB arriving, 56 KiB complete a chunk and 44 KiB start
            // the next.
            while (bytes > 0) {
                const size_t take = std::min(bytes, kChunkData - imageData_.size());
                imageData_.insert(imageData_.end(), data, data + take);
                data += take;
                bytes -= take;
                if (imageData_.size() == kChunkData)
                    PutImageData();
            }
        });
}

void PngWriter::WriteLines(const uint8_t* data, uint32_t lines) {
    const size_t stride = page_.BytesPerLine();
    uint8_t* filtered = row_.data() + 1;
    for (uint32_t i = 0; i < lines; ++i) {
        const uint8_t* line = data + i * stride;
        if (page_.bitsPerSample == 1) {
            // The driver's one-bit pixels are 1 for dark; PNG's 0 is black.
            row_[0] = kFilterNone;
            // Padding bits are inverted with the rest; readers ignore them. 0xC0, two dark pixels,
            // becomes 0x3F.
            for (size_t x = 0; x < stride; ++x)
                filtered[x] = static_cast<uint8_t>(~line[x]);
        } else {
            // PNG's samples are big-endian.
            if (page_.bitsPerSample == 16) {
                LittleToBigEndian16(line, line_.data(), stride);
                line = line_.data();
            }
            row_[0] = kFilterUp;
            const uint8_t* above = previous_.data();
            // Byte differences wrap modulo 256: a 3 below a 5 is stored as 254. previous_ carries
            // over between calls, so lines may arrive in blocks of any size.
            for (size_t x = 0; x < stride; ++x)
                filtered[x] = static_cast<uint8_t>(line[x] - above[x]);
            std::memcpy(previous_.data(), line, stride);
        }
        encoder_->Write(row_.data(), row_.size());
    }
}

void PngWriter::EndPage() {
    // Finish may still hand bytes to the callback, so the remainder is written afterwards; when
    // the last chunk was filled exactly, nothing is left and no empty IDAT goes out.
    encoder_->Finish();
    encoder_.reset();
    if (!imageData_.empty())
        PutImageData();
    PutChunk("IEND", nullptr, 0);
    if (std::fflush(out_) != 0)
        throw WriteError(SystemError(errno));
}

}  // namespace s120client
