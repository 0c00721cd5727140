// Scene files: PNM and PNG read into a scene placed at the document origin, sampled where the
// file's pixels lie.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim/bed_geometry.h"
#include "sim/image_scene.h"

namespace s120::sim {
namespace {

// One row of 16-bit grey samples with the resolution recorded in the file.
void WriteGreyPng16(const std::string& path, const std::vector<uint16_t>& values, double dpi) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(values.size()), 1, 16, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG records resolution as whole pixels per metre, so the value is rounded: 600 dpi is 600 /
    // 0.0254 = 23622.05, stored as 23622.
    const auto perMetre = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    std::vector<png_byte> row;
    for (uint16_t v : values) {
        // PNG holds 16-bit samples high byte first, whatever the host's byte order: 32768 becomes
        // 0x80, 0x00.
        row.push_back(static_cast<png_byte>(v >> 8));
        row.push_back(static_cast<png_byte>(v));
    }
    png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Gives each test a scratch directory that lasts as long as its fixture object, so it is removed
// even when an assertion ends the test early.
class SceneFileTest : public ::testing::Test {
  protected:
    SceneFileTest() {
        // The process id keeps test runs going on at the same time apart, and the test name
        // separates the tests within one process.
        dir_ = std::filesystem::temp_directory_path() /
               ("s120-scene-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    ~SceneFileTest() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const auto path = (dir_ / name).string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller loads it by the returned path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path dir_;
};

// A 4 × 2 image: columns black, grey, white, and a red pixel in the second row.
TEST_F(SceneFileTest, APpmPlacesItsPixelsAtItsResolution) {
    std::string ppm = "P6\n4 2\n255\n";
    const unsigned char pixels[] = {0,   0, 0, 128, 128, 128, 255, 255, 255, 255, 255, 255,
                                    255, 0, 0, 128, 128, 128, 255, 255, 255, 255, 255, 255};
    // The length is passed explicitly because the raster contains zero bytes; appended as a C
    // string it would end at its very first byte.
    ppm.append(reinterpret_cast<const char*>(pixels), sizeof pixels);
    // At 100 dpi a pixel is 0.01 inch wide, so the image covers x 0 to 0.04 and y 0 to 0.02 inch.
    const SceneFile file = LoadSceneFile(Write("chart.ppm", ppm), 100);
    ASSERT_TRUE(file.scene) << file.error;
    const Scene& scene = *file.scene;
    EXPECT_NEAR(scene.Mean(1, 0.0, 0.0, 0.01, 0.01), 0.0, 1e-6);
    EXPECT_NEAR(scene.Mean(1, 0.01, 0.0, 0.02, 0.01), 128 / 255.0, 1e-6);
    // The window takes the right half of the black pixel and the left half of the 128 one: (0 +
    // 128) / 2 = 64.
    EXPECT_NEAR(scene.Mean(1, 0.005, 0.0, 0.015, 0.01), 64 / 255.0, 1e-6) << "half and half";
    EXPECT_NEAR(scene.Mean(0, 0.0, 0.01, 0.01, 0.02), 1.0, 1e-6);
    EXPECT_NEAR(scene.Mean(1, 0.0, 0.01, 0.01, 0.02), 0.0, 1e-6);
    EXPECT_NEAR(scene.Mean(1, 0.5, 0.5, 0.6, 0.6), ImageScene::kLid, 1e-6) << "beyond: the lid";
}

TEST_F(SceneFileTest, GreyAndBitmapFilesAndSixteenBitPng) {
    // Samples are scaled by the file's own maximum, not by 255: 250 / 1000 = 0.25.
    const SceneFile pgm = LoadSceneFile(Write("g.pgm", "P2\n2 1\n1000\n250 1000\n"), 300);
    ASSERT_TRUE(pgm.scene) << pgm.error;
    EXPECT_NEAR(pgm.scene->Mean(2, 0, 0, 1 / 300.0, 1 / 300.0), 0.25, 1e-6);

    const SceneFile pbm = LoadSceneFile(Write("b.pbm", "P1\n2 1\n1 0\n"), 300);
    ASSERT_TRUE(pbm.scene) << pbm.error;
    EXPECT_NEAR(pbm.scene->Mean(0, 0, 0, 1 / 300.0, 1 / 300.0), 0.0, 1e-6) << "1 is black";
    EXPECT_NEAR(pbm.scene->Mean(0, 1 / 300.0, 0, 2 / 300.0, 1 / 300.0), 1.0, 1e-6);

    const std::string path = (dir_ / "w.png").string();
    WriteGreyPng16(path, {0, 32768}, 600);
    // No resolution is passed here, so the pixel positions below depend on the one recorded in the
    // file.
    const SceneFile png = LoadSceneFile(path);
    ASSERT_TRUE(png.scene) << png.error;
    // The tolerance shows that all 16 bits count: 32768 / 65535 is 0.50001, while an 8-bit 128 /
    // 255 would give 0.50196.
    EXPECT_NEAR(png.scene->Mean(1, 1 / 600.0, 0, 2 / 600.0, 1 / 600.0), 32768 / 65535.0, 1e-6);
    EXPECT_NEAR(png.scene->Mean(1, 1 / 300.0, 0, 2 / 300.0, 1 / 300.0), ImageScene::kLid, 1e-6)
        << "at 300 dpi the second pixel would lie here; at the file's 600 dpi it does not";
}

TEST_F(SceneFileTest, UnreadableFilesReportWhy) {
    EXPECT_FALSE(LoadSceneFile((dir_ / "missing.png").string()).scene);
    const SceneFile text = LoadSceneFile(Write("t.txt", "hello"));
    EXPECT_FALSE(text.scene);
    EXPECT_NE(text.error.find("neither"), std::string::npos);
    // The header calls for 4 × 4 × 3 = 48 raster bytes and only three follow.
    const SceneFile truncated = LoadSceneFile(Write("t.ppm", "P6\n4 4\n255\nabc"));
    EXPECT_FALSE(truncated.scene);
    EXPECT_FALSE(truncated.error.empty());
    // The eight signature bytes are correct, so the file is recognisable as PNG and fails only in
    // what follows them.
    const SceneFile badPng = LoadSceneFile(Write("t.png", "\x89PNG\r\n\x1a\n garbage"));
    EXPECT_FALSE(badPng.scene);
    // A FIFO (a reader would wait for a writer) and a directory are no scene files.
    const std::string fifo = (dir_ / "scene.pgm").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(LoadSceneFile(fifo).scene);
    EXPECT_FALSE(LoadSceneFile(dir_.string()).scene);
}

// A header that claims more than the file holds is refused before anything of the raster is
// allocated (each would take gigabytes); libnetpbm refuses some of them itself.
TEST_F(SceneFileTest, AHeaderLargerThanItsFileIsRefusedAtOnce) {
    // The first raster would need 10^10 bytes. The last, 2e9 × 2e9 × 1e6 samples of two bytes, is
    // 8e24 bytes, more than 64 bits can count, so a size check must also withstand overflow in its
    // product.
    const std::string headers[] = {
        "P5\n100000 100000\n255\n",
        "P6\n60000 60000\n65535\n",
        "P4\n2000000000 2000000000\n",
        "P2\n100000 100000\n255\n1 2 3\n",
        "P7\nWIDTH 2000000000\nHEIGHT 2000000000\nDEPTH 1000000\nMAXVAL 65535\nENDHDR\n",
    };
    for (const std::string& header : headers) {
        SCOPED_TRACE(header.substr(0, 2));
        const SceneFile file = LoadSceneFile(Write("big.pnm", header + std::string(64, 'x')));
        EXPECT_FALSE(file.scene);
        EXPECT_FALSE(file.error.empty());
    }
    // A file exactly as long as its raster is read.
    const SceneFile exact =
        LoadSceneFile(Write("exact.pgm", "P5\n3 2\n255\n" + std::string(6, 'A')));
    // 3 × 2 one-byte samples are the six bytes written, which guards the size check against
    // refusing a file that just fits.
    EXPECT_TRUE(exact.scene) << exact.error;
}

}  // namespace
}  // namespace s120::sim
