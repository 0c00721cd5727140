// Auto-crop through the SANE handle on the virtual scanner, with scenes of the layout tests on
// its glass: the parameters after sane_start are the upright image's exact size, the bytes
// read are that image, and it is the image s120-scan --auto-crop writes of the same scene.
// Each case loads the driver once, with its scene in the environment.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver_library.h"
#include "glass_scene.h"
#include "image_readers.h"
#include "scanner_handle.h"
#include "tool_runner.h"

namespace {

using namespace s120sane;
using s120::layouttest::RenderScene;
using s120::layouttest::SceneObject;
using s120::layouttest::WritePpm;
using s120::tooltest::TempDir;

constexpr char kSpeed[] = "16";

// The mean absolute difference of two images of the same size, in levels.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0 : sum / double(a.size());
}

class SaneAutoCrop : public ::testing::Test {
  protected:
    // The virtual scanner with `objects` on its glass, opened with auto-crop on.
    void Open(const std::vector<SceneObject>& objects) {
        scene_ = dir_.File("scene.ppm");
        WritePpm(RenderScene(objects, 300), scene_);
        setenv("S120_DEVICE", "sim", 1);
        setenv("S120_SIM_SCENE", scene_.c_str(), 1);
        setenv("S120_SIM_SPEED", kSpeed, 1);
        setenv("S120_SETTINGS", "/nonexistent", 1);
        setenv("S120_LOCK_NAME", ("s120-sane-auto-crop-" + std::to_string(getpid())).c_str(), 1);
        std::string error;
        library_ = s120client::DriverLibrary::Load(&error);
        ASSERT_TRUE(library_) << error;
        handle_ = std::make_unique<ScannerHandle>(library_->api());
        ASSERT_EQ(handle_->Open(true), SANE_STATUS_GOOD);
        SANE_Word on = SANE_TRUE;
        SANE_Int info = 0;
        ASSERT_EQ(handle_->Control(kOptionAutoCrop, SANE_ACTION_SET_VALUE, &on, &info),
                  SANE_STATUS_GOOD);
        EXPECT_EQ(info, SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
    }
    void TearDown() override {
        handle_.reset();
        library_.reset();
    }

    SANE_Status Set(SANE_Int option, void* value) {
        return handle_->Control(option, SANE_ACTION_SET_VALUE, value, nullptr);
    }
    SANE_Parameters Parameters() {
        SANE_Parameters p{};
        EXPECT_EQ(handle_->Parameters(&p), SANE_STATUS_GOOD);
        return p;
    }
    // Reads in non-blocking mode, waiting on the select descriptor, until the page ends.
    SANE_Status ReadAll(std::vector<uint8_t>& page) {
        if (handle_->SetIoMode(SANE_TRUE) != SANE_STATUS_GOOD)
            return SANE_STATUS_INVAL;
        SANE_Int fd = -1;
        if (handle_->SelectFd(&fd) != SANE_STATUS_GOOD)
            return SANE_STATUS_INVAL;
        std::vector<SANE_Byte> buffer(40000);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, -1) != 1)
                return SANE_STATUS_IO_ERROR;
            SANE_Int got = 0;
            const SANE_Status status =
                handle_->Read(buffer.data(), static_cast<SANE_Int>(buffer.size()), &got);
            page.insert(page.end(), buffer.begin(), buffer.begin() + got);
            if (status != SANE_STATUS_GOOD)
                return status;
        }
    }

    TempDir dir_;
    std::string scene_;
    std::unique_ptr<s120client::DriverLibrary> library_;
    std::unique_ptr<ScannerHandle> handle_;
};

TEST_F(SaneAutoCrop, TheTurnedPhotoComesUprightAsTheToolWritesIt) {
    const SceneObject photo{3.6, 4.4, 4.0, 3.0, 9.0};
    ASSERT_NO_FATAL_FAILURE(Open({photo}));
    SANE_Word resolution = 150;
    ASSERT_EQ(Set(kOptionResolution, &resolution), SANE_STATUS_GOOD);
    // Before the scan, an estimate: the whole bed.
    const SANE_Parameters estimate = Parameters();
    EXPECT_EQ(estimate.pixels_per_line, 2552 * 150 / 300);
    EXPECT_EQ(estimate.lines, 3510 * 150 / 300);

    ASSERT_EQ(handle_->Start(), SANE_STATUS_GOOD);
    const SANE_Parameters exact = Parameters();
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadAll(data), SANE_STATUS_EOF);
    EXPECT_EQ(exact.format, SANE_FRAME_RGB);
    EXPECT_EQ(exact.depth, 8);
    EXPECT_EQ(exact.bytes_per_line, exact.pixels_per_line * 3);
    ASSERT_EQ(data.size(), size_t(exact.bytes_per_line) * size_t(exact.lines));
    // The object and what is kept around it, far less than the bed.
    EXPECT_LT(exact.pixels_per_line, 5 * 150);
    EXPECT_LT(exact.lines, 4 * 150);

    const s120::tooltest::ToolRun run =
        s120::tooltest::RunTool({"-d", "sim:" + scene_, "--auto-crop", "--resolution", "150",
                                 "--mode", "color", "-o", dir_.File("crop.pnm")},
                                [] {
                                    auto env = s120::tooltest::BaseEnvironment();
                                    env["S120_SIM_SPEED"] = kSpeed;
                                    return env;
                                }());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const s120::tooltest::DecodedPage tool = s120::tooltest::ReadPnm(dir_.File("crop.pnm"));
    ASSERT_EQ(tool.width, uint32_t(exact.pixels_per_line));
    ASSERT_EQ(tool.height, uint32_t(exact.lines));
    ASSERT_EQ(tool.data.size(), data.size());
    // The same pixels but for the sensor's noise, which differs from scan to scan.
    EXPECT_LT(MeanDifference(data, tool.data), 2.0);

    // The image is served once; the next page is scanned anew: the same object, upright.
    ASSERT_EQ(handle_->Start(), SANE_STATUS_GOOD);
    const SANE_Parameters second = Parameters();
    EXPECT_EQ(second.pixels_per_line, exact.pixels_per_line);
    EXPECT_EQ(second.lines, exact.lines);
    std::vector<uint8_t> again;
    EXPECT_EQ(ReadAll(again), SANE_STATUS_EOF);
    ASSERT_EQ(again.size(), data.size());
    EXPECT_LT(MeanDifference(again, data), 2.0);
}

TEST_F(SaneAutoCrop, AnEmptyGlassGivesTheWholeBedAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(Open({}));
    char mode[] = "Gray";
    SANE_Word resolution = 75;
    ASSERT_EQ(Set(kOptionMode, mode), SANE_STATUS_GOOD);
    ASSERT_EQ(Set(kOptionResolution, &resolution), SANE_STATUS_GOOD);
    ::testing::internal::CaptureStderr();
    const SANE_Status started = handle_->Start();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(started, SANE_STATUS_GOOD);
    EXPECT_NE(log.find("no document or photo found against the lid: the whole bed is scanned"),
              std::string::npos)
        << log;
    const SANE_Parameters p = Parameters();
    EXPECT_EQ(p.pixels_per_line, 2552 * 75 / 300);
    EXPECT_EQ(p.lines, 3510 * 75 / 300);
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadAll(data), SANE_STATUS_EOF);
    EXPECT_EQ(data.size(), size_t(p.bytes_per_line) * size_t(p.lines));
}

TEST_F(SaneAutoCrop, LineArtAndSixteenBitsAreRefusedAtStart) {
    ASSERT_NO_FATAL_FAILURE(Open({{3.6, 4.4, 4.0, 3.0, 9.0}}));
    char lineart[] = "Lineart", gray[] = "Gray";
    SANE_Word sixteen = 16;
    ASSERT_EQ(Set(kOptionMode, lineart), SANE_STATUS_GOOD);
    EXPECT_EQ(handle_->Start(), SANE_STATUS_INVAL);
    ASSERT_EQ(Set(kOptionMode, gray), SANE_STATUS_GOOD);
    ASSERT_EQ(Set(kOptionDepth, &sixteen), SANE_STATUS_GOOD);
    EXPECT_EQ(handle_->Start(), SANE_STATUS_INVAL);
    SANE_Int fd = -1;
    EXPECT_EQ(handle_->SelectFd(&fd), SANE_STATUS_INVAL);  // no page under way
}

TEST_F(SaneAutoCrop, ACancelAfterTheStartEndsTheBufferedPage) {
    ASSERT_NO_FATAL_FAILURE(Open({{3.6, 4.4, 4.0, 3.0, 9.0}}));
    handle_->Cancel();  // before the start: the start clears it
    SANE_Word resolution = 75;
    ASSERT_EQ(Set(kOptionResolution, &resolution), SANE_STATUS_GOOD);
    ASSERT_EQ(handle_->Start(), SANE_STATUS_GOOD);
    handle_->Cancel();
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadAll(data), SANE_STATUS_CANCELLED);
    SANE_Int got = 0;
    SANE_Byte byte;
    EXPECT_EQ(handle_->Read(&byte, 1, &got), SANE_STATUS_CANCELLED);
}

}  // namespace
