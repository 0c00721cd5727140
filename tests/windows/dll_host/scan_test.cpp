// One whole scan through s120.dll on the virtual scanner: power-on, parameters, start, the
// image in pieces, stop; and the device offered to the next caller afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver_library.h"
#include "host_process.h"

namespace s120::host {
namespace {

using Start = int32_t(__stdcall*)();
using Read = int32_t(__stdcall*)(uint32_t, uint8_t*, uint32_t);
using Gamma = int32_t(__stdcall*)(const uint8_t*, uint32_t, uint32_t);

TEST(ScanTest, AGreyScanDeliversEveryByteAndStopFreesTheDevice) {
    DriverLibrary driver(Settings().dllPath);
    ASSERT_TRUE(driver.loaded());
    ASSERT_EQ(driver.InitializeDriver(), 1);
    ASSERT_EQ(driver.InitializeScanner(), 1) << int(driver.StatusByte());
    auto startScan = reinterpret_cast<Start>(reinterpret_cast<void*>(driver.Find("StartScan")));
    auto readScan = reinterpret_cast<Read>(reinterpret_cast<void*>(driver.Find("ReadScan")));
    auto setGamma = reinterpret_cast<Gamma>(reinterpret_cast<void*>(driver.Find("SetGammaTable")));
    ASSERT_NE(startScan, nullptr);
    ASSERT_NE(readScan, nullptr);
    ASSERT_NE(setGamma, nullptr);
    uint8_t identity[256];
    for (int i = 0; i < 256; ++i)
        identity[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(setGamma(identity, 0, 256), 1);

    ScanRequest request;
    std::memset(&request, 0, sizeof request);
    // Across the right edge of the test chart's black field (x 0.5-2.5, y 1.0-2.0 inches):
    // x 2.0-3.0, y 1.0-1.5.
    request.wLeft = 600;
    request.wTop = 300;
    request.wWidth = 300;
    request.wLength = 150;
    request.wPixels = 150;
    request.wLines = 75;
    request.byMode = 2;
    request.byBits = 8;
    request.byChannel = 2;
    request.wXRes = 150;
    request.wYRes = 150;
    ASSERT_EQ(driver.SetScanParameter(&request), 1);
    ASSERT_EQ(startScan(), 1) << int(driver.StatusByte());

    const uint32_t total = uint32_t{request.wPixels} * request.wLines;
    std::vector<uint8_t> image(total, 0xEE);
    uint32_t got = 0;
    for (uint32_t piece = 1; got < total; piece = piece * 3 + 1) {
        const uint32_t n = piece < total - got ? piece : total - got;
        ASSERT_EQ(readScan(0, image.data() + got, n), 1) << got;
        got += n;
    }
    EXPECT_EQ(driver.StatusByte(), 0);
    EXPECT_EQ(driver.StopScan(), 1);
    // Black up to half-way across, the chart's paper after it.
    const uint8_t* middle = image.data() + size_t{request.wPixels} * (request.wLines / 2);
    EXPECT_LT(middle[20], 40);
    EXPECT_LT(middle[60], 40);
    EXPECT_GT(middle[90], 150);
    EXPECT_GT(middle[140], 150);

    // The scan's claim on the device is gone: a locking export works again.
    ScanRequest again = request;
    EXPECT_EQ(driver.SetScanParameter(&again), 1);
    EXPECT_EQ(driver.StopScan(), 1);
}

}  // namespace
}  // namespace s120::host
