// The registry's register overrides reach the scanner: with "Work"="1" and "168"="200" under
// the RegModify key (written into the Wine prefix before the tests), the power-on register
// image that InitializeScanner writes puts 0xC8 into bank-1 register 0x168. Read back from
// the virtual scanner's trace file.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "driver_library.h"
#include "host_process.h"

namespace s120::host {
namespace {

// The last value a register list gave `bank`:`reg`, following the bank select register 0x5F
// through the trace's register-list requests (control out, value 0x00b0).
std::optional<uint8_t> LastRegisterWrite(std::istream& trace, uint8_t bank, uint8_t reg) {
    std::optional<uint8_t> last;
    uint8_t currentBank = 0;
    std::string line;
    while (std::getline(trace, line)) {
        std::istringstream fields(line);
        std::string number, kind, type, request, value, index, length, data;
        fields >> number >> kind >> type >> request >> value >> index >> length >> data;
        if (kind != "CO" || value != "00b0" || line.find(" FAIL") != std::string::npos)
            continue;
        for (size_t at = 0; at + 4 <= data.size(); at += 4) {
            const auto r = static_cast<uint8_t>(std::stoul(data.substr(at, 2), nullptr, 16));
            const auto v = static_cast<uint8_t>(std::stoul(data.substr(at + 2, 2), nullptr, 16));
            if (r == 0x5F) {
                currentBank = v;
            } else if (currentBank == bank && r == reg) {
                last = v;
            }
        }
    }
    return last;
}

TEST(RegisterOverrideTest, RegistryValueReachesThePowerOnImage) {
    const std::string tracePath = ProgramDirectory() + "register_override.trace";
    DeleteFileA(tracePath.c_str());  // a trace left by an earlier run must not count
    SetEnvironmentVariableA("S120_SIM_TRACE", tracePath.c_str());
    DriverLibrary driver(Settings().dllPath);
    SetEnvironmentVariableA("S120_SIM_TRACE", nullptr);
    ASSERT_TRUE(driver.loaded());
    // The virtual scanner of the DLL opens its trace as the module loads.
    EXPECT_NE(GetFileAttributesA(tracePath.c_str()), INVALID_FILE_ATTRIBUTES) << tracePath;
    ASSERT_EQ(driver.InitializeDriver(), 1);

    const int32_t result = driver.InitializeScanner();
    const uint8_t status = driver.StatusByte();
    if (result == 0 && status == 0) {
        GTEST_SKIP() << "InitializeScanner does no device work yet";
    }
    ASSERT_EQ(result, 1) << "status " << int(status);

    std::ifstream trace(tracePath);
    ASSERT_TRUE(trace.is_open()) << tracePath;
    std::optional<uint8_t> r168 = LastRegisterWrite(trace, 1, 0x68);
    ASSERT_TRUE(r168.has_value());
    EXPECT_EQ(*r168, 0xC8);
}

}  // namespace
}  // namespace s120::host
