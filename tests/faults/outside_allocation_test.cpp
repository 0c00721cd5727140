// Allocations that do not go through the memory service - the driver's strings, vectors,
// register lists and function objects, all from operator new - failing in turn: on the calling
// thread inside an export (the exception ends the export with 0, as the C shim ends it) and on
// the driver's own threads (the scan reader, the button poller). Whatever the failure does to
// the call it happens in, the process goes on, the caller's StopScan works, nothing of the
// attempt is left, and the same calls then give what a healthy run gives.
//
// This program counts and fails operator new itself. Only the driver's own allocations count:
// those of the virtual scanner, the virtual clock and the other stand-ins for the system are
// left out, as a real system's are not C++ allocations.
#include <gtest/gtest.h>

// This program's operator delete frees what its operator new took from malloc; the compiler,
// which takes them for the library's, would call that a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "model/driver_status.h"
#include "scan_path/scan_engine.h"
#include "support/test_platform.h"

#ifndef S120_OUTSIDE_ALLOCATION_POINTS
#define S120_OUTSIDE_ALLOCATION_POINTS 100000
#endif

namespace {

// Which thread kinds count their allocations, and how many each has made since the last arm.
enum Kind { kCaller = 0, kDriverThread = 1, kKinds = 2 };
std::atomic<uint64_t> counted[kKinds];
std::atomic<uint64_t> failAt[kKinds];
thread_local int countingAs = -1;  // the kind this thread counts as, -1: not counting
thread_local int paused = 0;       // inside a stand-in for the system

void CountAllocation() {
    if (countingAs < 0 || paused > 0)
        return;
    const uint64_t n = counted[countingAs].fetch_add(1) + 1;
    if (n == failAt[countingAs].load())
        throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t bytes) {
    CountAllocation();
    if (void* block = std::malloc(bytes != 0 ? bytes : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace s120 {
namespace {

struct Paused {
    Paused() { ++paused; }
    ~Paused() { --paused; }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;
};

class PausingClock final : public Clock {
  public:
    explicit PausingClock(Clock& inner) : inner_(inner) {}
    uint32_t TickCount() override {
        Paused p;
        return inner_.TickCount();
    }
    void Sleep(uint32_t ms) override {
        Paused p;
        inner_.Sleep(ms);
    }
    void BusyWait(uint32_t ms) override {
        Paused p;
        inner_.BusyWait(ms);
    }
    void BeginBlocking() override {
        Paused p;
        inner_.BeginBlocking();
    }
    void EndBlocking() override {
        Paused p;
        inner_.EndBlocking();
    }

  private:
    Clock& inner_;
};

class PausingDevice final : public UsbDevice {
  public:
    explicit PausingDevice(std::unique_ptr<UsbDevice> inner) : inner_(std::move(inner)) {}
    ~PausingDevice() override {
        Paused p;
        inner_.reset();
    }
    bool ReadDeviceDescriptor(DeviceDescriptor& descriptor) override {
        Paused p;
        return inner_->ReadDeviceDescriptor(descriptor);
    }
    UsbResult Control(const SetupPacket& setup, uint8_t* data) override {
        Paused p;
        return inner_->Control(setup, data);
    }
    UsbResult BulkIn(uint8_t* data, uint32_t length) override {
        Paused p;
        return inner_->BulkIn(data, length);
    }
    UsbResult BulkOut(const uint8_t* data, uint32_t length) override {
        Paused p;
        return inner_->BulkOut(data, length);
    }

  private:
    std::unique_ptr<UsbDevice> inner_;
};

class PausingBus final : public UsbBus {
  public:
    explicit PausingBus(UsbBus& inner) : inner_(inner) {}
    std::unique_ptr<UsbDevice> Open(uint32_t index, OpenError* error) override {
        Paused p;
        std::unique_ptr<UsbDevice> device = inner_.Open(index, error);
        if (!device)
            return nullptr;
        return std::make_unique<PausingDevice>(std::move(device));
    }

  private:
    UsbBus& inner_;
};

// Starting a thread is the system's work; what the thread then does is the driver's.
class CountingThreads final : public ThreadService {
  public:
    explicit CountingThreads(ThreadService& inner) : inner_(inner) {}
    std::unique_ptr<Thread> Start(std::function<void()> body, ThreadPriority priority) override {
        Paused p;
        return inner_.Start(
            [body = std::move(body)] {
                countingAs = kDriverThread;
                body();
                countingAs = -1;
            },
            priority);
    }
    uint64_t CurrentThreadId() override { return inner_.CurrentThreadId(); }

  private:
    ThreadService& inner_;
};

// A driver on the test platform's virtual scanner, through the stand-ins above.
struct Rig {
    Rig()
        : clock(platform.clock),
          sections(clock),
          threads(platform.threads),
          bus(platform.usb),
          ownPlatform(clock, threads, sections, platform.settings, platform.memory, bus,
                      platform.platform().hostExecutablePath, platform.platform().lockName,
                      kDefaultUsbIds) {
        // The scan path's stand-in engine behind the controller: quick, and repeatable.
        platform.scanner->SetEngine(test::MakeScanEngine(platform.clock));
        driver = std::make_unique<Driver>(ownPlatform);
    }
    ~Rig() {
        Paused p;
        driver.reset();
    }

    // One export call as a C caller makes it: an exception ends it with 0.
    int32_t Call(const std::function<int32_t(Driver&)>& call) {
        countingAs = kCaller;
        int32_t result = 0;
        try {
            result = call(*driver);
        } catch (...) {
            result = 0;
        }
        countingAs = -1;
        return result;
    }

    bool ScanFlag() { return sections.Data(platform.platform().lockName).scanInProgress != 0; }

    test::TestPlatform platform;
    PausingClock clock;
    test::VirtualSharedSectionService sections;
    CountingThreads threads;
    PausingBus bus;
    Platform ownPlatform;
    std::unique_ptr<Driver> driver;
};

// A caller's calls: `prefix` brings the driver to the start (nothing fails there), `body` is
// swept and collects what the calls deliver.
struct Calls {
    std::string name;
    std::function<void(Rig&)> prefix;
    std::function<void(Rig&, std::vector<uint8_t>& output)> body;
};

void PowerOn(Rig& rig) {
    rig.Call([](Driver& d) { return d.InitializeDriver(); });
    rig.Call([](Driver& d) { return d.InitializeScanner(); });
}

ScanRequest ColourScan() {
    ScanRequest r{};
    r.wLeft = 300;
    r.wTop = 300;
    r.wWidth = 300;
    r.wLength = 150;
    r.wPixels = 300;
    r.wLines = 150;
    r.byMode = 3;
    r.byBits = 8;
    r.byChannel = 2;
    r.wXRes = 300;
    r.wYRes = 300;
    return r;
}

std::vector<Calls> AllCalls() {
    std::vector<Calls> all;
    // A caller goes on only after a call that succeeded.
    all.push_back(
        {"power_on", nullptr, [](Rig& rig, std::vector<uint8_t>& output) {
             const int32_t driver = rig.Call([](Driver& d) { return d.InitializeDriver(); });
             const int32_t scanner =
                 driver == 1 ? rig.Call([](Driver& d) { return d.InitializeScanner(); }) : 0;
             output = {static_cast<uint8_t>(driver), static_cast<uint8_t>(scanner)};
         }});
    all.push_back(
        {"scan", PowerOn, [](Rig& rig, std::vector<uint8_t>& output) {
             ScanRequest r = ColourScan();
             const size_t total = size_t{r.wPixels} * 3 * r.wLines;
             if (rig.Call([&](Driver& d) { return d.SetScanParameter(&r); }) == 1 &&
                 rig.Call([](Driver& d) { return d.StartScan(); }) == 1) {
                 std::vector<uint8_t> piece(20000);
                 for (size_t got = 0; got < total;) {
                     const uint32_t n = static_cast<uint32_t>(std::min(piece.size(), total - got));
                     if (rig.Call([&](Driver& d) { return d.ReadScan(0, piece.data(), n); }) != 1)
                         break;
                     output.insert(output.end(), piece.begin(), piece.begin() + n);
                     got += n;
                 }
             }
             rig.Call([](Driver& d) { return d.StopScan(); });
         }});
    all.push_back({"maintenance", PowerOn, [](Rig& rig, std::vector<uint8_t>& output) {
                       rig.Call([](Driver& d) { return d.LampOn(); });
                       rig.Call([](Driver& d) { return d.SetPowerSaveTime(5); });
                       rig.Call([](Driver& d) { return d.LampOff(); });
                       RawScanSettings settings{};
                       settings.resolution = 300;
                       rig.Call([&](Driver& d) { return d.SendRawDataControl(&settings); });
                       FlashRamInfo info{};
                       rig.Call([&](Driver& d) { return d.ReadFlashRAMInfo(&info); });
                       std::vector<uint8_t> raw(info.rawBytes);
                       rig.Call([&](Driver& d) {
                           return d.ReadFlashRAMData(raw.data(), static_cast<uint32_t>(raw.size()),
                                                     0);
                       });
                       uint32_t result = 0;
                       rig.Call([&](Driver& d) { return d.SetModelNumber(7, &result); });
                       output.assign(raw.begin(), raw.end());
                   }});
    all.push_back({"button_poller", PowerOn, [](Rig& rig, std::vector<uint8_t>&) {
                       ButtonInfo info{};
                       rig.Call([&](Driver& d) { return d.InitialButton(&info); });
                       rig.platform.clock.Sleep(3050);
                       rig.Call([](Driver& d) { return d.TerminateDriver(); });
                   }});
    return all;
}

struct SweepCase {
    Calls calls;
    Kind kind;
};

std::vector<SweepCase> Cases() {
    std::vector<SweepCase> cases;
    for (const Calls& calls : AllCalls()) {
        if (calls.name != "button_poller")
            cases.push_back({calls, kCaller});
        if (calls.name == "scan" || calls.name == "button_poller")
            cases.push_back({calls, kDriverThread});
    }
    return cases;
}

void Arm(Kind kind, uint64_t at) {
    for (int k = 0; k < kKinds; ++k) {
        counted[k].store(0);
        failAt[k].store(k == kind ? at : 0);
    }
}

// Nothing of the attempt is left: the flag and the lock free, no driver thread, no buffer.
std::string Quiet(Rig& rig, int64_t liveBuffers) {
    std::string problems;
    if (rig.ScanFlag())
        problems += " scan flag still set;";
    Paused p;
    std::unique_ptr<SharedSection> other = rig.sections.Attach(rig.platform.platform().lockName);
    if (other->Lock().Acquire(0) != LockWait::Acquired)
        problems += " device lock not free;";
    else
        other->Lock().Release();
    if (rig.platform.clock.ParticipantCount() != 1)
        problems += " a driver thread still runs;";
    if (rig.platform.memory.liveBuffers() != liveBuffers)
        problems += " work buffers left;";
    return problems;
}

class OutsideAllocations : public ::testing::TestWithParam<SweepCase> {};

TEST_P(OutsideAllocations, AFailureAnywhereLeavesTheDriverWhole) {
    const SweepCase& c = GetParam();
    std::vector<uint8_t> healthyOutput;
    uint64_t allocations = 0;
    int64_t liveBuffers = 0;
    {
        Rig rig;
        if (c.calls.prefix)
            c.calls.prefix(rig);
        Arm(c.kind, 0);
        c.calls.body(rig, healthyOutput);
        allocations = counted[c.kind].load();
        liveBuffers = rig.platform.memory.liveBuffers();
        ASSERT_EQ(Quiet(rig, liveBuffers), "");
    }
    ASSERT_GT(allocations, 0u);
    // Every one, or in the sanitizer builds (many times slower) about 150 spread over the body.
    const uint64_t step = std::max<uint64_t>(1, allocations / S120_OUTSIDE_ALLOCATION_POINTS);
    uint64_t swept = 0;
    for (uint64_t k = 1; k <= allocations; k += step, ++swept) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocations));
        Rig rig;
        if (c.calls.prefix)
            c.calls.prefix(rig);
        Arm(c.kind, k);
        std::vector<uint8_t> output;
        c.calls.body(rig, output);
        Arm(c.kind, 0);
        // The caller ends what it began.
        if (rig.ScanFlag()) {
            EXPECT_EQ(rig.Call([](Driver& d) { return d.StopScan(); }), 1);
        }
        rig.Call([](Driver& d) { return d.TerminateDriver(); });
        ASSERT_EQ(Quiet(rig, liveBuffers), "");
        // A new button poller cannot start after TerminateDriver; the others run again.
        if (c.calls.name == "button_poller")
            continue;
        std::vector<uint8_t> again;
        c.calls.body(rig, again);
        EXPECT_TRUE(again == healthyOutput) << "the same calls give another result";
        ASSERT_EQ(Quiet(rig, liveBuffers), "");
    }
    std::printf("%s, %s: %llu of %llu allocations swept\n", c.calls.name.c_str(),
                c.kind == kCaller ? "calling thread" : "driver threads",
                static_cast<unsigned long long>(swept),
                static_cast<unsigned long long>(allocations));
}

INSTANTIATE_TEST_SUITE_P(Calls, OutsideAllocations, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return info.param.calls.name + (info.param.kind == kCaller
                                                                 ? "_calling_thread"
                                                                 : "_driver_threads");
                         });

}  // namespace
}  // namespace s120
