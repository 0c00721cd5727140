// Speed of the block chain on blocks of the size a scan reads, for the modes that matter, and
// of memcpy over the same bytes in the same run: the ratio of the two stays meaningful on a
// busy machine. Prints MB/s of raw input and the chain's peak allocation per mode.
//
//   s120_pixel_chain_bench                                 full run
//   s120_pixel_chain_bench --benchmark_repetitions=5       medians of five runs
//   s120_pixel_chain_bench --benchmark_min_time=0.01       short run (CI)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "image/block_size.h"
#include "image/gamma_tables.h"
#include "image/pixel_chain.h"

namespace s120 {
namespace {

// Zero-filled heap buffers, counting what is held now and at most.
class CountingMemory : public MemoryService {
  public:
    WorkBuffer Allocate(size_t bytes) override {
        void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
        if (!p)
            return {};
        held_ += bytes;
        peak_ = std::max(peak_, held_);
        sizes_[p] = bytes;
        current_ = this;
        return WorkBuffer(p, bytes, [](void* q) {
            current_->held_ -= current_->sizes_[q];
            current_->sizes_.erase(q);
            std::free(q);
        });
    }
    size_t peak() const { return peak_; }

  private:
    static inline CountingMemory* current_ = nullptr;  // one at a time in this program
    size_t held_ = 0;
    size_t peak_ = 0;
    std::map<void*, size_t> sizes_;
};

struct Mode {
    const char* name;
    uint8_t colourMode;
    uint8_t bits;
    uint16_t hwRes;
    uint32_t hwPixels;
    uint32_t cropPixels;
    uint8_t outColourMode;
    uint16_t outRes;
};

const Mode kModes[] = {
    {"colour300_8bit_full", 4, 24, 300, 2568, 2552, 4, 300},
    {"grey600_8bit_to400", 2, 8, 600, 5120, 5100, 2, 400},
    {"colour1200_16bit", 4, 48, 1200, 10224, 10200, 4, 1200},
    {"onebit300", 2, 8, 300, 2568, 2552, 0, 300},
};

PixelChainSettings SettingsFor(const Mode& m) {
    PixelChainSettings s;
    s.hwXRes = s.hwYRes = m.hwRes;
    s.hwPixels = m.hwPixels;
    s.hwBitsPerPixel = m.bits;
    s.hwColourMode = m.colourMode;
    s.greyChannel = 2;
    s.shadingEnable = 1;
    s.gammaEnable = 1;
    s.cropLeft = 0;
    s.cropPixels = m.cropPixels;
    s.outColourMode = m.outColourMode;
    s.outXRes = s.outYRes = m.outRes;
    s.outPixels = static_cast<uint32_t>(m.cropPixels * (double(m.outRes) / m.hwRes));
    return s;
}

// A scene-like raw block: smooth gradients with noise, the range a white-referenced sensor
// gives.
std::vector<uint8_t> RawBlocks(uint32_t rawLineBytes, uint32_t lines, int count) {
    std::mt19937 random(1);
    std::vector<uint8_t> b(size_t{rawLineBytes} * lines * count);
    for (size_t k = 0; k < b.size(); ++k) {
        const int base = static_cast<int>((k / 7) % 200) + 20;
        b[k] =
            static_cast<uint8_t>(std::clamp(base + static_cast<int>(random() % 21) - 10, 0, 255));
    }
    return b;
}

constexpr int kDistinctBlocks = 4;

std::map<std::string, size_t>& PeakByMode() {
    static std::map<std::string, size_t> peaks;
    return peaks;
}

void BM_PixelChain(benchmark::State& state, const Mode& mode) {
    const PixelChainSettings s = SettingsFor(mode);
    const uint32_t r = s.RawLineBytes();
    const uint32_t lines = LinesPerBlock(r);
    const size_t blockBytes = BlockBytes(r);
    const std::vector<uint8_t> raw = RawBlocks(r, lines, kDistinctBlocks);

    std::vector<uint16_t> dark(size_t{s.hwPixels} * (s.IsColour() ? 3 : 1), 0x0C00);
    std::vector<uint16_t> white(dark.size());
    for (size_t k = 0; k < white.size(); ++k)
        white[k] = static_cast<uint16_t>(0xD000 + (k * 37) % 0x1000);
    GammaTables gamma;
    uint8_t identity[256];
    for (int i = 0; i < 256; ++i)
        identity[i] = static_cast<uint8_t>(i);
    gamma.SetGammaTable(identity, 0, 256);
    gamma.BuildGammaLut(s.hwXRes);

    std::vector<uint8_t> buffer(BlockBufferBytes(r));
    CountingMemory memory;
    PixelChainState chain(memory);
    const ShadingTables tables{dark.data(), white.data(), dark.size()};
    uint64_t finished = 0;
    int next = 0;
    for (auto _ : state) {
        // As the read loop does: the block from its ring slot into the block buffer.
        std::memcpy(buffer.data(), raw.data() + blockBytes * next, blockBytes);
        next = (next + 1) % kDistinctBlocks;
        finished +=
            ProcessBlock(buffer.data(), buffer.size(), lines, s, tables, gamma.gammaLut(), chain);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blockBytes));
    state.counters["block_KB"] = static_cast<double>(blockBytes) / 1024.0;
    state.counters["peak_alloc_KB"] = static_cast<double>(memory.peak()) / 1024.0;
    state.counters["out_per_in"] =
        static_cast<double>(finished) / static_cast<double>(state.iterations() * blockBytes);
    PeakByMode()[mode.name] = memory.peak();
}

void BM_Memcpy(benchmark::State& state, const Mode& mode) {
    const PixelChainSettings s = SettingsFor(mode);
    const size_t blockBytes = BlockBytes(s.RawLineBytes());
    const std::vector<uint8_t> raw =
        RawBlocks(s.RawLineBytes(), LinesPerBlock(s.RawLineBytes()), kDistinctBlocks);
    std::vector<uint8_t> buffer(blockBytes);
    int next = 0;
    for (auto _ : state) {
        std::memcpy(buffer.data(), raw.data() + blockBytes * next, blockBytes);
        next = (next + 1) % kDistinctBlocks;
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blockBytes));
}

// Console output as usual, then one line per mode: chain MB/s, memcpy MB/s, their ratio.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the mode; else the one run.
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration)
                continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end())
                continue;
            const std::string name = run.run_name.function_name;
            if (median || !medians_.count(name))
                rates_[name] = it->second.value / 1e6;
            if (median)
                medians_.insert(name);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nMB/s: 10^6 bytes of raw input per second\n");
        std::printf("%-22s %12s %12s %8s %14s\n", "mode", "chain MB/s", "memcpy MB/s", "ratio",
                    "peak alloc KB");
        for (const Mode& m : kModes) {
            const double chain = rates_[std::string("BM_PixelChain/") + m.name];
            const double copy = rates_[std::string("BM_Memcpy/") + m.name];
            std::printf("%-22s %12.1f %12.1f %8.4f %14.1f\n", m.name, chain, copy,
                        copy > 0 ? chain / copy : 0.0, PeakByMode()[m.name] / 1024.0);
        }
    }

  private:
    std::map<std::string, double> rates_;
    std::set<std::string> medians_;
};

}  // namespace
}  // namespace s120

int main(int argc, char** argv) {
    for (const s120::Mode& m : s120::kModes) {
        benchmark::RegisterBenchmark((std::string("BM_PixelChain/") + m.name).c_str(),
                                     s120::BM_PixelChain, m);
        benchmark::RegisterBenchmark((std::string("BM_Memcpy/") + m.name).c_str(), s120::BM_Memcpy,
                                     m);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    s120::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
