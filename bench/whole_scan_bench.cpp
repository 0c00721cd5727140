// Whole pages scanned through the driver's exports on the virtual scanner and its virtual clock,
// as a caller scans them: SetScanParameter, SetGammaTable, StartScan, ReadScan in pieces until
// the page is in, StopScan. One power-on (InitializeDriver, InitializeScanner) comes first and is
// not counted. Per mode:
//   - the driver's CPU time for the page: the process's CPU time less the virtual scanner's (the
//     thread CPU time spent inside every call behind the USB port, where the device model makes
//     its lines), so the model's cost never counts as the driver's;
//   - the device time: virtual seconds of the page (SetScanParameter to the end of StopScan:
//     shading references, moves and the return included) and of its reading (the ReadScan
//     calls). Virtual time stands still while the host computes and the bus is instantaneous,
//     so the scanner always delivers at its line rate, and driver CPU while reading / reading
//     seconds is the driver's share of a core at the scanner's top data rate;
//   - the driver's peak memory: the most its MemoryService buffers held at once during the
//     page (every block buffer, ring slot, shading and stage buffer goes through it).
// The page is A4, 210 × 297 mm, from the glass's top left corner (the bed is 216 mm wide). Every
// mode is scanned once per round, the rounds in turn, and the table shows the medians.
//
//   s120_whole_scan_bench                               A4 pages, 3 rounds
//   s120_whole_scan_bench --length-mm=20 --rounds=1     a 20 mm strip of each mode (CI)
//   taskset -c 12,13 s120_whole_scan_bench              the caller and the reader on two cores
//   taskset -c 12,13 s120_whole_scan_bench --cpus=1,2   each mode on 1 and on 2 of those cores
//
// With --cpus, each count of cores runs in a child process confined (sched_setaffinity) to
// the first that many cores the bench may use, the counts one after another, and a table sets
// the driver's and the scanner's CPU per page side by side: on one core the caller and the
// reader thread take turns on the same caches, on two each has its own, and every block
// crosses from one core to the other.
//
// The driver's CPU is split by thread: the caller (the thread that makes the calls: the
// pixel chain runs on it) and the reader (the rest: the reader thread outside its USB calls).
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "pipeline/cpu_features.h"
#include "platform/platform.h"
#include "sim/sim_usb_bus.h"
#include "sim/virtual_clock.h"
#include "sim/virtual_scanner.h"
#include "sim/virtual_threads.h"
#include "support/memory_settings_store.h"
#include "support/virtual_shared_section.h"

namespace s120 {
namespace {

uint64_t CpuNs(clockid_t which) {
    timespec t{};
    clock_gettime(which, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// The USB port in front of the virtual scanner, adding up the CPU time of the calling thread
// inside every call to it: the device model's own work.
class TimedUsbBus : public UsbBus {
  public:
    explicit TimedUsbBus(UsbBus& inner) : inner_(inner) {}

    // The call, its thread CPU time counted as the scanner's.
    template <typename Call>
    auto Timed(Call&& call) {
        const uint64_t start = CpuNs(CLOCK_THREAD_CPUTIME_ID);
        auto result = call();
        const uint64_t spent = CpuNs(CLOCK_THREAD_CPUTIME_ID) - start;
        scannerNs_ += spent;
        if (std::this_thread::get_id() == caller_)
            callerScannerNs_ += spent;
        return result;
    }

    std::unique_ptr<UsbDevice> Open(uint32_t index, OpenError* error) override {
        std::unique_ptr<UsbDevice> device = Timed([&] { return inner_.Open(index, error); });
        if (!device)
            return nullptr;
        return std::make_unique<Device>(*this, std::move(device));
    }
    uint64_t scannerNs() const { return scannerNs_.load(); }
    // The part of it spent on the thread that made the bus (the caller's).
    uint64_t callerScannerNs() const { return callerScannerNs_.load(); }

  private:
    class Device : public UsbDevice {
      public:
        Device(TimedUsbBus& bus, std::unique_ptr<UsbDevice> inner)
            : bus_(bus), inner_(std::move(inner)) {}
        bool ReadDeviceDescriptor(DeviceDescriptor& d) override {
            return bus_.Timed([&] { return inner_->ReadDeviceDescriptor(d); });
        }
        UsbResult Control(const SetupPacket& s, uint8_t* data) override {
            return bus_.Timed([&] { return inner_->Control(s, data); });
        }
        UsbResult BulkIn(uint8_t* data, uint32_t length) override {
            return bus_.Timed([&] { return inner_->BulkIn(data, length); });
        }
        UsbResult BulkOut(const uint8_t* data, uint32_t length) override {
            return bus_.Timed([&] { return inner_->BulkOut(data, length); });
        }

      private:
        TimedUsbBus& bus_;
        std::unique_ptr<UsbDevice> inner_;
    };

    UsbBus& inner_;
    const std::thread::id caller_ = std::this_thread::get_id();
    std::atomic<uint64_t> scannerNs_{0};
    std::atomic<uint64_t> callerScannerNs_{0};
};

// The virtual clock as the driver sees it, adding up the driver's waits on it: how many and
// the CPU time inside them (putting the thread to sleep, the wake-up and the hand-over to the
// thread that runs next). The virtual scanner waits on the clock itself, past this count.
class CountingClock : public Clock {
  public:
    explicit CountingClock(sim::VirtualClock& inner) : inner_(inner) {}

    uint32_t TickCount() override { return inner_.TickCount(); }
    void Sleep(uint32_t ms) override {
        Counted([&] { inner_.Sleep(ms); });
    }
    void BusyWait(uint32_t ms) override {
        Counted([&] { inner_.BusyWait(ms); });
    }
    void BeginBlocking() override { inner_.BeginBlocking(); }
    void EndBlocking() override { inner_.EndBlocking(); }

    uint64_t waits() const { return waits_.load(); }
    uint64_t waitNs() const { return waitNs_.load(); }

  private:
    template <typename Call>
    void Counted(Call&& call) {
        const uint64_t start = CpuNs(CLOCK_THREAD_CPUTIME_ID);
        call();
        waitNs_ += CpuNs(CLOCK_THREAD_CPUTIME_ID) - start;
        ++waits_;
    }

    sim::VirtualClock& inner_;
    std::atomic<uint64_t> waits_{0};
    std::atomic<uint64_t> waitNs_{0};
};

// Zero-filled heap buffers, counting the bytes held now and the most held since ResetPeak. A
// header in front of each buffer names its owner and size for the release (a plain function);
// buffers may be released on the reader thread, hence the lock.
class CountingMemory : public MemoryService {
  public:
    WorkBuffer Allocate(size_t bytes) override {
        auto* base = static_cast<uint8_t*>(std::calloc(kHeader + (bytes == 0 ? 1 : bytes), 1));
        if (!base)
            return {};
        const Header header{this, bytes};
        std::memcpy(base, &header, sizeof header);
        Count(static_cast<int64_t>(bytes));
        return WorkBuffer(base + kHeader, bytes, [](void* p) {
            uint8_t* start = static_cast<uint8_t*>(p) - kHeader;
            Header h;
            std::memcpy(&h, start, sizeof h);
            h.owner->Count(-static_cast<int64_t>(h.bytes));
            std::free(start);
        });
    }
    void ResetPeak() {
        std::lock_guard<std::mutex> lock(mutex_);
        peak_ = held_;
    }
    int64_t held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    int64_t peak() {
        std::lock_guard<std::mutex> lock(mutex_);
        return peak_;
    }

  private:
    struct Header {
        CountingMemory* owner;
        size_t bytes;
    };
    static constexpr size_t kHeader = 32;  // keeps the buffer aligned as malloc's own blocks are
    static_assert(sizeof(Header) <= kHeader);

    void Count(int64_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ += bytes;
        peak_ = std::max(peak_, held_);
    }

    std::mutex mutex_;
    int64_t held_ = 0;
    int64_t peak_ = 0;
};

// A driver over a virtual scanner at USB index 0, everything on one virtual clock. The bench's
// thread made the clock, so it takes part in it as the caller.
struct Rig {
    Rig() {
        sim::VirtualScannerOptions options;
        options.keepRecords = false;  // a page is hundreds of thousands of transfers
        scanner = std::make_shared<sim::VirtualScanner>(clock, options);
        usb.Place(0, scanner);
        driver = std::make_unique<Driver>(platform);
    }

    sim::VirtualClock clock;
    CountingClock driverClock{clock};
    sim::VirtualThreads threads{clock};
    test::VirtualSharedSectionService sharedSections{clock};
    test::MemorySettingsStore settings;
    CountingMemory memory;
    sim::SimUsbBus usb;
    TimedUsbBus timedUsb{usb};
    std::shared_ptr<sim::VirtualScanner> scanner;
    Platform platform{driverClock,
                      threads,
                      sharedSections,
                      settings,
                      memory,
                      timedUsb,
                      "/usr/bin/s120-whole-scan-bench",
                      "Bench\\whole-scan",
                      kDefaultUsbIds};
    std::unique_ptr<Driver> driver;
};

struct Mode {
    const char* name;
    uint8_t byMode;  // 3 colour, 2 grey
    uint8_t bits;    // per sample
    uint16_t dpi;
};

const Mode kModes[] = {
    {"colour 300", 3, 8, 300}, {"colour 600", 3, 8, 600}, {"colour 1200", 3, 8, 1200},
    {"grey 300", 2, 8, 300},   {"grey 600", 2, 8, 600},   {"grey 1200", 2, 8, 1200},
};

// Window units are 1/300 inch.
uint16_t Units(double mm) {
    return static_cast<uint16_t>(std::lround(mm / 25.4 * 300));
}

ScanRequest PageRequest(const Mode& m, double widthMm, double lengthMm) {
    ScanRequest r{};
    r.wLeft = 0;
    r.wTop = 0;
    r.wWidth = Units(widthMm);
    r.wLength = Units(lengthMm);
    r.wPixels = static_cast<uint16_t>(uint32_t{r.wWidth} * m.dpi / 300);
    r.wLines = static_cast<uint16_t>(uint32_t{r.wLength} * m.dpi / 300);
    r.byMode = m.byMode;
    r.byBits = m.bits;
    r.byChannel = 2;  // green, for grey
    r.wXRes = m.dpi;
    r.wYRes = m.dpi;
    return r;
}

struct PageFigures {
    double driverCpuMs = 0;   // the whole page
    double callerCpuMs = 0;   // the whole page, the calling thread's CPU (inside the driver)
    double waits = 0;         // the whole page, the driver's waits on the clock
    double waitCpuMs = 0;     // the whole page, the driver's CPU inside those waits
    double scannerCpuMs = 0;  // the whole page
    double deviceS = 0;       // the whole page
    double readCpuMs = 0;     // the driver's, from the first ReadScan to the last
    double readS = 0;         // device seconds of the same
    double peakMb = 0;
    double outMb = 0;
};

// CPU and virtual time at one moment of a page.
struct Mark {
    uint64_t processNs;
    uint64_t callerNs;
    uint64_t callerScannerNs;
    uint64_t waits;
    uint64_t waitNs;
    uint64_t scannerNs;
    uint64_t virtualMs;
};

// Bytes per ReadScan: whole lines, about 256 KB, as s120-scan reads them.
constexpr size_t kReadBytes = 256 * 1024;

bool ScanPage(Rig& rig, const Mode& m, double widthMm, double lengthMm, PageFigures& out) {
    Driver& driver = *rig.driver;
    ScanRequest r = PageRequest(m, widthMm, lengthMm);
    const size_t lineBytes = size_t{r.wPixels} * (m.byMode == 3 ? 3 : 1) * (m.bits / 8);
    const size_t total = lineBytes * r.wLines;
    std::vector<uint8_t> piece(std::max<size_t>(1, kReadBytes / lineBytes) * lineBytes);
    uint8_t identity[256];
    for (int i = 0; i < 256; ++i)
        identity[i] = static_cast<uint8_t>(i);

    const auto now = [&] {
        return Mark{CpuNs(CLOCK_PROCESS_CPUTIME_ID),
                    CpuNs(CLOCK_THREAD_CPUTIME_ID),
                    rig.timedUsb.callerScannerNs(),
                    rig.driverClock.waits(),
                    rig.driverClock.waitNs(),
                    rig.timedUsb.scannerNs(),
                    rig.clock.Now()};
    };
    const auto driverMs = [](const Mark& a, const Mark& b) {
        const uint64_t cpu = b.processNs - a.processNs, scanner = b.scannerNs - a.scannerNs;
        return static_cast<double>(cpu - std::min(cpu, scanner)) / 1e6;
    };

    rig.memory.ResetPeak();
    const Mark begin = now();
    bool ok = driver.SetScanParameter(&r) == 1;
    ok = ok && driver.SetGammaTable(identity, 0, 256) == 1;
    ok = ok && driver.StartScan() == 1;
    const Mark reading = now();
    for (size_t got = 0; ok && got < total;) {
        const uint32_t n = static_cast<uint32_t>(std::min(piece.size(), total - got));
        ok = driver.ReadScan(0, piece.data(), n) == 1;
        got += n;
    }
    const Mark read = now();
    if (!ok)
        std::fprintf(stderr, "%s: the scan failed, status %d\n", m.name, driver.driverStatus());
    ok = driver.StopScan() == 1 && ok;
    const Mark end = now();

    out.driverCpuMs = driverMs(begin, end);
    const uint64_t callerNs = end.callerNs - begin.callerNs,
                   callerScannerNs = end.callerScannerNs - begin.callerScannerNs;
    out.callerCpuMs = static_cast<double>(callerNs - std::min(callerNs, callerScannerNs)) / 1e6;
    out.waits = static_cast<double>(end.waits - begin.waits);
    out.waitCpuMs = static_cast<double>(end.waitNs - begin.waitNs) / 1e6;
    out.scannerCpuMs = static_cast<double>(end.scannerNs - begin.scannerNs) / 1e6;
    out.deviceS = static_cast<double>(end.virtualMs - begin.virtualMs) / 1e3;
    out.readCpuMs = driverMs(reading, read);
    out.readS = static_cast<double>(read.virtualMs - reading.virtualMs) / 1e3;
    out.peakMb = static_cast<double>(rig.memory.peak()) / 1e6;
    out.outMb = static_cast<double>(total) / 1e6;
    return ok;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Options {
    double widthMm = 210;
    double lengthMm = 297;
    int rounds = 3;
    std::vector<int> cpus;  // core counts to compare (empty: the cores as given)
};

// "1,2" as counts of 1 or more; false for anything else.
bool ParseCounts(const std::string& text, std::vector<int>& counts) {
    counts.clear();
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        char* end = nullptr;
        const long n = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || n < 1 || n > CPU_SETSIZE)
            return false;
        counts.push_back(static_cast<int>(n));
        at = comma + 1;
    }
    return !counts.empty();
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const char* name, double& v) {
            const std::string prefix = std::string(name) + "=";
            if (a.rfind(prefix, 0) != 0)
                return false;
            v = std::atof(a.c_str() + prefix.size());
            return true;
        };
        double rounds = o.rounds;
        if (value("--width-mm", o.widthMm) || value("--length-mm", o.lengthMm))
            continue;
        if (value("--rounds", rounds)) {
            o.rounds = std::max(1, static_cast<int>(rounds));
            continue;
        }
        if (a.rfind("--cpus=", 0) == 0 && ParseCounts(a.substr(7), o.cpus))
            continue;
        std::fprintf(stderr,
                     "usage: %s [--width-mm=210] [--length-mm=297] [--rounds=3] [--cpus=1,2]\n",
                     argv[0]);
        return false;
    }
    return o.widthMm > 0 && o.lengthMm > 0;
}

constexpr size_t kModeCount = sizeof kModes / sizeof kModes[0];

// The medians of every mode, in the order of kModes.
struct Table {
    PageFigures modes[kModeCount];
    double heldAfterPowerOnMb = 0;
};

// Powers on once and scans every mode `rounds` times; false when something failed.
bool Measure(const Options& o, Table& table) {
    Rig rig;
    if (rig.driver->InitializeDriver() != 1 || rig.driver->InitializeScanner() != 1) {
        std::fprintf(stderr, "power-on failed, status %d\n", rig.driver->driverStatus());
        return false;
    }
    table.heldAfterPowerOnMb = static_cast<double>(rig.memory.held()) / 1e6;

    std::vector<PageFigures> runs[kModeCount];
    for (int round = 0; round < o.rounds; ++round) {
        for (size_t m = 0; m < kModeCount; ++m) {
            PageFigures f;
            if (!ScanPage(rig, kModes[m], o.widthMm, o.lengthMm, f))
                return false;
            runs[m].push_back(f);
        }
    }
    double PageFigures::*const fields[] = {&PageFigures::driverCpuMs,  &PageFigures::callerCpuMs,
                                           &PageFigures::waits,        &PageFigures::waitCpuMs,
                                           &PageFigures::scannerCpuMs, &PageFigures::deviceS,
                                           &PageFigures::readCpuMs,    &PageFigures::readS,
                                           &PageFigures::peakMb,       &PageFigures::outMb};
    for (size_t m = 0; m < kModeCount; ++m) {
        for (const auto field : fields) {
            std::vector<double> x;
            for (const PageFigures& f : runs[m])
                x.push_back(f.*field);
            table.modes[m].*field = Median(x);
        }
    }
    return true;
}

void PrintTable(const Options& o, const Table& t) {
    std::printf(
        "Whole pages through the exports, %.0f x %.0f mm from the glass's top left, "
        "8-bit samples, driver vectors %s; medians of %d round(s)\n",
        o.widthMm, o.lengthMm, VectorLevelName(CpuVectorLevel()), o.rounds);
    std::printf(
        "page: SetScanParameter to the end of StopScan; reading: the ReadScan calls, while the "
        "scanner delivers at its line rate\n"
        "driver CPU = process CPU less the virtual scanner's (thread CPU inside its USB calls); "
        "caller = its part on the calling thread, the rest is the reader thread's; "
        "s = device (virtual) seconds\n"
        "read share = driver read ms / read s: the driver's share of a core while the scanner "
        "runs at its top rate; peak MB = most held in the driver's "
        "MemoryService buffers (%.2f MB after power-on)\n",
        t.heldAfterPowerOnMb);
    std::printf("%-12s %7s %7s %7s %10s %10s %15s %11s %13s %8s\n", "mode", "out MB", "page s",
                "read s", "driver ms", "caller ms", "driver read ms", "scanner ms", "read share %",
                "peak MB");
    for (size_t m = 0; m < kModeCount; ++m) {
        const PageFigures& f = t.modes[m];
        std::printf("%-12s %7.1f %7.2f %7.2f %10.1f %10.1f %15.1f %11.1f %13.3f %8.2f\n",
                    kModes[m].name, f.outMb, f.deviceS, f.readS, f.driverCpuMs, f.callerCpuMs,
                    f.readCpuMs, f.scannerCpuMs, f.readS > 0 ? f.readCpuMs / 10 / f.readS : 0.0,
                    f.peakMb);
    }
}

// Confines the process to the first `count` cores of those it may use now; false when it has
// fewer.
bool UseFirstCores(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < count)
        return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    return sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

// Measures in a child process confined to `count` cores; the child hands its table back
// through a pipe. The bench has started no thread yet, so the child may go on after fork.
bool MeasureOnCores(const Options& o, int count, Table& table) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return false;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return false;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        Table measured;
        if (!UseFirstCores(count)) {
            std::fprintf(stderr, "fewer than %d cores to run on\n", count);
            _exit(1);
        }
        if (!Measure(o, measured))
            _exit(1);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&measured);
        for (size_t done = 0; done < sizeof measured;) {
            const ssize_t n = write(pipeEnds[1], bytes + done, sizeof measured - done);
            if (n <= 0)
                _exit(1);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    auto* bytes = reinterpret_cast<uint8_t*>(&table);
    size_t got = 0;
    while (got < sizeof table) {
        const ssize_t n = read(pipeEnds[0], bytes + got, sizeof table - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got == sizeof table && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The driver's and the scanner's CPU per page on each count of cores, and each count's
// figure over the first count's.
void PrintComparison(const Options& o, const std::vector<Table>& tables) {
    std::printf(
        "Driver and scanner CPU per page on %zu core count(s), %.0f x %.0f mm, medians of %d "
        "round(s); x = over the figure on %d core(s)\n",
        tables.size(), o.widthMm, o.lengthMm, o.rounds, o.cpus.front());
    std::printf("%-12s %6s %10s %6s %10s %10s %8s %8s %11s %6s\n", "mode", "cores", "driver ms",
                "x", "caller ms", "reader ms", "waits", "wait ms", "scanner ms", "x");
    for (size_t m = 0; m < kModeCount; ++m) {
        const PageFigures& first = tables.front().modes[m];
        for (size_t c = 0; c < tables.size(); ++c) {
            const PageFigures& f = tables[c].modes[m];
            std::printf("%-12s %6d %10.1f %6.2f %10.1f %10.1f %8.0f %8.1f %11.1f %6.2f\n",
                        c == 0 ? kModes[m].name : "", o.cpus[c], f.driverCpuMs,
                        first.driverCpuMs > 0 ? f.driverCpuMs / first.driverCpuMs : 0.0,
                        f.callerCpuMs, f.driverCpuMs - f.callerCpuMs, f.waits, f.waitCpuMs,
                        f.scannerCpuMs,
                        first.scannerCpuMs > 0 ? f.scannerCpuMs / first.scannerCpuMs : 0.0);
        }
    }
}

}  // namespace
}  // namespace s120

int main(int argc, char** argv) {
    using namespace s120;
    Options o;
    if (!ParseOptions(argc, argv, o))
        return 2;
    if (o.cpus.empty()) {
        Table table;
        if (!Measure(o, table))
            return 1;
        PrintTable(o, table);
        return 0;
    }
    std::vector<Table> tables(o.cpus.size());
    for (size_t c = 0; c < o.cpus.size(); ++c) {
        if (!MeasureOnCores(o, o.cpus[c], tables[c]))
            return 1;
    }
    PrintComparison(o, tables);
    return 0;
}
