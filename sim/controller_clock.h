// The controller's clock: line periods, exposures, lamp windows and motor step periods count
// its cycles of 400 ns (2.5 MHz).
#pragma once

#include <cstdint>

namespace s120::sim {

inline constexpr uint64_t kControllerClocksPerMs = 2500;

}  // namespace s120::sim
