// The SetGammaTable operation of the driver object.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "support/test_platform.h"

namespace s120 {
namespace {

// Valid calls return 1, here with 256 entries for channels 0 and 3. A short count, channel 4 and a
// null table each return 0, with the other arguments kept valid so that only one cause is tested.
TEST(SetGammaTableExport, TakesOnlyWholeTablesForChannelsZeroToThree) {
    test::TestPlatform platform;
    auto driver = platform.MakeDriver();
    std::array<uint8_t, 256> table;
    std::iota(table.begin(), table.end(), 0);
    struct Case {
        const char* name;
        const uint8_t* table;
        uint32_t channel;
        uint32_t count;
        int32_t result;
    };
    const Case cases[] = {
        {"all channels", table.data(), 0, 256, 1}, {"blue", table.data(), 3, 256, 1},
        {"count 255", table.data(), 1, 255, 0},    {"channel 4", table.data(), 4, 256, 0},
        {"no table", nullptr, 2, 256, 0},
    };
    for (const Case& c : cases) {
        // Set anew for each case, so that a change made by one call can't carry over into the next
        // check.
        driver->setDriverStatus(77);
        EXPECT_EQ(driver->SetGammaTable(c.table, c.channel, c.count), c.result) << c.name;
        EXPECT_EQ(driver->driverStatus(), 77) << c.name << ": the status is left alone";
    }
}

}  // namespace
}  // namespace s120
