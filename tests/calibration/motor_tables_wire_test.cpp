// The motor tables of the power-on moves on the wire, against tables computed apart from the
// driver (tests/scan/motor_table_values.h). The Windows build runs the same check on what its
// DLL sends (tests/windows/dll_host/motor_tables_test.cpp), so both send the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../scan/motor_table_values.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

// Whether one of the bulk writes begins with the expected table (little-endian words).
bool SentTable(const std::vector<sim::TransferRecord>& records,
               const test::ExpectedCurve& expected) {
    for (const sim::TransferRecord& r : records) {
        if (r.kind != sim::TransferKind::BulkOut || r.data.size() < 2u * expected.n)
            continue;
        bool same = true;
        for (uint16_t i = 0; i < expected.n && same; ++i)
            same = (r.data[2 * i] | r.data[2 * i + 1] << 8) == expected.entries[i];
        if (same)
            return true;
    }
    return false;
}

// The power-on from the middle of the glass: the park home (200 acceleration entries to 2650
// clocks, 100 deceleration entries from 2650 to 4000, where 2700 and 3050 are whole numbers
// exactly) and the move to the white strip (70 and 30 entries).
TEST(MotorTablesWire, ThePowerOnSendsTheTablesComputedApart) {
    test::TestPlatformOptions options;
    options.scanner.model.startFullSteps = 3000;
    options.scanner.model.noise = 0.0f;
    test::TestPlatform platform(options);
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    ASSERT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
    const std::vector<sim::TransferRecord> records = platform.scanner->Records();
    int found = 0;
    for (const test::ExpectedCurve& expected : test::kExpectedCurves) {
        const std::string what = expected.what;
        if (what.rfind("power-on park", 0) != 0 && what.rfind("move to the white strip", 0) != 0)
            continue;
        EXPECT_TRUE(SentTable(records, expected)) << what;
        ++found;
    }
    EXPECT_EQ(found, 4);
}

}  // namespace
}  // namespace s120
