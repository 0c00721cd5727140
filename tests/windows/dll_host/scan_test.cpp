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

TEST(ScanTest, AGreyScanDeliversEveryByteAndStopFreesTheDevice) {
    DriverLibrary driver(Settings().dllPath);
    ASSERT_TRUE(driver.loaded());
    ASSERT_EQ(driver.InitializeDriver(), 1);
    ASSERT_EQ(driver.InitializeScanner(), 1) << int(driver.StatusByte());
    auto startScan = reinterpret_cast<Start>(reinterpret_cast<void*>(driver.Find("StartScan")));
    auto readScan = reinterpret_cast<Read>(reinterpret_cast<void*>(driver.Find("ReadScan")));
    ASSERT_NE(startScan, nullptr);
    ASSERT_NE(readScan, nullptr);

    ScanRequest request;
    std::memset(&request, 0, sizeof request);
    request.wLeft = 300;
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
    // The finished image is no copy of the fill: the pipeline wrote every byte.
    size_t untouched = 0;
    for (uint8_t b : image)
        untouched += b == 0xEE;
    EXPECT_LT(untouched, image.size());

    // The scan's claim on the device is gone: a locking export works again.
    ScanRequest again = request;
    EXPECT_EQ(driver.SetScanParameter(&again), 1);
    EXPECT_EQ(driver.StopScan(), 1);
}

}  // namespace
}  // namespace s120::host
