// The virtual scanner for a real process: one scanner at device index 0 of a SimUsbBus, on the
// process's clock, set up by the S120_SIM_* environment variables (sim/sim_environment.h).
// When S120_SIM_TRACE names a file, every transfer is written to it as it happens, one trace
// line each, flushed per line.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "sim/sim_environment.h"
#include "sim/sim_usb_bus.h"
#include "sim/virtual_scanner.h"

namespace s120::sim {

inline constexpr char kTraceVariable[] = "S120_SIM_TRACE";

struct ProcessSim {
    std::shared_ptr<VirtualScanner> scanner;
    SimUsbBus bus;
};

// Applies the S120_SIM_* variables read through `lookup` to `options`. Each value that cannot
// be used is reported on the standard error stream, through stdio: this runs while the
// library loads, before a host's C++ streams may exist. False when any value could not be
// used (or applying them failed): then the process is to have no virtual scanner at all, so
// that a mistyped setting never runs a scanner other than the one asked for.
bool ApplySimEnvironmentOrReport(const EnvironmentLookup& lookup, uint64_t nowMs,
                                 VirtualScannerOptions& options);

// Records are not kept in memory (a long-running process would pile them up); the trace file
// is the record. A trace file that cannot be opened leaves the scanner untraced. When a
// setting cannot be used (ApplySimEnvironmentOrReport), the bus stays empty and `scanner`
// null: the driver finds no scanner.
std::unique_ptr<ProcessSim> MakeProcessSim(s120::Clock& clock, VirtualScannerOptions options = {});
// The same with the environment read through `lookup`.
std::unique_ptr<ProcessSim> MakeProcessSimFromEnvironment(s120::Clock& clock,
                                                          VirtualScannerOptions options,
                                                          const EnvironmentLookup& lookup);

// The same with the trace path given instead of read from the environment (empty: no trace).
std::unique_ptr<ProcessSim> MakeProcessSimWithTrace(s120::Clock& clock,
                                                    VirtualScannerOptions options,
                                                    const std::string& tracePath);

}  // namespace s120::sim
