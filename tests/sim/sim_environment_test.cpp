// The S120_SIM_* variables of a real process, read through a lookup.
#include <gtest/gtest.h>

#include <map>

#include "sim/image_scene.h"
#include "sim/process_sim.h"
#include "sim/scanner_model.h"
#include "sim/sim_environment.h"
#include "sim/virtual_clock.h"
#include "tests/sim/host_requests.h"

namespace s120::sim {
namespace {

// The map is captured by value, so the lookup stays usable after the argument is gone. A name that
// is not in the map reads as an empty string, which is how the tests express an unset variable.
EnvironmentLookup From(std::map<std::string, std::string> variables) {
    return [variables](const char* name) {
        const auto found = variables.find(name);
        return found == variables.end() ? std::string() : found->second;
    };
}

TEST(SimEnvironment, EveryVariableSetsItsOption) {
    // Starts from default options, so each value checked below has to come from the variable that
    // names it.
    VirtualScannerOptions options;
    const auto problems = ApplySimEnvironment(From({{"S120_SIM_SEED", "0x2a"},
                                                    {"S120_SIM_NOISE", "0"},
                                                    {"S120_SIM_BUTTONS", "2@1500+300, 3@4000+50"},
                                                    {"S120_SIM_BUS", "slow"},
                                                    {"S120_SIM_TIMING", "0x20-0x40"},
                                                    {"S120_SIM_FAULTS", "lamp,home-sensor"},
                                                    {"S120_SIM_START", "3000"},
                                                    {"S120_SIM_SPEED", "50"},
                                                    {"S120_SIM_STATE", "/tmp/s120-state"}}),
                                              1000, options);
    EXPECT_TRUE(problems.empty());
    // Numbers may be written in hexadecimal: 0x2a is 2 * 16 + 10 = 42.
    EXPECT_EQ(options.model.seed, 42u);
    EXPECT_EQ(options.model.noise, 0.0f);
    ASSERT_EQ(options.model.buttonPresses.size(), 2u);
    EXPECT_EQ(options.model.buttonPresses[0].button, 2);
    // Press times count from the moment passed as the second argument: 1000 + 1500 = 2500.
    EXPECT_EQ(options.model.buttonPresses[0].atMs, 2500u) << "after the scanner was made";
    // The figure after the plus sign is how long the button is held, so it is not shifted by the
    // 1000.
    EXPECT_EQ(options.model.buttonPresses[1].forMs, 50u);
    // The one word "slow" sets two options, the bus speed and the bulk transfer rate on the next
    // line.
    EXPECT_EQ(options.busSpeed, 0);
    EXPECT_EQ(options.bulkBytesPerMs, 1000u);
    EXPECT_EQ(options.goodTiming.low, 0x20);
    EXPECT_EQ(options.goodTiming.high, 0x40);
    // The fault list is split at commas, and a fault that is not listed, such as the jammed motor,
    // stays off.
    EXPECT_TRUE(options.model.faults.lampDead);
    EXPECT_TRUE(options.model.faults.mechanics.homeSensorDead);
    EXPECT_FALSE(options.model.faults.mechanics.motorJammed);
    EXPECT_EQ(options.model.startFullSteps, 3000);
    EXPECT_EQ(options.model.timeScale, 50u);
    EXPECT_EQ(options.stateFile, "/tmp/s120-state");
}

TEST(SimEnvironment, UnusableValuesAreReportedAndLeftOut) {
    // Each pair holds one value that must be refused. Some are not numbers at all, while others
    // have the right form and fail on their content: 0x70-0x30 has its low end above its high end,
    // 1@10 lacks the hold time, and nan and inf are valid floating-point text.
    const std::pair<const char*, const char*> cases[] = {
        {"S120_SIM_SEED", "twelve"},     {"S120_SIM_NOISE", "-1"},
        {"S120_SIM_BUTTONS", "4@10+10"}, {"S120_SIM_BUTTONS", "1@10"},
        {"S120_SIM_BUS", "medium"},      {"S120_SIM_TIMING", "0x70-0x30"},
        {"S120_SIM_FAULTS", "gremlins"}, {"S120_SIM_START", "99999"},
        {"S120_SIM_SPEED", "0"},         {"S120_SIM_SCENE", "/nonexistent/scene.png"},
        {"S120_SIM_SCENE_DPI", "wide"},  {"S120_SIM_SCENE_DPI", "inf"},
        {"S120_SIM_SCENE_DPI", "1e300"}, {"S120_SIM_NOISE", "nan"},
        {"S120_SIM_NOISE", "inf"},       {"S120_SIM_NOISE", "1e38"},
        {"S120_SIM_STATE", "/"},
    };
    for (auto [name, value] : cases) {
        SCOPED_TRACE(std::string(name) + "=" + value);
        // Fresh options for each case, so a value that slipped through in one case cannot show up
        // in the next.
        VirtualScannerOptions options;
        const auto problems = ApplySimEnvironment(From({{name, value}}), 0, options);
        // This has to stop the test on failure, because the next line reads the first entry.
        ASSERT_EQ(problems.size(), 1u);
        // The report must name the variable, so that a user who set several can tell which one was
        // refused.
        EXPECT_NE(problems[0].find(name), std::string::npos) << problems[0];
        const VirtualScannerOptions defaults;
        EXPECT_EQ(options.model.seed, defaults.model.seed);
        EXPECT_TRUE(options.model.buttonPresses.empty());
        EXPECT_EQ(options.busSpeed, defaults.busSpeed);
        EXPECT_EQ(options.model.startFullSteps, 0);
        EXPECT_FALSE(options.model.scene);
        EXPECT_EQ(options.model.noise, defaults.model.noise);
        EXPECT_TRUE(options.stateFile.empty());
    }
}

// A process's scanner takes its settings from the environment: here a grey file scene and a
// button press.
TEST(SimEnvironment, AProcessScannerIsBuiltFromTheEnvironment) {
    const std::string path = ::testing::TempDir() + "s120-env-scene.pgm";
    {
        // The file is written and closed before the scanner is made, since the text may sit in the
        // stream's buffer until fclose.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // A plain-text PGM image of one pixel: width 1, height 1, maximum 10 and sample 5, so a
        // middle grey.
        std::fputs("P2\n1 1\n10\n5\n", file);
        std::fclose(file);
    }
    VirtualClock clock;
    auto sim = MakeProcessSimFromEnvironment(
        clock, {}, From({{"S120_SIM_SCENE", path}, {"S120_SIM_BUTTONS", "1@100+100"}}));
    ASSERT_TRUE(sim->scanner);
    // The finding is carried out of the callback in a local variable. The cast works on a pointer
    // and so gives null, not an exception, for a scene of another type.
    bool fileScene = false;
    sim->scanner->WithModel([&](ScannerModel& model, DeviceState&) {
        fileScene = dynamic_cast<const ImageScene*>(&model.bed().document()) != nullptr;
    });
    EXPECT_TRUE(fileScene);
    testing::Host host(*sim->scanner);
    // The press runs from 100 to 200 ms, so at 150 ms the button is still down. The sleep is in
    // virtual time and costs no real waiting.
    clock.Sleep(150);
    uint8_t buttons = 0;
    ASSERT_TRUE(host.ReadRegister(0x02, buttons));
    EXPECT_EQ(buttons, 0x06);
    std::remove(path.c_str());
}

// A process asked for a virtual scanner with a value it cannot use gets none: its bus is
// empty, so the driver finds no scanner rather than one that is not what was asked for.
TEST(SimEnvironment, AProcessMakesNoScannerWhenAValueCannotBeUsed) {
    VirtualClock clock;
    // The lamp fault and the seed are both usable; the single unknown fault name is enough to
    // refuse the whole scanner.
    auto sim = MakeProcessSimFromEnvironment(
        clock, {}, From({{"S120_SIM_FAULTS", "lamp,gremlins"}, {"S120_SIM_SEED", "7"}}));
    // The sim object itself still exists, as its bus is needed for the check below.
    ASSERT_TRUE(sim);
    EXPECT_FALSE(sim->scanner);
    // Preset to None, so that NoDevice can only have come from Open.
    s120::OpenError error = s120::OpenError::None;
    EXPECT_EQ(sim->bus.Open(0, &error), nullptr);
    EXPECT_EQ(error, s120::OpenError::NoDevice);
}

}  // namespace
}  // namespace s120::sim
