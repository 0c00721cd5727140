#include "process/posix/process_platform.h"

#include <cstdlib>
#include <iostream>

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

std::optional<std::string_view> Lookup(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string_view(value);
}

}  // namespace

std::optional<uint16_t> ParseUsbId(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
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
struct ProcessPlatform::VirtualDevice {
    VirtualDevice(Clock& clock, UsbIds ids, const std::string& tracePath)
        : sim(sim::MakeProcessSimWithTrace(clock, Options(clock, ids), "")) {
        if (tracePath.empty())
            return;
        if (std::unique_ptr<std::ostream> trace = files::OpenPrivateOutputFile(tracePath))
            sim->scanner->SetTrace(std::move(trace));
    }
    UsbBus& bus() { return sim->bus; }

    // The scanner's own settings (scene, noise, buttons, speed, ...) come from the S120_SIM_*
    // variables, read like every other variable of this library.
    static sim::VirtualScannerOptions Options(Clock& clock, UsbIds ids) {
        sim::VirtualScannerOptions options;
        options.vendorId = ids.vendorId;
        options.productId = ids.baseProductId;
        options.keepRecords = false;
        const auto lookup = [](const char* name) {
            const char* value = secure_getenv(name);
            return std::string(value != nullptr ? value : "");
        };
        for (const std::string& problem :
             sim::ApplySimEnvironment(lookup, clock.TickCount(), options))
            std::cerr << "s120 virtual scanner: " << problem << '\n';
        return options;
    }

    std::unique_ptr<sim::ProcessSim> sim;
};

ProcessSettings ReadProcessSettings() {
    return ReadProcessSettings(&secure_getenv);
}

ProcessPlatform::ProcessPlatform() : ProcessPlatform(ReadProcessSettings()) {}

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

ProcessPlatform::~ProcessPlatform() = default;

}  // namespace s120::posix
