// An open scanner over the client tests' stand-in driver: power-on once per handle, the page
// streamed through the reading thread's pipe byte for byte, parameters before and during the
// scan, a cancel from another thread, non-blocking reads and the select descriptor, the button
// sensors, the lamp's off time, and the statuses of failed steps.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "fake_driver.h"
#include "scanner_handle.h"

namespace {

using namespace s120sane;
using s120::clienttest::fake;
using s120::clienttest::FakeDriver;
using s120::clienttest::kFakeApi;

class SaneHandle : public ::testing::Test {
  protected:
    void SetUp() override {
        fake = FakeDriver{};
        handle_ = std::make_unique<ScannerHandle>(kFakeApi);
        ASSERT_EQ(handle_->Open(false), SANE_STATUS_GOOD);
        // A small grey window: 20 mm x 10 mm at 150 dpi, 118 x 59 pixels.
        char mode[] = "Gray";
        ASSERT_EQ(Set(kOptionMode, mode), SANE_STATUS_GOOD);
        SANE_Word resolution = 150, right = SANE_FIX(20.0), bottom = SANE_FIX(10.0);
        ASSERT_EQ(Set(kOptionResolution, &resolution), SANE_STATUS_GOOD);
        ASSERT_EQ(Set(kOptionBottomRightX, &right), SANE_STATUS_GOOD);
        ASSERT_EQ(Set(kOptionBottomRightY, &bottom), SANE_STATUS_GOOD);
    }

    SANE_Status Set(SANE_Int option, void* value) {
        return handle_->Control(option, SANE_ACTION_SET_VALUE, value, nullptr);
    }
    SANE_Parameters Parameters() {
        SANE_Parameters p{};
        EXPECT_EQ(handle_->Parameters(&p), SANE_STATUS_GOOD);
        return p;
    }
    // Reads until the page ends; the status that ended it.
    SANE_Status ReadAll(std::vector<uint8_t>& page, SANE_Int piece = 1000) {
        std::vector<SANE_Byte> buffer(static_cast<size_t>(piece));
        for (;;) {
            SANE_Int got = 0;
            const SANE_Status status = handle_->Read(buffer.data(), piece, &got);
            if (status != SANE_STATUS_GOOD)
                return status;
            page.insert(page.end(), buffer.begin(), buffer.begin() + got);
        }
    }
    long Count(const std::string& call) const {
        return std::count(fake.calls.begin(), fake.calls.end(), call);
    }

    std::unique_ptr<ScannerHandle> handle_;
};

TEST_F(SaneHandle, PagesStreamWholeAndPowerOnComesOncePerHandle) {
    const SANE_Parameters before = Parameters();
    EXPECT_EQ(before.pixels_per_line, 118);
    EXPECT_EQ(before.lines, 59);
    for (int page = 0; page < 2; ++page) {
        ASSERT_EQ(handle_->Start(), SANE_STATUS_GOOD);
        const SANE_Parameters during = Parameters();
        EXPECT_EQ(std::memcmp(&before, &during, sizeof before), 0);
        std::vector<uint8_t> data;
        // Odd piece sizes: the pipe hands out any number of bytes.
        EXPECT_EQ(ReadAll(data, 997), SANE_STATUS_EOF);
        ASSERT_EQ(data.size(), static_cast<size_t>(before.bytes_per_line) * before.lines);
        for (size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(data[i], static_cast<uint8_t>(i * 7)) << i;  // the stand-in's counter
        SANE_Int got = 0;
        SANE_Byte byte;
        EXPECT_EQ(handle_->Read(&byte, 1, &got), SANE_STATUS_EOF);  // and stays at the end
    }
    EXPECT_EQ(Count("InitializeScanner"), 1);
    EXPECT_EQ(Count("StartScan"), 2);
    EXPECT_EQ(Count("StopScan"), 2);
    // The identity tone table went with every page.
    ASSERT_FALSE(fake.gammaTables.empty());
    EXPECT_EQ(fake.gammaTables.back().second[77], 77);
}

TEST_F(SaneHandle, CancelFromAnotherThreadStopsTheScanAndTheNextPageWorks) {
    // A whole-bed colour page at 300 dpi: far more than the pipe holds.
    SANE_Word right = SANE_FIX(216.0), bottom = SANE_FIX(297.0);
    char mode[] = "Color";
    ASSERT_EQ(Set(kOptionMode, mode), SANE_STATUS_GOOD);
    ASSERT_EQ(Set(kOptionBottomRightX, &right), SANE_STATUS_GOOD);
    ASSERT_EQ(Set(kOptionBottomRightY, &bottom), SANE_STATUS_GOOD);
    ASSERT_EQ(handle_->Start(), SANE_STATUS_GOOD);
    SANE_Byte buffer[4096];
    SANE_Int got = 0;
    ASSERT_EQ(handle_->Read(buffer, sizeof buffer, &got), SANE_STATUS_GOOD);
    std::thread other([&] { handle_->Cancel(); });
    other.join();
    SANE_Status status;
    while ((status = handle_->Read(buffer, sizeof buffer, &got)) == SANE_STATUS_GOOD) {
    }
    EXPECT_EQ(status, SANE_STATUS_CANCELLED);
    EXPECT_EQ(Count("StopScan"), 1);  // the carriage was sent home
    EXPECT_LT(fake.delivered, 2552ull * 3510 * 3);

    // Cancel without reading on: the reading thread stops by itself, and the next page starts.
    right = SANE_FIX(20.0);
    bottom = SANE_FIX(10.0);
    ASSERT_EQ(Set(kOptionBottomRightX, &right), SANE_STATUS_GOOD);
    ASSERT_EQ(Set(kOptionBottomRightY, &bottom), SANE_STATUS_GOOD);
    ASSERT_EQ(handle_->Start(), SANE_STATUS_GOOD);
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadAll(data), SANE_STATUS_EOF);
    EXPECT_EQ(data.size(), 118u * 3 * 59);
}

TEST_F(SaneHandle, NonBlockingReadsAndTheSelectDescriptor) {
    SANE_Int fd = -1;
    EXPECT_EQ(handle_->SetIoMode(SANE_TRUE), SANE_STATUS_INVAL);  // only during a scan
    EXPECT_EQ(handle_->SelectFd(&fd), SANE_STATUS_INVAL);
    ASSERT_EQ(handle_->Start(), SANE_STATUS_GOOD);
    ASSERT_EQ(handle_->SetIoMode(SANE_TRUE), SANE_STATUS_GOOD);
    ASSERT_EQ(handle_->SelectFd(&fd), SANE_STATUS_GOOD);
    std::vector<uint8_t> data;
    SANE_Status status = SANE_STATUS_GOOD;
    for (int round = 0; round < 100000 && status == SANE_STATUS_GOOD; ++round) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GE(poll(&p, 1, 10000), 1);  // readable: data, or the end of the page
        SANE_Byte buffer[512];
        SANE_Int got = 0;
        status = handle_->Read(buffer, sizeof buffer, &got);
        data.insert(data.end(), buffer, buffer + got);
    }
    EXPECT_EQ(status, SANE_STATUS_EOF);
    EXPECT_EQ(data.size(), 118u * 59);
}

TEST_F(SaneHandle, FailuresMapToSaneStatuses) {
    fake.initializeScanner = {1, 162};  // another process holds the scanner
    EXPECT_EQ(handle_->Start(), SANE_STATUS_DEVICE_BUSY);
    fake.initializeScanner = {0, 177};  // the carriage never reaches home
    EXPECT_EQ(handle_->Start(), SANE_STATUS_JAMMED);
    fake.initializeScanner = {1, 0};
    fake.setScanParameter = {0, 162};
    EXPECT_EQ(handle_->Start(), SANE_STATUS_DEVICE_BUSY);
    fake.setScanParameter = {1, 0};
    fake.startScan = {0, 7};  // shading failed
    EXPECT_EQ(handle_->Start(), SANE_STATUS_IO_ERROR);
    fake.startScan = {1, 0};
    fake.readFailsAfter = 3000;
    ASSERT_EQ(handle_->Start(), SANE_STATUS_GOOD);
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadAll(data), SANE_STATUS_IO_ERROR);
    EXPECT_LE(data.size(), 3000u);
}

TEST_F(SaneHandle, ButtonSensorsKeepEachPressUntilItIsRead) {
    fake.buttons = {2, 0, 0};  // the e-mail button, once
    SANE_Bool scan = -1, email = -1;
    ASSERT_EQ(handle_->Control(kOptionScanButton, SANE_ACTION_GET_VALUE, &scan, nullptr),
              SANE_STATUS_GOOD);
    EXPECT_EQ(scan, SANE_FALSE);
    ASSERT_EQ(handle_->Control(kOptionEmailButton, SANE_ACTION_GET_VALUE, &email, nullptr),
              SANE_STATUS_GOOD);
    EXPECT_EQ(email, SANE_TRUE);  // the press read with "scan" was kept for "email"
    ASSERT_EQ(handle_->Control(kOptionEmailButton, SANE_ACTION_GET_VALUE, &email, nullptr),
              SANE_STATUS_GOOD);
    EXPECT_EQ(email, SANE_FALSE);
    EXPECT_EQ(Count("InitialButton"), 1);
    SANE_Bool value = SANE_TRUE;
    EXPECT_EQ(handle_->Control(kOptionCopyButton, SANE_ACTION_SET_VALUE, &value, nullptr),
              SANE_STATUS_INVAL);
}

TEST_F(SaneHandle, LampOffTimeAndCalibrateReachTheDriver) {
    SANE_Word minutes = 30;
    SANE_Int info = 0;
    ASSERT_EQ(handle_->Control(kOptionLampOffTime, SANE_ACTION_SET_VALUE, &minutes, &info),
              SANE_STATUS_GOOD);
    EXPECT_EQ(Count("SetPowerSaveTime"), 1);
    ASSERT_EQ(handle_->Control(kOptionCalibrate, SANE_ACTION_SET_VALUE, nullptr, nullptr),
              SANE_STATUS_GOOD);
    ASSERT_EQ(handle_->Control(kOptionCalibrate, SANE_ACTION_SET_VALUE, nullptr, nullptr),
              SANE_STATUS_GOOD);
    EXPECT_EQ(Count("InitializeScanner"), 2);
    ASSERT_EQ(handle_->Start(), SANE_STATUS_GOOD);
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadAll(data), SANE_STATUS_EOF);
    EXPECT_EQ(Count("InitializeScanner"), 2);  // already powered on
    EXPECT_EQ(handle_->Control(kOptionLampOffTime, SANE_ACTION_SET_AUTO, nullptr, nullptr),
              SANE_STATUS_INVAL);
}

}  // namespace

namespace {

int32_t S120_CALL RefusedPowerSave(uint32_t) {
    fake.calls.push_back("SetPowerSaveTime");
    fake.status = 162;  // another process holds the scanner
    return 1;           // a refused lock still returns 1
}

TEST(SaneHandleRefusals, ARefusedLampOffTimeKeepsTheOldValue) {
    fake = FakeDriver{};
    s120client::DriverApi api = kFakeApi;
    api.SetPowerSaveTime = RefusedPowerSave;
    ScannerHandle handle(api);
    ASSERT_EQ(handle.Open(false), SANE_STATUS_GOOD);
    SANE_Word minutes = 40;
    EXPECT_EQ(handle.Control(kOptionLampOffTime, SANE_ACTION_SET_VALUE, &minutes, nullptr),
              SANE_STATUS_DEVICE_BUSY);
    SANE_Word now = 0;
    ASSERT_EQ(handle.Control(kOptionLampOffTime, SANE_ACTION_GET_VALUE, &now, nullptr),
              SANE_STATUS_GOOD);
    EXPECT_EQ(now, kDefaultLampOffMinutes);
}

}  // namespace
