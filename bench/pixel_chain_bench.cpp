// Speed of the block chain on blocks of the size a scan reads, for the modes that matter and for
// every vector level this processor has, beside two yardsticks over the same raw bytes in the
// same run: memcpy, and a plain byte table lookup loop (dst[k] = lut[src[k]]). Their ratios
// stay meaningful on a busy machine, as does the chain's ratio to itself at the baseline level
// (/plain). By default every benchmark runs seven times in random interleaved order and the
// summary takes the medians.
//
//   s120_pixel_chain_bench                                  full run (7 interleaved repetitions)
//   s120_pixel_chain_bench --benchmark_repetitions=1 --benchmark_min_time=0.01   short run (CI)
//   taskset -c 3 s120_pixel_chain_bench                     one core
//   s120_pixel_chain_bench --one-pass=onebit300/neon        the chain once, no benchmark
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pipeline/block_size.h"
#include "pipeline/cpu_features.h"
#include "pipeline/gamma_tables.h"
#include "pipeline/pixel_chain.h"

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
    // 16-bit samples through every stage: registration and shadow filters, gamma, scaling.
    {"colour300_16bit", 4, 48, 300, 2568, 2552, 4, 300},
    {"grey600_16bit_to400", 2, 16, 600, 5120, 5100, 2, 400},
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

// The chain over `distinct` raw blocks of a mode at one level (the first ones of the same
// stream whatever their number), a block per call as the read loop runs it: from the block's
// ring slot, finished in the block buffer.
class ChainRun {
  public:
    ChainRun(const Mode& mode, VectorLevel level, int distinct = kDistinctBlocks)
        : s_(SettingsFor(mode)),
          lines_(LinesPerBlock(s_.RawLineBytes())),
          blockBytes_(BlockBytes(s_.RawLineBytes())),
          raw_(RawBlocks(s_.RawLineBytes(), lines_, distinct)),
          dark_(size_t{s_.hwPixels} * (s_.IsColour() ? 3 : 1), 0x0C00),
          white_(dark_.size()),
          buffer_(BlockBufferBytes(s_.RawLineBytes())),
          chain_(memory_) {
        for (size_t k = 0; k < white_.size(); ++k)
            white_[k] = static_cast<uint16_t>(0xD000 + (k * 37) % 0x1000);
        uint8_t identity[256];
        for (int i = 0; i < 256; ++i)
            identity[i] = static_cast<uint8_t>(i);
        gamma_.SetGammaTable(identity, 0, 256);
        gamma_.BuildGammaLut(s_.hwXRes);
        chain_.UseVectorLevel(level);
    }

    // Bytes finished from block `next` (of the distinct ones).
    uint64_t Block(int next) {
        const ShadingTables tables{dark_.data(), white_.data(), dark_.size()};
        ShadeIntoBlock(raw_.data() + blockBytes_ * next, blockBytes_, buffer_.data(),
                       buffer_.size(), lines_, s_, tables, chain_);
        return ProcessShadedBlock(buffer_.data(), buffer_.size(), lines_, s_, gamma_.gammaLut(),
                                  chain_);
    }
    size_t blockBytes() const { return blockBytes_; }
    const uint8_t* output() const { return buffer_.data(); }
    size_t peak() const { return memory_.peak(); }

  private:
    const PixelChainSettings s_;
    const uint32_t lines_;
    const size_t blockBytes_;
    const std::vector<uint8_t> raw_;
    std::vector<uint16_t> dark_;
    std::vector<uint16_t> white_;
    GammaTables gamma_;
    std::vector<uint8_t> buffer_;
    CountingMemory memory_;
    PixelChainState chain_;
};

void BM_PixelChain(benchmark::State& state, const Mode& mode, VectorLevel level) {
    ChainRun run(mode, level);
    uint64_t finished = 0;
    int next = 0;
    for (auto _ : state) {
        finished += run.Block(next);
        next = (next + 1) % kDistinctBlocks;
        benchmark::DoNotOptimize(run.output());
        benchmark::ClobberMemory();
    }
    const size_t blockBytes = run.blockBytes();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blockBytes));
    state.counters["block_KB"] = static_cast<double>(blockBytes) / 1024.0;
    state.counters["peak_alloc_KB"] = static_cast<double>(run.peak()) / 1024.0;
    state.counters["out_per_in"] =
        static_cast<double>(finished) / static_cast<double>(state.iterations() * blockBytes);
    PeakByMode()[mode.name] = run.peak();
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

// The plain table lookup every byte of a scan could at least cost: one pass from the block's
// ring slot into the block buffer through a 256-byte table. Kept a scalar loop in every build:
// GCC at -O3 "vectorises" it by assembling vectors byte by byte, which is a third slower than
// the scalar loop and would flatter the chain's ratio.
#if defined(__clang__)
__attribute__((noinline)) void LookupBytes(const uint8_t* __restrict src, uint8_t* __restrict dst,
                                           size_t n, const uint8_t* __restrict lut) {
#pragma clang loop vectorize(disable)
    for (size_t k = 0; k < n; ++k)
        dst[k] = lut[src[k]];
}
#else
__attribute__((noinline, optimize("no-tree-vectorize"))) void LookupBytes(
    const uint8_t* __restrict src, uint8_t* __restrict dst, size_t n,
    const uint8_t* __restrict lut) {
    for (size_t k = 0; k < n; ++k)
        dst[k] = lut[src[k]];
}
#endif

void BM_Lookup(benchmark::State& state, const Mode& mode) {
    const PixelChainSettings s = SettingsFor(mode);
    const size_t blockBytes = BlockBytes(s.RawLineBytes());
    const std::vector<uint8_t> raw =
        RawBlocks(s.RawLineBytes(), LinesPerBlock(s.RawLineBytes()), kDistinctBlocks);
    std::vector<uint8_t> buffer(blockBytes);
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = static_cast<uint8_t>(255 - i);
    int next = 0;
    for (auto _ : state) {
        LookupBytes(raw.data() + blockBytes * next, buffer.data(), blockBytes, lut);
        next = (next + 1) % kDistinctBlocks;
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blockBytes));
}

std::vector<VectorLevel> Levels() {
    std::vector<VectorLevel> levels;
    for (VectorLevel l :
         {VectorLevel::kBaseline, VectorLevel::kAvx2, VectorLevel::kAvx512, VectorLevel::kNeon}) {
        if (UsableVectorLevel(l) == l)
            levels.push_back(l);
    }
    return levels;
}

std::string ChainName(const Mode& m, VectorLevel level) {
    return std::string("BM_PixelChain/") + m.name + "/" + VectorLevelName(level);
}

// Console output as usual, then one line per mode and vector level: chain MB/s, and the chain
// over memcpy and over the lookup loop.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark; else the one run.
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
        std::printf("\nMB/s: 10^6 bytes of raw input per second (medians where repeated)\n");
        std::printf("%-22s %-9s %11s %11s %11s %9s %9s %9s %10s\n", "mode", "vectors", "chain MB/s",
                    "memcpy MB/s", "lookup MB/s", "/memcpy", "/lookup", "/plain", "peak KB");
        for (const Mode& m : kModes) {
            const double copy = rates_[std::string("BM_Memcpy/") + m.name];
            const double lookup = rates_[std::string("BM_Lookup/") + m.name];
            // The chain at the baseline level (the plain loops on ARM, SSE2 on x86).
            const double plain = rates_[ChainName(m, VectorLevel::kBaseline)];
            for (VectorLevel level : Levels()) {
                const double chain = rates_[ChainName(m, level)];
                if (chain == 0)
                    continue;  // not run (filtered out)
                std::printf("%-22s %-9s %11.1f %11.1f %11.1f %9.4f %9.3f %9.3f %10.1f\n", m.name,
                            VectorLevelName(level), chain, copy, lookup,
                            copy > 0 ? chain / copy : 0.0, lookup > 0 ? chain / lookup : 0.0,
                            plain > 0 ? chain / plain : 0.0, PeakByMode()[m.name] / 1024.0);
            }
        }
    }

  private:
    std::map<std::string, double> rates_;
    std::set<std::string> medians_;
};

// --one-pass=MODE/LEVEL [--blocks=N]: the chain over N blocks at that level (the first two of
// the benchmark's blocks in turn, the only ones made), and no benchmark: a run of known work
// whose executed instructions an emulator can count, less those of a run of fewer blocks
// (.ci/stage-arm64.sh counts them under qemu-aarch64).
int OnePass(const std::string& which, int blocks) {
    for (const Mode& m : kModes) {
        for (VectorLevel level : Levels()) {
            if (which != std::string(m.name) + "/" + VectorLevelName(level))
                continue;
            constexpr int kMade = 2;
            ChainRun run(m, level, kMade);
            uint64_t finished = 0;
            for (int k = 0; k < blocks; ++k)
                finished += run.Block(k % kMade);
            std::printf("%s: %d blocks of %zu raw bytes, %llu bytes out\n", which.c_str(), blocks,
                        run.blockBytes(), static_cast<unsigned long long>(finished));
            return 0;
        }
    }
    std::fprintf(stderr, "no mode and level %s on this processor\n", which.c_str());
    return 1;
}

}  // namespace
}  // namespace s120

int main(int argc, char** argv) {
    if (argc >= 2 && std::strncmp(argv[1], "--one-pass=", 11) == 0) {
        const int blocks = argc == 3 && std::strncmp(argv[2], "--blocks=", 9) == 0
                               ? std::atoi(argv[2] + 9)
                               : s120::kDistinctBlocks;
        return s120::OnePass(argv[1] + 11, blocks);
    }
    for (const s120::Mode& m : s120::kModes) {
        for (s120::VectorLevel level : s120::Levels()) {
            benchmark::RegisterBenchmark(s120::ChainName(m, level).c_str(), s120::BM_PixelChain, m,
                                         level);
        }
        benchmark::RegisterBenchmark((std::string("BM_Memcpy/") + m.name).c_str(), s120::BM_Memcpy,
                                     m);
        benchmark::RegisterBenchmark((std::string("BM_Lookup/") + m.name).c_str(), s120::BM_Lookup,
                                     m);
    }
    // Defaults first, so that the command line overrides them.
    std::vector<char*> args{argv[0]};
    std::string repetitions = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
    args.push_back(aggregates.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    s120::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
