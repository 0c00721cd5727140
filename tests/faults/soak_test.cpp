// A thousand whole scans in a row on one driver instance, on the virtual clock: random
// requests, some stopped half-way through reading, some with a transfer going wrong (the
// caller then stops the scan, and stops it again once the device answers). What the driver
// holds must stay flat from the 10th scan to the last: work buffers and their bytes, heap,
// threads, file descriptors, the scan flag and the lock.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "faults/sequences.h"

#ifndef S120_SOAK_DEFAULT_SCANS
#define S120_SOAK_DEFAULT_SCANS 1000
#endif

namespace s120::faults {
namespace {

size_t Entries(const char* directory) {
    size_t n = 0;
    if (DIR* dir = opendir(directory)) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++n;
        }
        closedir(dir);
    }
    return n;
}

struct Figures {
    int64_t liveBuffers = 0;
    int64_t liveBytes = 0;
    size_t heapBytes = 0;
    size_t participants = 0;
    size_t threads = 0;
    size_t descriptors = 0;
    int32_t scanFlag = 0;
    bool lockFree = false;
    uint64_t openAttempts = 0;  // opens of the device so far
};

Figures Measure(SweepRun& run) {
    Figures f;
    test::TestPlatform& p = run.platform();
    f.liveBuffers = p.memory.liveBuffers();
    f.liveBytes = p.memory.liveBytes();
    f.heapBytes = mallinfo2().uordblks;
    f.participants = p.clock.ParticipantCount();
    // A reader whose body has just returned may still be on its way out of the system for a
    // moment; it is not a thread the driver keeps.
    f.threads = Entries("/proc/self/task");
    for (int i = 0; i < 100 && f.threads > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        f.threads = Entries("/proc/self/task");
    }
    f.descriptors = Entries("/proc/self/fd");
    f.scanFlag = p.shared().scanInProgress.load();
    f.openAttempts = p.usb.OpenAttemptCount();
    std::unique_ptr<SharedSection> other = p.sharedSections().Attach(p.platform().lockName);
    f.lockFree = other->Lock().Acquire(0) == LockWait::Acquired;
    if (f.lockFree)
        other->Lock().Release();
    return f;
}

ScanRequest RandomRequest(std::mt19937& random) {
    static constexpr uint16_t kDpi[] = {75, 100, 150, 200, 300, 600};
    static constexpr uint8_t kModes[] = {0, 2, 3};
    const uint16_t dpi = kDpi[random() % std::size(kDpi)];
    const uint8_t mode = kModes[random() % std::size(kModes)];
    const uint8_t bits = mode == 0 ? 1 : (random() % 4 == 0 ? 16 : 8);
    const uint16_t width = static_cast<uint16_t>(30 + random() % 300);
    const uint16_t length = static_cast<uint16_t>(10 + random() % (dpi >= 600 ? 20 : 60));
    return MakeRequest(mode, bits, dpi, static_cast<uint16_t>(random() % 1500),
                       static_cast<uint16_t>(random() % 2000), width, length);
}

uint32_t Scans() {
    const char* text = std::getenv("S120_SOAK_SCANS");
    return text ? static_cast<uint32_t>(std::max(20, std::atoi(text)))
                : uint32_t{S120_SOAK_DEFAULT_SCANS};
}

TEST(Soak, AThousandScansLeaveNothingBehind) {
    const uint32_t scans = Scans();
    // The scanner keeps no records: a thousand scans of them would be the heap's growth.
    test::TestPlatformOptions options;
    options.scanner.keepRecords = false;
    SweepRun run(options);
    Driver& d = run.driver();
    ASSERT_EQ(d.InitializeDriver(), 1);
    ASSERT_EQ(d.InitializeScanner(), 1);
    std::mt19937 random(0x5120);
    std::vector<Figures> figures;
    uint32_t completed = 0, cancelled = 0, faulted = 0, stopRetries = 0;
    std::vector<uint8_t> piece;
    for (uint32_t scan = 0; scan < scans; ++scan) {
        const ScanRequest request = RandomRequest(random);
        ScanRequest r = request;
        const uint32_t kind = random() % 10;  // 0-1 a fault, 2-3 stopped half-way
        if (kind < 2) {
            // One of the scan's transfers goes wrong, once or from then on.
            static constexpr sim::FaultAction kActions[] = {
                sim::FaultAction::Fail, sim::FaultAction::Stall, sim::FaultAction::Short};
            run.scanner().AddFault({std::nullopt, std::nullopt,
                                    static_cast<uint32_t>(1 + random() % 400),
                                    kActions[random() % std::size(kActions)], 0});
            ++faulted;
        }
        const uint32_t total = LineBytes(request) * request.wLines;
        const uint32_t wanted = kind == 2 || kind == 3 ? total / 2 : total;
        bool complete = false;
        if (d.SetScanParameter(&r) == 1 && d.StartScan() == 1) {
            uint32_t done = 0;
            while (done < wanted) {
                const uint32_t size = std::min<uint32_t>(wanted - done, 1 + random() % 70000);
                piece.resize(size);
                if (d.ReadScan(0, piece.data(), size) != 1)
                    break;
                done += size;
            }
            complete = done == wanted;
        }
        if (d.StopScan() != 1) {
            // The device answers again; the caller stops once more.
            run.scanner().ClearFaults();
            run.scanner().ClearStalls();
            ++stopRetries;
            ASSERT_EQ(d.StopScan(), 1) << "scan " << scan;
        }
        run.scanner().ClearFaults();
        run.scanner().ClearStalls();
        if (complete)
            ++(wanted == total ? completed : cancelled);
        figures.push_back(Measure(run));
        ASSERT_EQ(figures.back().scanFlag, 0) << "scan " << scan;
        ASSERT_TRUE(figures.back().lockFree) << "scan " << scan;
        ASSERT_EQ(figures.back().participants, 1u) << "scan " << scan;
    }

    const Figures& tenth = figures[9];
    Figures highest = tenth;
    for (size_t i = 9; i < figures.size(); ++i) {
        highest.liveBuffers = std::max(highest.liveBuffers, figures[i].liveBuffers);
        highest.liveBytes = std::max(highest.liveBytes, figures[i].liveBytes);
        highest.heapBytes = std::max(highest.heapBytes, figures[i].heapBytes);
        highest.threads = std::max(highest.threads, figures[i].threads);
        highest.descriptors = std::max(highest.descriptors, figures[i].descriptors);
    }
    const Figures& last = figures.back();
    std::printf(
        "%u scans: %u read whole, %u stopped half-way, %u with a fault (%u stops "
        "repeated); virtual time %llu s\n",
        scans, completed, cancelled, faulted, stopRetries,
        static_cast<unsigned long long>(run.platform().clock.Now() / 1000));
    std::printf(
        "scan 10 / highest after / last: work buffers %lld / %lld / %lld, bytes %lld / "
        "%lld / %lld, heap %zu / %zu / %zu, threads %zu / %zu / %zu, descriptors %zu / "
        "%zu / %zu\n",
        static_cast<long long>(tenth.liveBuffers), static_cast<long long>(highest.liveBuffers),
        static_cast<long long>(last.liveBuffers), static_cast<long long>(tenth.liveBytes),
        static_cast<long long>(highest.liveBytes), static_cast<long long>(last.liveBytes),
        tenth.heapBytes, highest.heapBytes, last.heapBytes, tenth.threads, highest.threads,
        last.threads, tenth.descriptors, highest.descriptors, last.descriptors);
    EXPECT_GT(completed, scans / 4);
    EXPECT_EQ(highest.liveBuffers, tenth.liveBuffers);
    EXPECT_EQ(highest.liveBytes, tenth.liveBytes);
    EXPECT_EQ(highest.threads, tenth.threads);
    EXPECT_EQ(highest.descriptors, tenth.descriptors);
    // Neither the driver nor the virtual scanner keeps anything per scan, also over the device
    // opens of every transfer: the heap settles within the allocator's own bookkeeping (which
    // grows for a few hundred scans of changing sizes) and stays there for the second half.
    const Figures& half = figures[figures.size() / 2];
    size_t highestLater = half.heapBytes;
    for (size_t i = figures.size() / 2; i < figures.size(); ++i)
        highestLater = std::max(highestLater, figures[i].heapBytes);
    std::printf(
        "heap after scan 10 / half-way / highest later: %zu / %zu / %zu over %llu device "
        "opens\n",
        tenth.heapBytes, half.heapBytes, highestLater,
        static_cast<unsigned long long>(last.openAttempts - tenth.openAttempts));
    EXPECT_LT(highest.heapBytes, tenth.heapBytes + (512u << 10));
    EXPECT_LT(highestLater, half.heapBytes + (128u << 10));
}

}  // namespace
}  // namespace s120::faults
