// The virtual scanner's scan data: how fast the device model makes the lines of a whole scan
// (a full-bed colour scan at 600 dpi, and at 300 dpi), read in blocks as the driver's reader
// thread does.
#include <benchmark/benchmark.h>

#include "sim/virtual_clock.h"
#include "tests/sim/host_requests.h"

namespace s120::sim {
namespace {

void FullBedScan(benchmark::State& state) {
    const auto dpi = static_cast<uint16_t>(state.range(0));
    const auto lines = static_cast<uint32_t>(state.range(1));
    uint64_t bytes = 0;
    for (auto _ : state) {
        VirtualClock clock;
        VirtualScanner scanner(clock);
        testing::Host host(scanner);
        testing::ScanProgram scan;
        scan.modeDpi = dpi;
        scan.pixels = 2552 * dpi / 300 + 16;
        scan.moving = true;
        scan.phaseMode = dpi >= 600 ? 0x02 : 0x00;
        scan.stepPeriod = static_cast<uint16_t>(scan.linePeriod() / 2);
        scan.travel = 2 * lines + 20;
        scan.feedPad = 246;
        if (!testing::StartScan(host, scan)) {
            state.SkipWithError("scan did not start");
            return;
        }
        const uint32_t block = scan.lineBytes() * 32;
        uint64_t total = 0;
        for (uint32_t done = 0; done < lines; done += 32) {
            total += testing::ReadScanData(host, scanner, block).size();
        }
        benchmark::DoNotOptimize(total);
        bytes += total;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
// 11.7 inches of bed: 7020 lines at 600 dpi, 3510 at 300 dpi.
BENCHMARK(FullBedScan)->Args({600, 7020})->Args({300, 3510})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace s120::sim

BENCHMARK_MAIN();
