// The moves of a power-on on the device model, from a carriage that starts away from home:
// which of the fixed moves the sequence sends (a move toward home is skipped once the sensor
// sees the carriage), with their parameters, and where the carriage ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "power_on_record.h"
#include "sim/scanner_model.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

using Events = std::vector<std::string>;

const std::string kPark = "MOVE 02 2650 200 12000 100";
const std::string kFastHoming = "MOVE 02 1325 200 9000 180";
const std::string kSlowHoming = "MOVE 02 2650 200 9000 180";
const std::string kToStrip = "MOVE 01 2650 70 10 30";

Events Moves(const sim::VirtualScanner& scanner) {
    Events moves;
    for (const test::PowerOnEvent& e : test::PowerOnEvents(scanner.Records()))
        if (e.text.rfind("MOVE", 0) == 0 || e.text.rfind("SEEK", 0) == 0)
            moves.push_back(e.text);
    return moves;
}

void Sign(sim::VirtualScanner& scanner, uint32_t slot) {
    std::vector<uint8_t> bytes(96, 0);
    for (uint8_t k = 0; k < 48; ++k)
        bytes[2 * k] = k;
    scanner.PokeMemory(2, slot * 48, bytes);
}

void PutValues(sim::VirtualScanner& scanner, uint32_t slot, const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes;
    for (uint16_t v : values) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    scanner.PokeMemory(2, slot * 48, bytes);
}

struct MovesCase {
    const char* name;
    int64_t startFullSteps;
    bool storeValid;  // offsets vouched for in slot 1 and a valid lamp pair: nothing to calibrate
    Events moves;
};

class PowerOnMoves : public testing::TestWithParam<MovesCase> {};

TEST_P(PowerOnMoves, SendsTheMovesTheCarriageNeeds) {
    const MovesCase& c = GetParam();
    test::TestPlatformOptions options;
    options.scanner.model.startFullSteps = c.startFullSteps;
    test::TestPlatform platform(options);
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    if (c.storeValid) {
        Sign(*platform.scanner, 1);
        PutValues(*platform.scanner, 12, {900, 900, 900, 1800, 1800, 1800, 3000, 3000, 3000});
        PutValues(*platform.scanner, 13,
                  {0xFFFF - 900, 0xFFFF - 900, 0xFFFF - 900, 0xFFFF - 1800, 0xFFFF - 1800,
                   0xFFFF - 1800, 0xFFFF - 3000, 0xFFFF - 3000, 0xFFFF - 3000});
    }
    platform.scanner->ClearRecords();
    ASSERT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
    EXPECT_EQ(Moves(*platform.scanner), c.moves);
    EXPECT_EQ(platform.scanner->Carriage().positionUnits, 0);
    EXPECT_TRUE(platform.scanner->Carriage().atHome);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, PowerOnMoves,
    testing::Values(
        // From home: the parks find the sensor; seek, onto the strip, back, seek; final seek.
        MovesCase{"FromHome", 0, false, {"SEEK 12000", kToStrip, kPark, "SEEK 12000", "SEEK 6000"}},
        // From the middle of the glass: the offset phase parks first.
        MovesCase{"FromTheGlass",
                  3000,
                  false,
                  {kPark, "SEEK 12000", kToStrip, kPark, "SEEK 12000", "SEEK 6000"}},
        // Nothing to calibrate: only the final homing brings the carriage back; its second
        // move finds the sensor.
        MovesCase{"StoreValidFromTheGlass", 3000, true, {kFastHoming, "SEEK 6000"}},
        MovesCase{"StoreValidFromTheFarEnd", 7326, true, {kFastHoming, "SEEK 6000"}}),
    [](const testing::TestParamInfo<MovesCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace s120
