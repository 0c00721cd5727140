/*
 * Turns environment variables into a ProcessSettings value and builds from it the services that a
 * Platform bundles for the driver. The default constructor reads the settings and delegates to the
 * constructor that takes them, so both share one build path. The settings then pick one source of
 * scanners: the simulated bus or the real one. A variable that is absent, empty or an unreadable
 * ID leaves the default of its field in place.
 */
#include "process/posix/process_platform.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <ostream>

#include "platform/files/private_output_file.h"
#include "platform/posix/host_executable.h"
#include "platform/posix/real_usb_bus.h"
#include "sim/process_sim.h"
#include "sim/sim_environment.h"

namespace s120::posix {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A variable set to nothing counts as unset. The view points into the storage that the lookup
// returned, so callers copy or parse it at once.
std::optional<std::string_view> Lookup(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string_view(value);
}

}  // namespace

// Digits accumulate from the left: "0x1aF" gives 1, then 1 * 16 + 10 = 26, then 26 * 16 + 15 =
// 431.
std::optional<uint16_t> ParseUsbId(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    // A bare "0x" is too short to lose its prefix, so the digit loop meets the 'x' and refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // Leading zeros count towards the four digits, so "00001" is refused. The limit keeps the
    // value at or below 0xFFFF, and the final narrowing loses nothing.
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return static_cast<uint16_t>(value);
}

ProcessSettings ReadProcessSettings(const EnvironmentLookup& lookup) {
    ProcessSettings settings;
    // The match is exact: "SIM" or "sim " selects the real bus.
    if (auto device = Lookup(lookup, "S120_DEVICE"))
        settings.virtualScanner = *device == "sim";
    if (auto path = Lookup(lookup, "S120_SIM_TRACE"))
        settings.simTracePath = std::string(*path);
    if (auto path = Lookup(lookup, "S120_SETTINGS"))
        settings.settingsPath = std::string(*path);
    if (auto name = Lookup(lookup, "S120_LOCK_NAME"))
        settings.lockName = std::string(*name);
    if (auto text = Lookup(lookup, "S120_VENDOR_ID")) {
        if (auto id = ParseUsbId(*text))
            settings.usbIds.vendorId = *id;
    }
    if (auto text = Lookup(lookup, "S120_PRODUCT_ID")) {
        if (auto id = ParseUsbId(*text))
            settings.usbIds.baseProductId = *id;
    }
    return settings;
}

// The virtual scanner, identified by the IDs the driver looks for. Its trace file, which may
// lie in a directory that others can write to, is opened so that nobody can divert it.
// Its own settings (scene, noise, buttons, speed, ...) come from the S120_SIM_* variables,
// read like every other variable of this library; when one cannot be used, or the scanner
// cannot be made, the bus stays empty and the driver finds no scanner.
struct ProcessPlatform::VirtualDevice {
    VirtualDevice(Clock& clock, UsbIds ids, const std::string& tracePath)
        : sim(Make(clock, ids, tracePath)) {}
    UsbBus& bus() { return sim->bus; }

    // Each return hands back an object, an empty ProcessSim at worst, because bus() dereferences
    // sim without a check.
    static std::unique_ptr<sim::ProcessSim> Make(Clock& clock, UsbIds ids,
                                                 const std::string& tracePath) {
        sim::VirtualScannerOptions options;
        options.vendorId = ids.vendorId;
        options.productId = ids.baseProductId;
        options.keepRecords = false;
        // A null result becomes an empty string, since std::string cannot be built from null.
        const auto lookup = [](const char* name) {
            const char* value = secure_getenv(name);
            return std::string(value != nullptr ? value : "");
        };
        if (!sim::ApplySimEnvironmentOrReport(lookup, clock.TickCount(), options))
            return std::make_unique<sim::ProcessSim>();
        // MakeProcessSimFromEnvironment would read the variables a second time, and open the
        // trace file as any file.
        std::unique_ptr<sim::ProcessSim> made;
        try {
            made = sim::MakeProcessSimWithTrace(clock, options, "");
            if (!tracePath.empty()) {
                // A null stream leaves the scanner working without a trace, but an exception here
                // replaces the finished scanner with an empty one.
                if (std::unique_ptr<std::ostream> trace = files::OpenPrivateOutputFile(tracePath))
                    made->scanner->SetTrace(std::move(trace));
            }
        } catch (const std::exception& e) {
            const std::string line = std::string("s120 virtual scanner: cannot be made (") +
                                     e.what() + "); the driver finds no scanner\n";
            std::fputs(line.c_str(), stderr);
            made = std::make_unique<sim::ProcessSim>();
        }
        return made;
    }

    std::unique_ptr<sim::ProcessSim> sim;
};

ProcessSettings ReadProcessSettings() {
    // secure_getenv returns null in a process with raised privileges, so every lookup fails and
    // the defaults stand.
    return ReadProcessSettings(&secure_getenv);
}

ProcessPlatform::ProcessPlatform() : ProcessPlatform(ReadProcessSettings()) {}

// Members are built in their declaration order, not in the order written here. clock_ therefore
// has to stay declared ahead of virtualDevice_, which is given it, and platform_ last, because its
// initialiser dereferences whichever bus was made.
ProcessPlatform::ProcessPlatform(const ProcessSettings& settings)
    : settings_(settings.settingsPath),
      virtualDevice_(settings.virtualScanner ? std::make_unique<VirtualDevice>(
                                                   clock_, settings.usbIds, settings.simTracePath)
                                             : nullptr),
      realBus_(settings.virtualScanner ? nullptr : MakeRealUsbBus(settings.usbIds.vendorId)),
      platform_{clock_,
                threads_,
                sharedSection_,
                settings_,
                memory_,
                virtualDevice_ ? virtualDevice_->bus() : *realBus_,
                HostExecutablePath(),
                settings.lockName,
                settings.usbIds} {}

// Defined here because destroying the unique_ptr needs the complete VirtualDevice, which the
// header only declares.
ProcessPlatform::~ProcessPlatform() = default;

}  // namespace s120::posix
