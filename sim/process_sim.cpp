#include "sim/process_sim.h"

#include <cstdlib>
#include <fstream>

namespace s120::sim {

std::unique_ptr<ProcessSim> MakeProcessSimWithTrace(s120::Clock& clock,
                                                    VirtualScannerOptions options,
                                                    const std::string& tracePath) {
    options.keepRecords = false;
    auto sim = std::make_unique<ProcessSim>();
    sim->scanner = std::make_shared<VirtualScanner>(clock, options);
    if (!tracePath.empty()) {
        auto file = std::make_unique<std::ofstream>(tracePath, std::ios::out | std::ios::trunc);
        if (file->is_open()) {
            sim->scanner->SetTrace(std::move(file));
        }
    }
    sim->bus.Place(0, sim->scanner);
    return sim;
}

std::unique_ptr<ProcessSim> MakeProcessSim(s120::Clock& clock, VirtualScannerOptions options) {
    const char* path = std::getenv(kTraceVariable);
    return MakeProcessSimWithTrace(clock, options, path != nullptr ? path : "");
}

}  // namespace s120::sim
