/*
 * Builds a virtual scanner on its bus for use by a whole process, with settings and a trace file
 * taken from environment variables. Each function prepares its part and hands on to the next,
 * ending in the one that creates the scanner. The lookup is a parameter, so a caller can supply
 * variables without touching the real environment.
 */
#include "sim/process_sim.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace s120::sim {

std::unique_ptr<ProcessSim> MakeProcessSimWithTrace(s120::Clock& clock,
                                                    VirtualScannerOptions options,
                                                    const std::string& tracePath) {
    options.keepRecords = false;
    auto sim = std::make_unique<ProcessSim>();
    sim->scanner = std::make_shared<VirtualScanner>(clock, options);
    if (!tracePath.empty()) {
        auto file = std::make_unique<std::ofstream>(tracePath, std::ios::out | std::ios::trunc);
        // A trace file that cannot be opened is passed over, and the scanner runs without one.
        if (file->is_open()) {
            sim->scanner->SetTrace(std::move(file));
        }
    }
    sim->bus.Place(0, sim->scanner);
    return sim;
}

std::unique_ptr<ProcessSim> MakeProcessSimFromEnvironment(s120::Clock& clock,
                                                          VirtualScannerOptions options,
                                                          const EnvironmentLookup& lookup) {
    // The options must be complete before the scanner is built from them. Problems are only
    // printed; the scanner is still made.
    for (const std::string& problem : ApplySimEnvironment(lookup, clock.TickCount(), options)) {
        std::cerr << "s120 virtual scanner: " << problem << '\n';
    }
    return MakeProcessSimWithTrace(clock, options, lookup(kTraceVariable));
}

std::unique_ptr<ProcessSim> MakeProcessSim(s120::Clock& clock, VirtualScannerOptions options) {
    return MakeProcessSimFromEnvironment(clock, options, [](const char* name) {
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null.
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    });
}

}  // namespace s120::sim
