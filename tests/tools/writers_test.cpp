// Every writer, fed with synthetic lines as the driver delivers them (in uneven pieces), and the
// file read back with the format's library: the samples, the geometry, the resolution and, for
// TIFF and PDF, the pages and the compression.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "icc_test_profile.h"
#include "image_readers.h"
#include "image_writer.h"
#include "tool_runner.h"

namespace s120::tooltest {
namespace {

using s120client::ImageFormat;
using s120client::MakeImageWriter;
using s120client::PageFormat;

// A test card: every sample differs from its neighbours across, down and between channels, so
// swapped bytes, lost lines, mirrored lines or mixed channels all show.
std::vector<uint8_t> TestCard(const PageFormat& page, int seed = 0) {
    std::vector<uint8_t> data;
    for (uint32_t y = 0; y < page.height; ++y) {
        if (page.bitsPerSample == 1) {
            for (uint32_t x = 0; x < page.width; x += 8) {
                uint8_t byte = 0;
                for (uint32_t b = 0; b < 8; ++b) {
                    const uint32_t px = x + b;
                    const bool dark = px < page.width && ((px / 3 + y / 2 + seed) % 3 == 0);
                    byte |= dark ? static_cast<uint8_t>(0x80 >> b) : 0;
                }
                data.push_back(byte);
            }
            continue;
        }
        for (uint32_t x = 0; x < page.width; ++x) {
            for (int c = 0; c < page.channels; ++c) {
                if (page.bitsPerSample == 8) {
                    data.push_back(static_cast<uint8_t>(x * 7 + y * 13 + c * 85 + seed));
                } else {
                    const uint16_t v = static_cast<uint16_t>(x * 263 + y * 4099 + c * 21841 + seed);
                    data.push_back(static_cast<uint8_t>(v & 0xFF));
                    data.push_back(static_cast<uint8_t>(v >> 8));
                }
            }
        }
    }
    return data;
}

// A smooth picture for the lossy format: JPEG keeps gradients nearly exact.
std::vector<uint8_t> Gradient(const PageFormat& page) {
    std::vector<uint8_t> data;
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x)
            for (int c = 0; c < page.channels; ++c)
                data.push_back(
                    static_cast<uint8_t>(x * 160 / page.width + y * 60 / page.height + c * 30));
    return data;
}

// Feeds the page in pieces of 1, 2, 5, ... lines, as ReadScan hands them out.
void Feed(s120client::ImageWriter& writer, const PageFormat& page,
          const std::vector<uint8_t>& data) {
    writer.BeginPage(page);
    uint32_t done = 0, piece = 1;
    while (done < page.height) {
        const uint32_t lines = std::min(piece, page.height - done);
        writer.WriteLines(data.data() + done * page.BytesPerLine(), lines);
        done += lines;
        piece = piece * 2 + 1;
    }
    writer.EndPage();
}

struct FileHandle {
    explicit FileHandle(const std::string& path) : file(std::fopen(path.c_str(), "w+b")) {}
    ~FileHandle() {
        if (file)
            std::fclose(file);
    }
    std::FILE* file;
};

void WritePages(ImageFormat format, const std::string& path, const std::vector<PageFormat>& pages,
                const std::vector<std::vector<uint8_t>>& data) {
    FileHandle out(path);
    ASSERT_NE(out.file, nullptr);
    auto writer = MakeImageWriter(format, out.file, true);
    for (size_t i = 0; i < pages.size(); ++i)
        Feed(*writer, pages[i], data[i]);
    writer->Finish();
}

DecodedPage ReadSingle(ImageFormat format, const std::string& path) {
    switch (format) {
        case ImageFormat::Pnm:
            return ReadPnm(path);
        case ImageFormat::Png:
            return ReadPng(path);
        case ImageFormat::Jpeg:
            return ReadJpeg(path);
        case ImageFormat::Tiff: {
            auto pages = ReadTiff(path);
            EXPECT_EQ(pages.size(), 1u);
            return pages.at(0);
        }
        case ImageFormat::Pdf: {
            auto pages = ReadPdf(path);
            EXPECT_EQ(pages.size(), 1u);
            return pages.at(0);
        }
    }
    return {};
}

struct LosslessCase {
    ImageFormat format;
    uint8_t channels;
    uint8_t bits;
};

std::string Name(const LosslessCase& c) {
    return std::string(s120client::FormatName(c.format)) + (c.channels == 3 ? "_rgb" : "_grey") +
           std::to_string(c.bits);
}

class LosslessWriter : public ::testing::TestWithParam<LosslessCase> {};

// Every lossless format and every layout the tool can scan: the samples come back exactly.
// Widths that are not a multiple of 8 check the padding of one-bit lines.
TEST_P(LosslessWriter, ReadsBackTheSamplesGeometryAndResolution) {
    const LosslessCase c = GetParam();
    TempDir dir;
    const std::string path = dir.File("page");
    PageFormat page;
    page.width = c.bits == 1 ? 203 : 77;
    page.height = 41;
    page.channels = c.channels;
    page.bitsPerSample = c.bits;
    page.xDpi = 150;
    page.yDpi = 150;
    const std::vector<uint8_t> data = TestCard(page);
    WritePages(c.format, path, {page}, {data});
    EXPECT_TRUE(data == TestCard(page)) << "the writer changed the lines it was given";

    const DecodedPage back = ReadSingle(c.format, path);
    EXPECT_EQ(back.width, page.width);
    EXPECT_EQ(back.height, page.height);
    EXPECT_EQ(back.channels, page.channels);
    EXPECT_EQ(back.bits, page.bitsPerSample);
    if (c.format != ImageFormat::Pnm) {  // PNM has no resolution
        EXPECT_NEAR(back.xDpi, 150, 0.05);
        EXPECT_NEAR(back.yDpi, 150, 0.05);
    }
    ASSERT_EQ(back.data.size(), data.size());
    size_t first = 0;
    while (first < data.size() && back.data[first] == data[first])
        ++first;
    EXPECT_EQ(first, data.size()) << "samples differ from byte " << first;
    if (c.format == ImageFormat::Tiff) {
        EXPECT_EQ(back.compression, c.bits == 1 ? "CCITT Group 4" : "AdobeDeflate");
    }
    if (c.format == ImageFormat::Pdf) {
        EXPECT_EQ(back.compression, "/FlateDecode");
    }
}

std::vector<LosslessCase> LosslessCases() {
    std::vector<LosslessCase> cases;
    for (ImageFormat format :
         {ImageFormat::Pnm, ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Pdf}) {
        cases.push_back({format, 1, 1});
        for (uint8_t bits : {uint8_t{8}, uint8_t{16}}) {
            cases.push_back({format, 1, bits});
            cases.push_back({format, 3, bits});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, LosslessWriter, ::testing::ValuesIn(LosslessCases()),
                         [](const auto& info) { return Name(info.param); });

// Pages of several mebibytes: a TIFF page of several strips, PNG image data of several
// chunks and every stream of several deflate blocks come back whole and in order.
TEST(LosslessWriters, LargePagesComeBackWhole) {
    TempDir dir;
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Pdf}) {
        for (uint8_t bits : {uint8_t{8}, uint8_t{16}}) {
            SCOPED_TRACE(std::string(s120client::FormatName(format)) + " " + std::to_string(bits) +
                         "-bit");
            PageFormat page;
            page.width = 1501;
            page.height = 397;
            page.channels = 3;
            page.bitsPerSample = bits;
            const std::vector<uint8_t> data = TestCard(page, 5);
            const std::string path = dir.File("large");
            WritePages(format, path, {page}, {data});
            const DecodedPage back = ReadSingle(format, path);
            ASSERT_EQ(back.height, page.height);
            EXPECT_TRUE(back.data == data);
        }
    }
}

// JPEG is lossy: a smooth picture comes back close, grey and colour, with its resolution; a
// one-bit page becomes black and white grey.
TEST(JpegWriter, ReadsBackCloseToTheLinesWithTheResolution) {
    for (uint8_t channels : {uint8_t{1}, uint8_t{3}}) {
        TempDir dir;
        PageFormat page{96, 64, channels, 8, 200, 200};
        const std::vector<uint8_t> data = Gradient(page);
        WritePages(ImageFormat::Jpeg, dir.File("p.jpg"), {page}, {data});
        const DecodedPage back = ReadJpeg(dir.File("p.jpg"));
        EXPECT_EQ(back.width, 96u);
        EXPECT_EQ(back.height, 64u);
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.xDpi, 200);
        ASSERT_EQ(back.data.size(), data.size());
        double error = 0;
        for (size_t i = 0; i < data.size(); ++i)
            error += std::abs(int(back.data[i]) - int(data[i]));
        EXPECT_LT(error / data.size(), 3.0) << "channels " << int(channels);
    }
    TempDir dir;
    PageFormat page{64, 16, 1, 1, 300, 300};
    std::vector<uint8_t> data(page.BytesPerLine() * page.height, 0x00);
    for (size_t i = 0; i < page.BytesPerLine() * 8; ++i)
        data[i] = 0xFF;  // the top half dark
    WritePages(ImageFormat::Jpeg, dir.File("b.jpg"), {page}, {data});
    const DecodedPage back = ReadJpeg(dir.File("b.jpg"));
    ASSERT_EQ(back.data.size(), 64u * 16);
    EXPECT_LT(back.data[64 * 2 + 10], 40);    // dark
    EXPECT_GT(back.data[64 * 13 + 10], 215);  // white
}

TEST(JpegWriter, RefusesSixteenBitSamples) {
    TempDir dir;
    FileHandle out(dir.File("p.jpg"));
    auto writer = MakeImageWriter(ImageFormat::Jpeg, out.file, true);
    EXPECT_THROW(writer->BeginPage(PageFormat{8, 8, 3, 16, 300, 300}), s120client::WriteError);
}

// Pages of a batch in one file, of different sizes and layouts; an interrupted last page is
// dropped and the completed ones stay readable.
TEST(MultiPageWriters, KeepEveryPageAndDropAnAbortedOne) {
    const std::vector<PageFormat> pages = {
        {120, 30, 3, 8, 300, 300}, {64, 50, 1, 1, 600, 600}, {33, 20, 1, 16, 75, 75}};
    for (ImageFormat format : {ImageFormat::Tiff, ImageFormat::Pdf}) {
        SCOPED_TRACE(std::string(s120client::FormatName(format)));
        TempDir dir;
        const std::string path = dir.File("batch");
        std::vector<std::vector<uint8_t>> data;
        {
            FileHandle out(path);
            auto writer = MakeImageWriter(format, out.file, true);
            for (size_t i = 0; i < pages.size(); ++i) {
                data.push_back(TestCard(pages[i], static_cast<int>(i)));
                Feed(*writer, pages[i], data.back());
            }
            // A fourth page, cut off after a few lines.
            PageFormat cut{200, 100, 3, 8, 300, 300};
            std::vector<uint8_t> partial = TestCard(cut);
            writer->BeginPage(cut);
            writer->WriteLines(partial.data(), 10);
            writer->AbortPage();
            writer->Finish();
        }
        const std::vector<DecodedPage> back =
            format == ImageFormat::Tiff ? ReadTiff(path) : ReadPdf(path);
        ASSERT_EQ(back.size(), pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(back[i].width, pages[i].width) << "page " << i;
            EXPECT_EQ(back[i].height, pages[i].height) << "page " << i;
            EXPECT_NEAR(back[i].xDpi, pages[i].xDpi, 0.05) << "page " << i;
            EXPECT_TRUE(back[i].data == data[i]) << "page " << i;
        }
    }
}

// Into a pipe (the standard output of "s120-scan --format tiff | ..."): libtiff cannot seek
// there, so the file is built aside and copied; it must arrive whole.
TEST(TiffWriter, WritesIntoAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got;
        while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<size_t>(got));
        close(fds[0]);
    });
    PageFormat page{50, 40, 1, 8, 300, 300};
    const std::vector<uint8_t> data = TestCard(page);
    {
        std::FILE* out = fdopen(fds[1], "wb");
        auto writer = MakeImageWriter(ImageFormat::Tiff, out, false);
        Feed(*writer, page, data);
        writer->Finish();
        std::fclose(out);
    }
    reader.join();
    TempDir dir;
    const std::string path = dir.File("piped.tif");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(received.data(), 1, received.size(), file);
    std::fclose(file);
    const std::vector<DecodedPage> back = ReadTiff(path);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].data.size(), data.size());
    size_t first = 0;
    while (first < data.size() && back[0].data[first] == data[first])
        ++first;
    EXPECT_EQ(first, data.size()) << "samples differ from byte " << first;
}

// A full disk is an error of the writer, not a silently short file.
TEST(Writers, ReportAFullDisk) {
    PageFormat page{300, 300, 3, 8, 300, 300};
    const std::vector<uint8_t> data = TestCard(page);
    for (ImageFormat format : {ImageFormat::Pnm, ImageFormat::Png, ImageFormat::Tiff,
                               ImageFormat::Jpeg, ImageFormat::Pdf}) {
        SCOPED_TRACE(std::string(s120client::FormatName(format)));
        std::FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        EXPECT_THROW(
            {
                auto writer = MakeImageWriter(format, full, format != ImageFormat::Tiff);
                Feed(*writer, page, data);
                writer->Finish();
            },
            s120client::WriteError);
        std::fclose(full);
    }
}

// Bytes read from a pipe while a writer writes into it from this thread.
class PipeReader {
  public:
    PipeReader() {
        EXPECT_EQ(pipe(fds_), 0);
        thread_ = std::thread([this] {
            char buffer[4096];
            ssize_t got;
            while ((got = read(fds_[0], buffer, sizeof buffer)) > 0)
                received_.append(buffer, static_cast<size_t>(got));
            close(fds_[0]);
        });
        out_ = fdopen(fds_[1], "wb");
    }
    std::FILE* out() { return out_; }
    // Closes the writing end and saves what came through as a file.
    void SaveAs(const std::string& path) {
        std::fclose(out_);
        thread_.join();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(received_.data(), 1, received_.size(), file);
        std::fclose(file);
    }

  private:
    int fds_[2] = {-1, -1};
    std::FILE* out_ = nullptr;
    std::thread thread_;
    std::string received_;
};

// A PDF is written as the lines come, so it streams into a pipe as well as into a file; a page
// dropped halfway stays out of the document both ways — into a file it is cut off again, so
// the file is the one the completed pages alone make.
TEST(PdfWriter, StreamsIntoAPipeAndDropsAnAbortedPage) {
    const std::vector<PageFormat> pages = {{120, 30, 3, 8, 300, 300}, {33, 20, 1, 16, 75, 75}};
    std::vector<std::vector<uint8_t>> data;
    for (size_t i = 0; i < pages.size(); ++i)
        data.push_back(TestCard(pages[i], static_cast<int>(i)));
    const PageFormat cut{200, 100, 3, 8, 300, 300};
    const std::vector<uint8_t> partial = TestCard(cut);
    // The second page is dropped after ten lines, between the two that are kept.
    auto writeAll = [&](s120client::ImageWriter& writer, bool withAbort) {
        Feed(writer, pages[0], data[0]);
        if (withAbort) {
            writer.BeginPage(cut);
            writer.WriteLines(partial.data(), 10);
            writer.AbortPage();
        }
        Feed(writer, pages[1], data[1]);
        writer.Finish();
    };
    TempDir dir;
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "into a pipe" : "into a file");
        const std::string path = dir.File(piped ? "piped.pdf" : "file.pdf");
        if (piped) {
            PipeReader pipe;
            auto writer = MakeImageWriter(ImageFormat::Pdf, pipe.out(), false);
            writeAll(*writer, true);
            pipe.SaveAs(path);
        } else {
            FileHandle out(path);
            auto writer = MakeImageWriter(ImageFormat::Pdf, out.file, true);
            writeAll(*writer, true);
        }
        const std::vector<DecodedPage> back = ReadPdf(path);  // throws on a mended file
        ASSERT_EQ(back.size(), 2u);
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(back[i].width, pages[i].width) << "page " << i;
            EXPECT_TRUE(back[i].data == data[i]) << "page " << i;
        }
    }
    {
        FileHandle out(dir.File("clean.pdf"));
        auto writer = MakeImageWriter(ImageFormat::Pdf, out.file, true);
        writeAll(*writer, false);
    }
    auto size = [](const std::string& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return info.st_size;
    };
    EXPECT_EQ(size(dir.File("file.pdf")), size(dir.File("clean.pdf")));
    EXPECT_GT(size(dir.File("piped.pdf")), size(dir.File("clean.pdf")));
}

// JPEG pages where they fit (8-bit grey and colour), close to the lines; 16-bit and one-bit
// pages stay Flate-compressed and exact even when JPEG is asked for.
TEST(PdfWriter, JpegPagesWhereTheyFit) {
    s120client::WriterOptions options;
    options.pdfCompression = s120client::PdfCompression::Jpeg;
    options.jpegQuality = 85;
    const std::vector<PageFormat> pages = {{96, 64, 3, 8, 200, 200},
                                           {96, 64, 1, 8, 200, 200},
                                           {40, 20, 3, 16, 100, 100},
                                           {64, 16, 1, 1, 300, 300}};
    TempDir dir;
    const std::string path = dir.File("mixed.pdf");
    std::vector<std::vector<uint8_t>> data;
    {
        FileHandle out(path);
        auto writer = MakeImageWriter(ImageFormat::Pdf, out.file, true, options);
        for (const PageFormat& page : pages) {
            data.push_back(page.bitsPerSample == 8 ? Gradient(page) : TestCard(page));
            Feed(*writer, page, data.back());
        }
        writer->Finish();
    }
    const std::vector<DecodedPage> back = ReadPdf(path);
    ASSERT_EQ(back.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        EXPECT_EQ(back[i].channels, pages[i].channels);
        EXPECT_NEAR(back[i].xDpi, pages[i].xDpi, 0.05);
        ASSERT_EQ(back[i].data.size(), data[i].size());
        if (pages[i].bitsPerSample != 8) {
            EXPECT_EQ(back[i].compression, "/FlateDecode");
            EXPECT_TRUE(back[i].data == data[i]);
            continue;
        }
        EXPECT_EQ(back[i].compression, "/DCTDecode");
        double error = 0;
        for (size_t k = 0; k < data[i].size(); ++k)
            error += std::abs(int(back[i].data[k]) - int(data[i][k]));
        EXPECT_LT(error / data[i].size(), 3.0);
    }
}

// An ICC profile goes into every format that has room for one.
TEST(Writers, EmbedTheIccProfile) {
    for (const int channels : {1, 3}) {
        s120client::WriterOptions options;
        options.iccProfile = TestIccProfile(channels);
        const PageFormat page{48, 24, static_cast<uint8_t>(channels), 8, 300, 300};
        const std::vector<uint8_t> data = Gradient(page);
        for (ImageFormat format :
             {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Jpeg, ImageFormat::Pdf}) {
            SCOPED_TRACE(std::string(s120client::FormatName(format)) + " " +
                         std::to_string(channels));
            TempDir dir;
            const std::string path = dir.File("page");
            {
                FileHandle out(path);
                auto writer = MakeImageWriter(format, out.file, true, options);
                Feed(*writer, page, data);
                writer->Finish();
            }
            const DecodedPage back = ReadSingle(format, path);
            EXPECT_EQ(back.iccProfile, options.iccProfile.size());
            EXPECT_EQ(back.channels, channels);
        }
    }
}

}  // namespace
}  // namespace s120::tooltest
