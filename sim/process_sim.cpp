/*
 * Builds the process's virtual scanner in layers. MakeProcessSim supplies a getenv lookup,
 * MakeProcessSimFromEnvironment turns the settings into options, and MakeProcessSimWithTrace
 * constructs the scanner and puts it on the bus. Settings are applied before anything is built, so
 * a rejected one yields an empty ProcessSim, not a null pointer.
 */
#include "sim/process_sim.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>

namespace s120::sim {

namespace {

// One line on the standard error stream, written whole.
void Report(const std::string& text) {
    // Joined first so that a single fputs carries the line and output from other threads cannot
    // fall between its parts.
    const std::string line = "s120 virtual scanner: " + text + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

bool ApplySimEnvironmentOrReport(const EnvironmentLookup& lookup, uint64_t nowMs,
                                 VirtualScannerOptions& options) {
    std::vector<std::string> problems;
    try {
        problems = ApplySimEnvironment(lookup, nowMs, options);
    } catch (const std::exception& e) {
        // When the call throws, the assignment never happens and the list is still empty; this
        // entry is what makes the function return false.
        problems.push_back(std::string("the S120_SIM_* settings could not be applied: ") +
                           e.what());
    } catch (...) {
        problems.push_back("the S120_SIM_* settings could not be applied");
    }
    for (const std::string& problem : problems)
        Report(problem);
    if (problems.empty())
        return true;
    Report("not made: the driver finds no scanner");
    return false;
}

std::unique_ptr<ProcessSim> MakeProcessSimWithTrace(s120::Clock& clock,
                                                    VirtualScannerOptions options,
                                                    const std::string& tracePath) {
    options.keepRecords = false;
    auto sim = std::make_unique<ProcessSim>();
    sim->scanner = std::make_shared<VirtualScanner>(clock, options);
    if (!tracePath.empty()) {
        auto file = std::make_unique<std::ofstream>(tracePath, std::ios::out | std::ios::trunc);
        // A failed open shows in the stream's state, not as an exception, hence the test before
        // ownership passes to the scanner.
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
    if (!ApplySimEnvironmentOrReport(lookup, clock.TickCount(), options)) {
        return std::make_unique<ProcessSim>();
    }
    // Exceptions end here; a partly built sim is destroyed on the way out, and the return below
    // makes a fresh one.
    try {
        return MakeProcessSimWithTrace(clock, options, lookup(kTraceVariable));
    } catch (const std::exception& e) {
        Report(std::string("cannot be made: ") + e.what() + "; the driver finds no scanner");
    } catch (...) {
        Report("cannot be made; the driver finds no scanner");
    }
    return std::make_unique<ProcessSim>();
}

std::unique_ptr<ProcessSim> MakeProcessSim(s120::Clock& clock, VirtualScannerOptions options) {
    return MakeProcessSimFromEnvironment(clock, options, [](const char* name) {
        const char* value = std::getenv(name);
        // A std::string must not be built from null, so an unset variable reads the same as an
        // empty one.
        return std::string(value != nullptr ? value : "");
    });
}

}  // namespace s120::sim
