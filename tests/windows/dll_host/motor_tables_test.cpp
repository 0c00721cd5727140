// The motor tables that s120.dll sends at power-on, against the tables computed apart from the
// driver (tests/scan/motor_table_values.h) that the Linux build's wire test checks too
// (tests/calibration/motor_tables_wire_test.cpp): the same bytes from both builds, whatever
// their C libraries' pow(). Read back from the virtual scanner's trace file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../scan/motor_table_values.h"
#include "driver_library.h"
#include "host_process.h"

namespace s120::host {
namespace {

// The data of every bulk write in the trace ("<number> BO <length> <hex>").
std::vector<std::vector<uint8_t>> BulkWrites(std::istream& trace) {
    std::vector<std::vector<uint8_t>> writes;
    std::string line;
    while (std::getline(trace, line)) {
        std::istringstream fields(line);
        std::string number, kind, length, data;
        fields >> number >> kind >> length >> data;
        if (kind != "BO" || line.find(" FAIL") != std::string::npos)
            continue;
        std::vector<uint8_t> bytes;
        for (size_t at = 0; at + 1 < data.size(); at += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(data.substr(at, 2), nullptr, 16)));
        writes.push_back(std::move(bytes));
    }
    return writes;
}

bool SentTable(const std::vector<std::vector<uint8_t>>& writes,
               const test::ExpectedCurve& expected) {
    for (const std::vector<uint8_t>& data : writes) {
        if (data.size() < 2u * expected.n)
            continue;
        bool same = true;
        for (uint16_t i = 0; i < expected.n && same; ++i)
            same = (data[2 * i] | data[2 * i + 1] << 8) == expected.entries[i];
        if (same)
            return true;
    }
    return false;
}

// The power-on from the middle of the glass: the park home (its deceleration holds 2700 and
// 3050 exactly, which mingw's pow() made 2699 and 3049) and the move to the white strip.
TEST(MotorTablesTest, ThePowerOnSendsTheTablesComputedApart) {
    const std::string tracePath = ProgramDirectory() + "motor_tables.trace";
    DeleteFileA(tracePath.c_str());
    SetEnvironmentVariableA("S120_SIM_TRACE", tracePath.c_str());
    SetEnvironmentVariableA("S120_SIM_START", "3000");
    DriverLibrary driver(Settings().dllPath);
    SetEnvironmentVariableA("S120_SIM_TRACE", nullptr);
    SetEnvironmentVariableA("S120_SIM_START", nullptr);
    ASSERT_TRUE(driver.loaded());
    ASSERT_EQ(driver.InitializeDriver(), 1);
    ASSERT_EQ(driver.InitializeScanner(), 1) << int(driver.StatusByte());

    std::ifstream trace(tracePath);
    ASSERT_TRUE(trace.is_open()) << tracePath;
    const std::vector<std::vector<uint8_t>> writes = BulkWrites(trace);
    int found = 0;
    for (const test::ExpectedCurve& expected : test::kExpectedCurves) {
        const std::string what = expected.what;
        if (what.rfind("power-on park", 0) != 0 && what.rfind("move to the white strip", 0) != 0)
            continue;
        EXPECT_TRUE(SentTable(writes, expected)) << what;
        ++found;
    }
    EXPECT_EQ(found, 4);
}

}  // namespace
}  // namespace s120::host
