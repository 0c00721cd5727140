/*
 * Decodes PNM, PNG, TIFF, JPEG and PDF files into pages of one common layout, so that pixels from
 * different formats can be compared byte for byte. Each reader lets its library undo the
 * compression, then evens out what still differs: byte order of 16-bit samples, which bit value is
 * dark, and stray padding bits. Size, channels and depth are filled in before the pixels, because
 * the line helpers work from them. Resolution stays 0 where the file gives none in a unit the
 * reader handles.
 */
#include "image_readers.h"

#include <netpbm/pam.h>
#include <png.h>
#include <tiffio.h>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace s120::tooltest {

namespace {

// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Open(const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw std::runtime_error("cannot open " + path);
    return file;
}

// Ten one-bit pixels take 2 bytes; ten 16-bit RGB pixels take 10 * 3 * 2 = 60. The one-bit case
// ignores the channel count.
size_t LineBytes(const DecodedPage& page) {
    if (page.bits == 1)
        return (page.width + 7) / 8;
    return static_cast<size_t>(page.width) * page.channels * (page.bits / 8);
}

// Works on the value, not its memory, so the result is low byte first on any host: 0x1234 becomes
// 34 12.
void PutSample(std::vector<uint8_t>& data, unsigned value, int bits) {
    data.push_back(static_cast<uint8_t>(value & 0xFF));
    if (bits == 16)
        data.push_back(static_cast<uint8_t>(value >> 8));
}

// Appends a packed one-bit line from per-pixel "dark" flags.
void PutBits(std::vector<uint8_t>& data, const std::vector<bool>& dark) {
    // Ten flags with the first and the tenth dark give 0x80 0x40; positions past the last flag
    // stay 0.
    for (size_t x = 0; x < dark.size(); x += 8) {
        uint8_t byte = 0;
        for (size_t b = 0; b < 8 && x + b < dark.size(); ++b)
            byte |= dark[x + b] ? static_cast<uint8_t>(0x80 >> b) : 0;
        data.push_back(byte);
    }
}

// Bits past the last pixel of a one-bit line carry nothing; they are compared as 0.
void ClearPadding(const DecodedPage& page, uint8_t* line) {
    // For width 10, 0xFF00 >> 2 cut to a byte is 0xC0, which keeps the top two bits of byte 1. A
    // width divisible by 8 is skipped: it has no padding, and the index would point past the line.
    if (page.bits == 1 && page.width % 8 != 0)
        line[page.width / 8] &= static_cast<uint8_t>(0xFF00 >> (page.width % 8));
}

// Turns big-endian 16-bit samples into little-endian ones in place.
void SwapPairs(uint8_t* data, size_t bytes) {
    for (size_t i = 0; i + 1 < bytes; i += 2)
        std::swap(data[i], data[i + 1]);
}

}  // namespace

DecodedPage ReadPnm(const std::string& path) {
    static bool started = false;
    // The library's setup has to precede its other calls and is done once for the whole process.
    if (!started) {
        pm_init("s120_tool_tests", 0);
        started = true;
    }
    File file = Open(path);
    pam image{};
    pnm_readpaminit(file.get(), &image, PAM_STRUCT_SIZE(tuple_type));
    DecodedPage page;
    page.width = static_cast<uint32_t>(image.width);
    page.height = static_cast<uint32_t>(image.height);
    page.channels = image.depth;
    // The depth follows from the largest sample value: 1, 255, or anything else as 16 bits.
    // Samples are not rescaled, so a file with a maximum of 4095 keeps its own values.
    page.bits = image.maxval == 1 ? 1 : image.maxval == 255 ? 8 : 16;
    tuple* row = pnm_allocpamrow(&image);
    for (int y = 0; y < image.height; ++y) {
        pnm_readpamrow(&image, row);
        // Netpbm hands out black as 0 here, the reverse of the page layout, so the flags are built
        // by comparison and not copied.
        if (page.bits == 1) {
            std::vector<bool> dark(page.width);
            for (int x = 0; x < image.width; ++x)
                dark[x] = row[x][0] == PAM_PBM_BLACK;
            PutBits(page.data, dark);
            continue;
        }
        for (int x = 0; x < image.width; ++x) {
            for (unsigned c = 0; c < image.depth; ++c)
                PutSample(page.data, static_cast<unsigned>(row[x][c]), page.bits);
        }
    }
    pnm_freepamrow(row);
    return page;
}

DecodedPage ReadPng(const std::string& path) {
    File file = Open(path);
    // With no handlers given, libpng reports an error by jumping to the setjmp point below, where
    // both structs are freed before the throw.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    DecodedPage page;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("libpng cannot read " + path);
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    page.width = png_get_image_width(png, info);
    page.height = png_get_image_height(png, info);
    page.bits = png_get_bit_depth(png, info);
    page.channels = png_get_channels(png, info);
    png_uint_32 xPpm = 0, yPpm = 0;
    int unit = 0;
    // The chunk counts pixels per metre in whole numbers, so 300 dpi is stored as 11811 and comes
    // back as 299.9994. Compare with a tolerance.
    if (png_get_pHYs(png, info, &xPpm, &yPpm, &unit) && unit == PNG_RESOLUTION_METER) {
        page.xDpi = xPpm * 0.0254;
        page.yDpi = yPpm * 0.0254;
    }
    png_charp profileName = nullptr;
    int profileCompression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileBytes = 0;
    if (png_get_iCCP(png, info, &profileName, &profileCompression, &profile, &profileBytes))
        page.iccProfile = profileBytes;
    const size_t bytes = png_get_rowbytes(png, info);
    std::vector<uint8_t> row(bytes);
    for (uint32_t y = 0; y < page.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        // PNG stores 16-bit samples high byte first.
        if (page.bits == 16)
            SwapPairs(row.data(), bytes);
        if (page.bits == 1) {
            for (uint8_t& byte : row)
                byte = static_cast<uint8_t>(~byte);  // PNG's 0 is black
            // Has to follow the inversion, which turns zero padding bits into ones.
            ClearPadding(page, row.data());
        }
        page.data.insert(page.data.end(), row.begin(), row.begin() + LineBytes(page));
    }
    // Reads on to the end of the file's chunks, so damage after the pixels is also reported.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return page;
}

std::vector<DecodedPage> ReadTiff(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        throw std::runtime_error("libtiff cannot open " + path);
    std::vector<DecodedPage> pages;
    // TIFFOpen has already loaded the first directory, so the body runs once before
    // TIFFReadDirectory moves to the next page.
    do {
        DecodedPage page;
        // TIFFGetField writes through untyped variable arguments, so these locals must have
        // exactly the types libtiff expects; the page's int and double fields cannot be passed
        // directly.
        uint16_t spp = 1, bps = 1, photometric = 0, compression = 0, resUnit = RESUNIT_INCH;
        float xres = 0, yres = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &resUnit);
        uint32_t profileBytes = 0;
        void* profile = nullptr;
        // The profile's memory belongs to libtiff; only its length is kept.
        if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileBytes, &profile))
            page.iccProfile = profileBytes;
        page.channels = spp;
        page.bits = bps;
        // A resolution per centimetre is not converted and shows as 0.
        page.xDpi = resUnit == RESUNIT_INCH ? xres : 0;
        page.yDpi = resUnit == RESUNIT_INCH ? yres : 0;
        const TIFFCodec* codec = TIFFFindCODEC(compression);
        page.compression = codec ? codec->name : "unknown";
        const size_t bytes = static_cast<size_t>(TIFFScanlineSize(tiff));
        std::vector<uint8_t> row(bytes);
        for (uint32_t y = 0; y < page.height; ++y) {
            if (TIFFReadScanline(tiff, row.data(), y, 0) < 0)
                throw std::runtime_error("libtiff cannot read a line of " + path);
            if (bps == 16) {
                // Host order; the stream's order is little-endian.
                std::vector<uint8_t> little;
                const auto* samples = reinterpret_cast<const uint16_t*>(row.data());
                for (size_t i = 0; i < bytes / 2; ++i)
                    PutSample(little, samples[i], 16);
                // The length is unchanged for whole samples, so the buffer still fits the next
                // scanline.
                row = little;
            }
            // In this photometric 0 is black, so the bits are inverted; with min-is-white, 1 is
            // dark already.
            if (bps == 1 && photometric == PHOTOMETRIC_MINISBLACK) {
                for (uint8_t& byte : row)
                    byte = static_cast<uint8_t>(~byte);
            }
            if (bps == 1)
                ClearPadding(page, row.data());
            page.data.insert(page.data.end(), row.begin(), row.begin() + LineBytes(page));
        }
        pages.push_back(page);
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}

namespace {

// The base must stay the first member: libjpeg keeps a pointer to it, which OnJpegError casts back
// to the whole struct to find the jump buffer.
struct JpegError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. An error handler must not
// return, hence the jump.
void OnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

}  // namespace

DecodedPage ReadJpeg(const std::string& path) {
    File file = Open(path);
    jpeg_decompress_struct jpeg{};
    JpegError error{};
    jpeg.err = jpeg_std_error(&error.base);
    error.base.error_exit = &OnJpegError;
    // Set before jpeg_create_decompress, as that call can already report an error.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&jpeg);
        throw std::runtime_error("libjpeg cannot read " + path);
    }
    jpeg_create_decompress(&jpeg);
    jpeg_stdio_src(&jpeg, file.get());
    // Must precede jpeg_read_header, which otherwise drops these markers and leaves
    // jpeg_read_icc_profile nothing to join.
    jpeg_save_markers(&jpeg, JPEG_APP0 + 2, 0xFFFF);  // where an ICC profile is
    jpeg_read_header(&jpeg, TRUE);
    JOCTET* profile = nullptr;
    unsigned int profileBytes = 0;
    // The library allocates the joined profile with malloc and leaves it to the caller; only its
    // length is used, and that stays 0 without a profile.
    if (jpeg_read_icc_profile(&jpeg, &profile, &profileBytes))
        std::free(profile);
    jpeg_start_decompress(&jpeg);
    DecodedPage page;
    page.width = jpeg.output_width;
    page.height = jpeg.output_height;
    page.channels = jpeg.output_components;
    page.bits = 8;
    page.iccProfile = profileBytes;
    // Unit 1 is dots per inch; other units leave the resolution at 0.
    if (jpeg.density_unit == 1) {
        page.xDpi = jpeg.X_density;
        page.yDpi = jpeg.Y_density;
    }
    std::vector<uint8_t> row(static_cast<size_t>(page.width) * page.channels);
    // jpeg_read_scanlines advances output_scanline, which is what ends this loop.
    while (jpeg.output_scanline < jpeg.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&jpeg, rows, 1);
        page.data.insert(page.data.end(), row.begin(), row.end());
    }
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    return page;
}

// Expects each page to carry its own /MediaBox and resources, with the page's picture as /Im0.
// Warnings are checked after the loop because qpdf can find faults as late as when it decodes a
// stream.
std::vector<DecodedPage> ReadPdf(const std::string& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<DecodedPage> pages;
    for (QPDFPageObjectHelper& helper : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle pageObject = helper.getObjectHandle();
        QPDFObjectHandle box = pageObject.getKey("/MediaBox");
        // The third and fourth entries are the upper right corner, which equals the size only for
        // a box starting at 0 0.
        const double boxWidth = box.getArrayItem(2).getNumericValue();
        const double boxHeight = box.getArrayItem(3).getNumericValue();
        QPDFObjectHandle image = pageObject.getKey("/Resources").getKey("/XObject").getKey("/Im0");
        QPDFObjectHandle dict = image.getDict();
        DecodedPage page;
        page.width = static_cast<uint32_t>(dict.getKey("/Width").getIntValue());
        page.height = static_cast<uint32_t>(dict.getKey("/Height").getIntValue());
        page.bits = static_cast<int>(dict.getKey("/BitsPerComponent").getIntValue());
        QPDFObjectHandle space = dict.getKey("/ColorSpace");
        // The profile size is that of the stored stream, so a compressed profile counts with its
        // compressed length.
        if (space.isArray()) {
            // [/ICCBased profile]: the profile's /N is the number of channels.
            page.iccProfile = space.getArrayItem(1).getRawStreamData()->getSize();
            page.channels =
                static_cast<int>(space.getArrayItem(1).getDict().getKey("/N").getIntValue());
        } else {
            page.channels = space.getName() == "/DeviceRGB" ? 3 : 1;
        }
        // Box units are 1/72 inch: 850 pixels across 612 units give 850 * 72 / 612 = 100 dpi.
        page.xDpi = page.width * 72.0 / boxWidth;
        page.yDpi = page.height * 72.0 / boxHeight;
        // The name keeps its slash, as in /FlateDecode; a missing filter or an array of filters
        // gives an empty string.
        page.compression = dict.getKey("/Filter").isName() ? dict.getKey("/Filter").getName() : "";
        // qpdf_dl_all: JPEG pages are decoded too.
        std::shared_ptr<Buffer> data = image.getStreamData(qpdf_dl_all);
        page.data.assign(data->getBuffer(), data->getBuffer() + data->getSize());
        // PDF samples of 16 bits are high byte first.
        if (page.bits == 16)
            SwapPairs(page.data.data(), page.data.size());
        if (page.bits == 1) {
            // Without /Decode [1 0] a 1 would be white.
            QPDFObjectHandle decode = dict.getKey("/Decode");
            const bool oneIsDark =
                decode.isArray() && decode.getArrayItem(0).getNumericValue() == 1;
            if (!oneIsDark) {
                for (uint8_t& byte : page.data)
                    byte = static_cast<uint8_t>(~byte);
            }
            // All lines arrive in one buffer, each starting on a byte boundary, so the padding is
            // cleared line by line.
            const size_t stride = LineBytes(page);
            for (size_t offset = 0; offset + stride <= page.data.size(); offset += stride)
                ClearPadding(page, page.data.data() + offset);
        }
        pages.push_back(page);
    }
    // qpdf mends a damaged file as it reads it; any mending is a fault of the writer.
    if (pdf.anyWarnings())
        throw std::runtime_error(path + ": qpdf found faults in the file");
    return pages;
}

}  // namespace s120::tooltest
