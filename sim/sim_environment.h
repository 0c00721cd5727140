// The settings of a virtual scanner in a real process (S120_DEVICE=sim), from environment
// variables:
//
//   S120_SIM_SCENE      PNM or PNG file to lay on the glass (unset: the built-in test chart)
//   S120_SIM_SCENE_DPI  resolution of that file (unset: what the PNG records, else 300), up to
//                       100000
//   S120_SIM_SEED       seed of the sensor's variations and noise (unsigned integer)
//   S120_SIM_NOISE      scale of the sensor noise, 0 for none (default 1), at most 1000
//   S120_SIM_BUTTONS    button presses, "button@ms+ms" separated by commas: button 1-3
//                       pressed that many ms after the scanner was made, held that long
//   S120_SIM_BUS        "slow": the slow bus (bus-speed byte 0, about 1 MB/s); "fast" (default)
//   S120_SIM_TIMING     memory-timing window of register 0x79, "low-high" (default 0x30-0x70)
//   S120_SIM_FAULTS     device faults, separated by commas: lamp (never lights), motor
//                       (jammed), home-sensor (never sees the carriage), scan-data (no line)
//   S120_SIM_START      carriage position at power-on, full steps from the home stop
//   S120_SIM_SPEED      the mechanics and optics run this many times faster than real time
//   S120_SIM_STATE      state file that keeps the scanner between processes
//   S120_SIM_TRACE      trace file of every transfer (sim/process_sim.h)
//
// A value that cannot be used is reported and left out; the rest still apply. (A real process
// then makes no virtual scanner at all: sim/process_sim.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/virtual_scanner.h"

namespace s120::sim {

// The value of an environment variable; empty when it is not set.
using EnvironmentLookup = std::function<std::string(const char* name)>;

// Applies the variables to `options`; `nowMs` is the clock's time when the scanner is made.
// Returns a message for each value that was left out.
std::vector<std::string> ApplySimEnvironment(const EnvironmentLookup& lookup, uint64_t nowMs,
                                             VirtualScannerOptions& options);

}  // namespace s120::sim
