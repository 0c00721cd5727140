// The scan exports' own sequence on a virtual scanner with a stand-in engine: the statuses of
// every failing phase, the state each failure leaves, the stop after a reader failure, a
// reader stuck in a transfer, and a scanner that goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "model/driver_status.h"
#include "stand_in_engine.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

using sim::TransferKind;
using sim::TransferRecord;

ScanRequest Request(uint16_t dpi, uint8_t mode, uint8_t bits, uint16_t top = 60) {
    ScanRequest r{};
    r.wLeft = 30;
    r.wTop = top;
    r.wWidth = 300;
    r.wLength = 150;
    r.wPixels = static_cast<uint16_t>(300u * dpi / 300u);
    r.wLines = static_cast<uint16_t>(150u * dpi / 300u);
    r.byMode = mode;
    r.byBits = bits;
    r.byChannel = 2;
    r.wXRes = dpi;
    r.wYRes = dpi;
    return r;
}

uint32_t LineBytes(const ScanRequest& r) {
    if (r.byMode == 0)
        return r.wPixels / 8u;
    return r.wPixels * (r.byMode >= 3 ? 3u : 1u) * (r.byBits > 8 ? 2u : 1u);
}

bool IsList(const TransferRecord& t) {
    return t.kind == TransferKind::ControlOut && t.setup.value == 0xB0;
}
bool ListHas(const TransferRecord& t, uint8_t reg, uint8_t value) {
    if (!IsList(t))
        return false;
    for (size_t i = 0; i + 1 < t.data.size(); i += 2) {
        if (t.data[i] == reg && t.data[i + 1] == value)
            return true;
    }
    return false;
}
// The data engine's start: the 0xF8 and start pair alone.
bool IsTrigger(const TransferRecord& t) {
    return IsList(t) && t.data.size() == 4 && t.data[0] == 0xF8 && ListHas(t, 0xF4, 0x01);
}
bool IsMoveStart(const TransferRecord& t) {
    return IsList(t) && t.data.size() > 4 && ListHas(t, 0xF4, 0x01);
}
bool IsHostState(const TransferRecord& t, uint8_t state) {
    return t.kind == TransferKind::ControlOut && t.setup.value == 0x0A && t.data.size() > 1 &&
           t.data[1] == state;
}
// The write that follows a return move the scanner accepted.
bool IsAfterReturnMove(const TransferRecord& t) {
    return IsList(t) && t.data.size() == 4 && t.data[0] == 0x00 && ListHas(t, 0x86, 0x01);
}

// Position (from 1) of the n-th record matching `match` after position `after`.
std::optional<size_t> Find(const std::vector<TransferRecord>& records,
                           const std::function<bool(const TransferRecord&)>& match, int n = 1,
                           size_t after = 0) {
    for (size_t i = after; i < records.size(); ++i) {
        if (match(records[i]) && --n == 0)
            return i + 1;
    }
    return std::nullopt;
}

// What a stop sends when it completes: the host state back to 3 after the return move.
bool StoppedProperly(const std::vector<TransferRecord>& t) {
    const auto move = Find(t, IsAfterReturnMove);
    return move && Find(
                       t, [](const TransferRecord& x) { return IsHostState(x, 3); }, 1, *move);
}

std::optional<size_t> LastCounterRead(const std::vector<TransferRecord>& t) {
    std::optional<size_t> last;
    for (size_t i = 0; i < t.size(); ++i) {
        if (IsList(t[i]) && ListHas(t[i], 0x8B, 0x09))
            last = i + 1;
    }
    return last;
}

// A thread service whose next start can be made to fail.
class FlakyThreads : public ThreadService {
  public:
    explicit FlakyThreads(ThreadService& inner) : inner_(inner) {}
    std::unique_ptr<Thread> Start(std::function<void()> body, ThreadPriority p) override {
        if (fail)
            return nullptr;
        return inner_.Start(std::move(body), p);
    }
    uint64_t CurrentThreadId() override { return inner_.CurrentThreadId(); }
    bool fail = false;

  private:
    ThreadService& inner_;
};

// A USB port whose bulk-ins can hang: the n-th bulk-in from arming waits `hangMs` before it
// goes to the scanner.
class HangingBus : public UsbBus {
  public:
    HangingBus(UsbBus& inner, Clock& clock) : inner_(inner), clock_(clock) {}
    std::unique_ptr<UsbDevice> Open(uint32_t index, OpenError* error) override {
        std::unique_ptr<UsbDevice> device = inner_.Open(index, error);
        if (!device)
            return nullptr;
        return std::make_unique<Device>(*this, std::move(device));
    }
    void Arm(uint32_t n, uint32_t hangMs) {
        countdown_ = n;
        hangMs_ = hangMs;
    }

  private:
    class Device : public UsbDevice {
      public:
        Device(HangingBus& bus, std::unique_ptr<UsbDevice> inner)
            : bus_(bus), inner_(std::move(inner)) {}
        bool ReadDeviceDescriptor(DeviceDescriptor& d) override {
            return inner_->ReadDeviceDescriptor(d);
        }
        UsbResult Control(const SetupPacket& s, uint8_t* data) override {
            return inner_->Control(s, data);
        }
        UsbResult BulkIn(uint8_t* data, uint32_t length) override {
            if (bus_.countdown_.load() != 0 && bus_.countdown_.fetch_sub(1) == 1)
                bus_.clock_.Sleep(bus_.hangMs_);
            return inner_->BulkIn(data, length);
        }
        UsbResult BulkOut(const uint8_t* data, uint32_t length) override {
            return inner_->BulkOut(data, length);
        }

      private:
        HangingBus& bus_;
        std::unique_ptr<UsbDevice> inner_;
    };

    UsbBus& inner_;
    Clock& clock_;
    std::atomic<uint32_t> countdown_{0};
    uint32_t hangMs_ = 0;
};

// A driver on a virtual scanner with the stand-in engine, through a port whose bulk-ins can
// hang and a thread service that can fail.
struct ScanRig {
    ScanRig()
        : threads(platform.threads),
          bus(platform.usb, platform.clock),
          ownPlatform(platform.clock, threads, platform.sharedSections(), platform.settings,
                      platform.memory, bus, platform.platform().hostExecutablePath,
                      platform.platform().lockName, kDefaultUsbIds) {}

    void Init() {
        platform.scanner->SetEngine(std::make_unique<test::StandInEngine>());
        driver = std::make_unique<Driver>(ownPlatform);
        ASSERT_EQ(driver->InitializeDriver(), 1);
        ScannerContext& context = driver->context();
        // What the power-on sequence would have found.
        context.ClockPeriodNs = 400;
        context.TransferRate = 8192;
        context.geometry.OriginLines = 246;
        context.geometry.ScanStartSteps = 62;
    }

    sim::VirtualScanner& scanner() { return *platform.scanner; }
    bool ScanFlag() { return platform.shared().scanInProgress.load() != 0; }

    // SetScanParameter, then records from here on.
    void Parameters(ScanRequest r) {
        ASSERT_EQ(driver->SetScanParameter(&r), 1);
        scanner().ClearRecords();
    }

    // Reads the whole image in pieces of `piece` bytes; false at the first failure.
    bool ReadImage(const ScanRequest& r, uint32_t piece) {
        std::vector<uint8_t> buffer(piece);
        uint64_t left = uint64_t{LineBytes(r)} * r.wLines;
        while (left > 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece, left));
            if (driver->ReadScan(0, buffer.data(), n) != 1)
                return false;
            left -= n;
        }
        return true;
    }

    // One good scan from SetScanParameter to StopScan.
    void GoodScan(const ScanRequest& r) {
        Parameters(r);
        ASSERT_EQ(driver->StartScan(), 1) << driver->driverStatus();
        EXPECT_TRUE(ReadImage(r, 50000));
        ASSERT_EQ(driver->StopScan(), 1) << driver->driverStatus();
        EXPECT_FALSE(ScanFlag());
    }

    // The records of a good StartScan of `r` on a scanner in the state this fixture starts in.
    static std::vector<TransferRecord> CleanStart(const ScanRequest& r) {
        ScanRig clean;
        clean.Init();
        clean.Parameters(r);
        EXPECT_EQ(clean.driver->StartScan(), 1);
        std::vector<TransferRecord> records = clean.scanner().Records();
        clean.driver->StopScan();
        return records;
    }

    test::TestPlatform platform;
    FlakyThreads threads;
    HangingBus bus;
    Platform ownPlatform;
    std::unique_ptr<Driver> driver;
};

class ScanSequence : public testing::Test, public ScanRig {
  protected:
    void SetUp() override { Init(); }
};

TEST_F(ScanSequence, ReadScanHandsOutTheImageInPiecesOfAnySize) {
    const ScanRequest r = Request(300, 3, 8);
    const uint32_t total = LineBytes(r) * r.wLines;
    for (uint32_t piece : {total, 1u, 7u, 4096u, LineBytes(r), 777777u}) {
        SCOPED_TRACE(piece);
        Parameters(r);
        ASSERT_EQ(driver->StartScan(), 1) << driver->driverStatus();
        std::vector<uint8_t> buffer(std::max(piece, 1u));
        // A request of nothing succeeds and keeps everything for the next.
        ASSERT_EQ(driver->ReadScan(0, buffer.data(), 0), 1);
        uint32_t got = 0;
        while (got < total) {
            const uint32_t n = std::min(piece, total - got);
            ASSERT_EQ(driver->ReadScan(0, buffer.data(), n), 1) << got;
            got += n;
        }
        EXPECT_EQ(driver->driverStatus(), status::kNone);
        ASSERT_EQ(driver->StopScan(), 1);
        EXPECT_FALSE(ScanFlag());
        EXPECT_EQ(driver->scanSession().AllocatedBytes(), 0u);
        EXPECT_FALSE(driver->context().calibration.darkShading);
        EXPECT_FALSE(driver->context().calibration.whiteShading);
        // What the last block held beyond the image went with the stop.
        EXPECT_EQ(driver->ReadScan(0, buffer.data(), 1), 0);
        EXPECT_EQ(driver->driverStatus(), status::kBlockMissing);
    }
}

TEST_F(ScanSequence, TheReaderStopsAskingOnceTheScanIsDelivered) {
    const ScanRequest r = Request(300, 2, 8);
    Parameters(r);
    ASSERT_EQ(driver->StartScan(), 1);
    ASSERT_TRUE(ReadImage(r, 100000));
    const ScanDataTransfer& transfer = driver->context().transfer;
    platform.clock.Sleep(60000);
    // Everything the scan holds was read, and nothing after it was asked for.
    EXPECT_EQ(driver->scanSession().readerEnd(), ReaderEnd::AllDelivered);
    EXPECT_GE(transfer.BytesDelivered, transfer.BytesExpected);
    EXPECT_LT(transfer.BytesDelivered, transfer.BytesExpected + 16);
    EXPECT_TRUE(driver->scanSession().readerRunning());
    // Asking for more than the scan holds fails once the last block is used up, at once.
    const uint64_t before = platform.clock.Now();
    std::vector<uint8_t> extra(1 << 20);
    int pieces = 0;
    while (driver->ReadScan(0, extra.data(), static_cast<uint32_t>(extra.size())) == 1)
        ASSERT_LT(++pieces, 64);
    EXPECT_EQ(driver->driverStatus(), status::kBlockMissing);
    EXPECT_EQ(platform.clock.Now(), before);
    ASSERT_EQ(driver->StopScan(), 1);
}

struct PhaseFault {
    const char* phase;
    ScanRequest request;
    // Where the fault goes in the records of a good start.
    std::function<std::optional<size_t>(const std::vector<TransferRecord>&)> where;
    int32_t status;
};

TEST_F(ScanSequence, EveryPhaseReportsItsFailureAndStopScanClearsUp) {
    const ScanRequest colour = Request(300, 3, 8);
    const ScanRequest high = Request(600, 3, 8, 600);  // far enough down for the fast move
    const PhaseFault faults[] = {
        {"sensor timing registers", colour, [](auto&) { return std::optional<size_t>(1); },
         status::kDeviceFailed},
        {"lamp-ready store check", colour,
         [](auto& t) {
             return Find(t, [](const TransferRecord& x) { return x.kind == TransferKind::BulkIn; });
         },
         status::kDeviceFailed},
        {"parking", colour, [](auto& t) { return Find(t, IsMoveStart); }, status::kDeviceFailed},
        {"shading store check", colour,
         [](auto& t) {
             return Find(
                 t, [](const TransferRecord& x) { return x.kind == TransferKind::BulkIn; }, 2);
         },
         status::kDeviceFailed},
        {"dark reference start", colour, [](auto& t) { return Find(t, IsTrigger, 1); },
         status::kShadingFailed},
        {"dark reference read", colour,
         [](auto& t) {
             return Find(
                 t, [](const TransferRecord& x) { return x.kind == TransferKind::BulkIn; }, 1,
                 *Find(t, IsTrigger, 1));
         },
         status::kShadingFailed},
        {"white reference read", colour,
         [](auto& t) {
             return Find(
                 t, [](const TransferRecord& x) { return x.kind == TransferKind::BulkIn; }, 2,
                 *Find(t, IsTrigger, 2));
         },
         status::kShadingFailed},
        {"step counter after the white reference", colour,
         [](auto& t) { return LastCounterRead(t); }, status::kShadingFailed},
        {"scan configuration", colour, [](auto& t) { return LastCounterRead(t).value() + 2; },
         status::kDeviceFailed},
        {"move towards the scan start", high,
         [](auto& t) { return Find(t, IsMoveStart, 1, *Find(t, IsTrigger, 2)); },
         status::kDeviceFailed},
        {"data engine start", colour, [](auto& t) { return Find(t, IsTrigger, 3); },
         status::kStartTransferFailed},
    };
    for (const PhaseFault& f : faults) {
        SCOPED_TRACE(f.phase);
        ScanRig run;
        run.Init();
        const std::optional<size_t> at = f.where(CleanStart(f.request));
        ASSERT_TRUE(at.has_value());
        run.Parameters(f.request);
        run.scanner().AddFault(
            {std::nullopt, std::nullopt, static_cast<uint32_t>(*at), sim::FaultAction::Fail, 0});
        EXPECT_EQ(run.driver->StartScan(), 0);
        EXPECT_EQ(run.driver->driverStatus(), f.status);
        // The attempt keeps the device until the caller stops it; no reader was started.
        EXPECT_TRUE(run.ScanFlag());
        EXPECT_FALSE(run.driver->scanSession().readerRunning());
        uint8_t byte = 0;
        EXPECT_EQ(run.driver->ReadScan(0, &byte, 1), 0);
        EXPECT_EQ(run.driver->driverStatus(), status::kBlockMissing);
        run.scanner().ClearFaults();
        run.scanner().ClearRecords();
        EXPECT_EQ(run.driver->StopScan(), 1);
        EXPECT_FALSE(run.ScanFlag());
        EXPECT_EQ(run.driver->scanSession().AllocatedBytes(), 0u);
        // The stop stopped the engine, sent the carriage home and gave the host state back.
        EXPECT_TRUE(StoppedProperly(run.scanner().Records()));
        run.GoodScan(Request(150, 2, 8));
    }
}

TEST_F(ScanSequence, AWideScanAtLowVerticalResolutionHasADarkLevelForEveryPixel) {
    // 600 dpi across, 300 down: the dark reference still spans the whole 600-dpi sensor.
    Parameters(Request(600, 3, 8));
    ScanSettings& settings = driver->context().scanSettings;
    settings.hwYRes = 300;
    ASSERT_EQ(driver->StartScan(), 1) << driver->driverStatus();
    const uint32_t line = 5120 * 6;
    const auto records = scanner().Records();
    const size_t dark = *Find(records, IsTrigger, 1);
    uint64_t read = 0;
    for (size_t i = dark; i < records.size(); ++i) {
        if (ListHas(records[i], 0xF4, 0x00))  // the stop after the reference
            break;
        if (records[i].kind == TransferKind::BulkIn)
            read += records[i].length;
    }
    EXPECT_EQ(read, 91u * line);
    const WorkBuffer& table = driver->context().calibration.darkShading;
    ASSERT_EQ(table.size(), line);
    const uint16_t* levels = reinterpret_cast<const uint16_t*>(table.data());
    for (uint32_t k = 0; k < 5120 * 3; ++k)
        ASSERT_EQ(levels[k], 0x8080) << "sample " << k;
    EXPECT_EQ(driver->context().calibration.whiteShading.size(), line);
    ASSERT_EQ(driver->StopScan(), 1);
}

TEST_F(ScanSequence, BuffersThatCannotBeHadGive152) {
    const ScanRequest r = Request(300, 3, 8);
    Parameters(r);
    const uint32_t before = platform.memory.allocations();
    ASSERT_EQ(driver->StartScan(), 1);
    const uint32_t made = platform.memory.allocations() - before;
    ASSERT_EQ(driver->StopScan(), 1);
    // The block buffer and the 32 slots are the scan's last allocations.
    for (uint32_t failing : {made - 32, made - 31, made}) {
        SCOPED_TRACE(failing);
        Parameters(r);
        platform.memory.FailAllocation(failing);
        EXPECT_EQ(driver->StartScan(), 0);
        EXPECT_EQ(driver->driverStatus(), status::kNoScanMemory);
        platform.memory.FailAllocation(0);
        // What was allocated before the failure stays until StopScan.
        if (failing != made - 32) {
            EXPECT_GT(driver->scanSession().AllocatedBytes(), 0u);
        }
        EXPECT_TRUE(ScanFlag());
        EXPECT_EQ(driver->StopScan(), 1);
        EXPECT_EQ(driver->scanSession().AllocatedBytes(), 0u);
    }
    GoodScan(r);
}

TEST_F(ScanSequence, AReaderThatCannotStartLeavesTheStopToStopScan) {
    Parameters(Request(300, 3, 8));
    threads.fail = true;
    EXPECT_EQ(driver->StartScan(), 0);
    EXPECT_EQ(driver->driverStatus(), status::kReaderNotStarted);
    threads.fail = false;
    // The data engine runs: the flag stays so that the stop sequence runs.
    EXPECT_TRUE(ScanFlag());
    scanner().ClearRecords();
    EXPECT_EQ(driver->StopScan(), 1);
    EXPECT_TRUE(StoppedProperly(scanner().Records()));
    EXPECT_FALSE(ScanFlag());
    GoodScan(Request(300, 3, 8));
}

TEST_F(ScanSequence, AReaderFailureEndsTheImageButNotTheStop) {
    const ScanRequest r = Request(300, 3, 8);
    Parameters(r);
    ASSERT_EQ(driver->StartScan(), 1);
    // A bulk-in of the scan's data fails.
    scanner().AddFault({TransferKind::BulkIn, std::nullopt, 12, sim::FaultAction::Fail, 0});
    EXPECT_FALSE(ReadImage(r, 10000));
    EXPECT_EQ(driver->driverStatus(), status::kBlockMissing);
    EXPECT_EQ(driver->scanSession().readerEnd(), ReaderEnd::TransferFailed);
    // The scan still owns the device, and StopScan stops it properly.
    EXPECT_TRUE(ScanFlag());
    scanner().ClearRecords();
    EXPECT_EQ(driver->StopScan(), 1);
    EXPECT_TRUE(StoppedProperly(scanner().Records()));
    EXPECT_FALSE(ScanFlag());
    GoodScan(r);
}

TEST_F(ScanSequence, AStopThatFailsCanBeRepeated) {
    const ScanRequest r = Request(300, 2, 8);
    struct Case {
        const char* step;
        std::function<bool(const TransferRecord&)> match;
        int32_t status;
    };
    const Case cases[] = {
        {"engine stop", [](const TransferRecord& t) { return ListHas(t, 0xF4, 0x00); },
         status::kStopFailed},
        {"write after the return move", IsAfterReturnMove, status::kDeviceFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Where the step's transfer lies in a good stop.
        ScanRig clean;
        clean.Init();
        clean.Parameters(r);
        ASSERT_EQ(clean.driver->StartScan(), 1);
        ASSERT_TRUE(clean.ReadImage(r, 65536));
        clean.scanner().ClearRecords();
        ASSERT_EQ(clean.driver->StopScan(), 1);
        const auto at = Find(clean.scanner().Records(), c.match);
        ASSERT_TRUE(at.has_value());

        Parameters(r);
        ASSERT_EQ(driver->StartScan(), 1);
        ASSERT_TRUE(ReadImage(r, 65536));
        scanner().ClearRecords();
        scanner().AddFault(
            {std::nullopt, std::nullopt, static_cast<uint32_t>(*at), sim::FaultAction::Fail, 0});
        EXPECT_EQ(driver->StopScan(), 0);
        EXPECT_EQ(driver->driverStatus(), c.status);
        // The scanner is still there: the scan keeps the device for another try.
        EXPECT_TRUE(ScanFlag());
        scanner().ClearFaults();
        EXPECT_EQ(driver->StopScan(), 1);
        EXPECT_FALSE(ScanFlag());
        EXPECT_EQ(driver->scanSession().AllocatedBytes(), 0u);
    }
}

TEST_F(ScanSequence, AScannerThatGoesAwayDoesNotKeepTheDeviceLocked) {
    const ScanRequest r = Request(300, 3, 8);
    Parameters(r);
    ASSERT_EQ(driver->StartScan(), 1);
    ASSERT_TRUE(ReadImage(r, 65536));
    scanner().Unplug();
    EXPECT_EQ(driver->StopScan(), 0);
    EXPECT_EQ(driver->driverStatus(), status::kStopFailed);
    // Nothing could ever stop this scan: its claim on the device is given up.
    EXPECT_FALSE(ScanFlag());
    EXPECT_EQ(driver->scanSession().AllocatedBytes(), 0u);
    Driver other(platform.platform());
    EXPECT_TRUE(other.AcquireLock());
    other.ReleaseLock();
}

TEST_F(ScanSequence, AReaderStuckInATransferKeepsItsSlotsPastTheStop) {
    const ScanRequest r = Request(300, 3, 8);
    Parameters(r);
    // A bulk-in of the reader's second block hangs for a minute.
    const auto clean = CleanStart(r);
    const size_t trigger = *Find(clean, IsTrigger, 3);
    const auto bulkIns =
        std::count_if(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(trigger),
                      [](const TransferRecord& t) { return t.kind == TransferKind::BulkIn; });
    bus.Arm(static_cast<uint32_t>(bulkIns) + 12, 60000);
    ASSERT_EQ(driver->StartScan(), 1);
    // The first block comes; the reader is then inside the hanging transfer.
    uint8_t byte = 0;
    ASSERT_EQ(driver->ReadScan(0, &byte, 1), 1);
    platform.clock.Sleep(1000);
    const uint64_t start = platform.clock.Now();
    EXPECT_EQ(driver->StopScan(), 1);
    EXPECT_GE(platform.clock.Now() - start, 30000u);
    EXPECT_FALSE(ScanFlag());
    // Its ring is still there for the transfer to land in.
    EXPECT_EQ(driver->scanSession().earlierReaders(), 1u);
    EXPECT_GT(driver->scanSession().AllocatedBytes(), 0u);
    // The next scan waits for that reader to end and then runs normally.
    GoodScan(r);
    EXPECT_EQ(driver->scanSession().earlierReaders(), 0u);
}

}  // namespace
}  // namespace s120
