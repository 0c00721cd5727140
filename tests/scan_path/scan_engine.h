// The device engine the scan path's whole-session tests run on.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "stand_in_engine.h"

namespace s120::test {

inline std::unique_ptr<sim::DeviceEngine> MakeScanEngine(Clock& /*clock*/) {
    return std::make_unique<StandInEngine>();
}

}  // namespace s120::test
