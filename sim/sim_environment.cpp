/*
 * Reads the simulator's settings as text and writes those that parse and lie in range into the
 * scanner options, one block for each variable. An empty value counts as unset and skips its
 * block. A refused value adds a message to the returned list and the next block still runs, so one
 * call reports several mistakes together. The blocks stand alone except for the scene's
 * resolution, which has to be known before the scene is loaded.
 */
#include "sim/sim_environment.h"

#include <charconv>
#include <cstdlib>

#include "sim/bed_geometry.h"
#include "sim/device_state_file.h"
#include "sim/image_scene.h"

namespace s120::sim {
namespace {

// Beyond these a scene would take the renderer forever, and noise overflow the sensor's
// arithmetic; neither means anything for a scanner of 1200 dpi.
constexpr double kMaxSceneDpi = 100000;
constexpr double kMaxNoise = 1000;

// Narrows the view without copying, so the result lives only as long as the caller's text. Blanks
// and tabs go; a newline stays and makes the number parsers refuse the value.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A whole unsigned number, decimal or with 0x in hexadecimal.
bool ParseUnsigned(std::string_view text, uint64_t& value) {
    text = Trim(text);
    int base = 10;
    // std::from_chars does not take a 0x prefix, so it is cut off here and the base passed
    // instead: "0x30" becomes "30" in base 16, which is 48. A bare "0x" is too short for this
    // branch and fails below, at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Both tests are needed: the error code catches overflow and text without digits, the end
    // pointer catches trailing characters, as in "12ms". A minus sign fails too, since from_chars
    // takes none for an unsigned type.
    return error == std::errc{} && end == text.data() + text.size();
}

bool ParseNumber(std::string_view text, double& value) {
    // strtod needs a terminated string, which a view does not promise, hence the copy.
    const std::string copy(Trim(text));
    if (copy.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    // Infinity and NaN also parse, so callers must check the range.
    return end == copy.c_str() + copy.size();
}

std::vector<std::string_view> Split(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    // Empty items are dropped: "lamp, ,motor," gives "lamp" and "motor". Without a further comma
    // `end` is the text's size, so `at` passes it and the loop stops. The parts are views into the
    // caller's text.
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        const std::string_view part = Trim(text.substr(at, end - at));
        if (!part.empty()) {
            parts.push_back(part);
        }
        at = end + 1;
    }
    return parts;
}

}  // namespace

std::vector<std::string> ApplySimEnvironment(const EnvironmentLookup& lookup, uint64_t nowMs,
                                             VirtualScannerOptions& options) {
    std::vector<std::string> problems;
    const auto bad = [&](const char* name, const std::string& value, const char* why) {
        problems.push_back(std::string(name) + "=\"" + value + "\": " + why);
    };
    DeviceModelOptions& model = options.model;

    double dpi = 0;
    if (const std::string text = lookup("S120_SIM_SCENE_DPI"); !text.empty()) {
        // The range is written as a negated "inside" test so that NaN, for which each comparison
        // is false, is refused as well.
        if (!ParseNumber(text, dpi) || !(dpi > 0 && dpi <= kMaxSceneDpi)) {
            bad("S120_SIM_SCENE_DPI", text, "not a resolution above 0 and up to 100000");
            // ParseNumber may have stored the refused number already. Back at 0, it counts as not
            // given and the scene is still loaded.
            dpi = 0;
        }
    }
    if (const std::string path = lookup("S120_SIM_SCENE"); !path.empty()) {
        SceneFile file = LoadSceneFile(path, dpi);
        if (file.scene) {
            model.scene = std::move(file.scene);
        } else {
            problems.push_back("S120_SIM_SCENE: " + file.error);
        }
    }
    if (const std::string text = lookup("S120_SIM_SEED"); !text.empty()) {
        if (!ParseUnsigned(text, model.seed)) {
            bad("S120_SIM_SEED", text, "not an unsigned number");
        }
    }
    if (const std::string text = lookup("S120_SIM_NOISE"); !text.empty()) {
        double noise = 0;
        if (ParseNumber(text, noise) && noise >= 0 && noise <= kMaxNoise) {
            model.noise = static_cast<float>(noise);
        } else {
            bad("S120_SIM_NOISE", text, "not a number from 0 to 1000");
        }
    }
    if (const std::string text = lookup("S120_SIM_BUTTONS"); !text.empty()) {
        for (std::string_view press : Split(text)) {
            const size_t at = press.find('@');
            const size_t plus = press.find('+');
            uint64_t button = 0, start = 0, length = 0;
            // Checked left to right, so the substr calls run only once both marks are found in the
            // right order. For "1@500+200", `at` is 1 and `plus` is 5, which gives button 1, start
            // 500 and length 200. A bad press is reported alone; its neighbours still count.
            if (at == std::string_view::npos || plus == std::string_view::npos || plus < at ||
                !ParseUnsigned(press.substr(0, at), button) || button < 1 || button > 3 ||
                !ParseUnsigned(press.substr(at + 1, plus - at - 1), start) ||
                !ParseUnsigned(press.substr(plus + 1), length) || length > UINT32_MAX) {
                bad("S120_SIM_BUTTONS", std::string(press), "not button@ms+ms with button 1-3");
                continue;
            }
            // The variable counts from the scanner's making, the model from the clock's zero: with
            // nowMs at 1000, a start of 500 becomes 1500.
            model.buttonPresses.push_back(
                {static_cast<uint8_t>(button), nowMs + start, static_cast<uint32_t>(length)});
        }
    }
    if (const std::string text = lookup("S120_SIM_BUS"); !text.empty()) {
        if (text == "slow") {
            // Only the two bus fields are taken from the preset, so that settings already in
            // `options` survive. "fast" changes nothing and leaves the caller's values.
            const VirtualScannerOptions slow = VirtualScannerOptions::SlowBus();
            options.busSpeed = slow.busSpeed;
            options.bulkBytesPerMs = slow.bulkBytesPerMs;
        } else if (text != "fast") {
            bad("S120_SIM_BUS", text, "neither slow nor fast");
        }
    }
    if (const std::string text = lookup("S120_SIM_TIMING"); !text.empty()) {
        const size_t dash = text.find('-');
        uint64_t low = 0, high = 0;
        // The first dash splits the text: "0x30-0x70" gives 48 and 112. Equal ends are accepted,
        // reversed ones are not.
        if (dash == std::string::npos || !ParseUnsigned(text.substr(0, dash), low) ||
            !ParseUnsigned(text.substr(dash + 1), high) || low > high || high > 0xFF) {
            bad("S120_SIM_TIMING", text, "not low-high within 0-255");
        } else {
            options.goodTiming = {static_cast<uint8_t>(low), static_cast<uint8_t>(high)};
        }
    }
    if (const std::string text = lookup("S120_SIM_FAULTS"); !text.empty()) {
        for (std::string_view fault : Split(text)) {
            // Faults are only switched on here; one that the caller has already set stays set.
            if (fault == "lamp") {
                model.faults.lampDead = true;
            } else if (fault == "motor") {
                model.faults.mechanics.motorJammed = true;
            } else if (fault == "home-sensor") {
                model.faults.mechanics.homeSensorDead = true;
            } else if (fault == "scan-data") {
                model.faults.noScanData = true;
            } else {
                bad("S120_SIM_FAULTS", std::string(fault), "not a known fault");
            }
        }
    }
    if (const std::string text = lookup("S120_SIM_START"); !text.empty()) {
        uint64_t steps = 0;
        if (ParseUnsigned(text, steps) && steps <= kEndOfTravelFullSteps) {
            model.startFullSteps = static_cast<int64_t>(steps);
        } else {
            bad("S120_SIM_START", text, "not a position from 0 to the end of travel");
        }
    }
    if (const std::string text = lookup("S120_SIM_SPEED"); !text.empty()) {
        uint64_t speed = 0;
        if (ParseUnsigned(text, speed) && speed >= 1 && speed <= 1000000) {
            model.timeScale = static_cast<uint32_t>(speed);
        } else {
            bad("S120_SIM_SPEED", text, "not a whole number of 1 or more");
        }
    }
    if (const std::string path = lookup("S120_SIM_STATE"); !path.empty()) {
        if (MayHoldDeviceSnapshot(path)) {
            options.stateFile = path;
        } else {
            bad("S120_SIM_STATE", path, "holds something other than a scanner's state");
        }
    }
    return problems;
}

}  // namespace s120::sim
