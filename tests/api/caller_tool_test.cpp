#include <gtest/gtest.h>

#include "driver/driver.h"

namespace s120 {
namespace {

TEST(CallerTool, RecognisesTheServiceToolsByExactLowerCasedFileName) {
    struct Case {
        const char* path;
        uint8_t tool;
    };
    // The near misses rule out a suffix match (xzelt.exe), a directory match (zelt.exe\scan.exe)
    // and a prefix match (zelt.exe.bak).
    const Case cases[] = {
        {"C:\\Tools\\zelt.exe", kToolZelt},
        {"D:\\SERVICE\\VEXIL.EXE", kToolVexil},
        {"marlpit.exe", kToolMarlpit},
        {"/opt/service/MarlPit.exe", kToolMarlpit},
        {"C:\\Tools\\xzelt.exe", kToolNone},
        {"C:\\zelt.exe\\scan.exe", kToolNone},
        {"C:\\Tools\\zelt.exe.bak", kToolNone},
        {"/usr/bin/scan", kToolNone},
        {"", kToolNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallerToolForPath(c.path), c.tool) << c.path;
}

}  // namespace
}  // namespace s120
