// The scan exports called from several threads at once, as a front end that cancels from
// another thread or from a signal handler does: a StopScan during StartScan or ReadScan stops
// the scan (the interrupted call returns its usual failure) and the next scan gives the same
// image as an undisturbed one; every other pair is refused or takes turns. On the virtual
// clock, with the threads known to it, each stop lands at a chosen virtual time.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "model/driver_status.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

// A window in 300-dpi units.
ScanRequest Window(uint16_t left, uint16_t top, uint16_t width, uint16_t length, uint16_t dpi,
                   uint8_t mode) {
    ScanRequest r{};
    r.wLeft = left;
    r.wTop = top;
    r.wWidth = width;
    r.wLength = length;
    r.wPixels = static_cast<uint16_t>(width * dpi / 300);
    r.wLines = static_cast<uint16_t>(length * dpi / 300);
    r.byMode = mode;
    r.byBits = 8;
    r.byChannel = 2;
    r.wXRes = dpi;
    r.wYRes = dpi;
    return r;
}

size_t ImageBytes(const ScanRequest& r) {
    return size_t{r.wPixels} * (r.byMode >= 3 ? 3 : 1) * r.wLines;
}

// What a call on another thread returned, and the status it left.
struct Outcome {
    int32_t result = -1;
    int32_t status = -1;
};

class ScanThreads : public testing::Test {
  protected:
    static test::TestPlatformOptions Options() {
        test::TestPlatformOptions options;
        options.scanner.model.noise = 0.0f;  // repeatable images
        return options;
    }

    void SetUp() override {
        driver = platform.MakeInitializedDriver();
        ASSERT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
        reference = Scan(request);
        ASSERT_EQ(reference.size(), ImageBytes(request));
    }

    // A whole scan on this thread; empty when a step failed.
    std::vector<uint8_t> Scan(ScanRequest r) {
        std::vector<uint8_t> image(ImageBytes(r));
        const bool ok = driver->SetScanParameter(&r) == 1 && driver->StartScan() == 1 &&
                        driver->ReadScan(0, image.data(), static_cast<uint32_t>(image.size())) == 1;
        EXPECT_EQ(driver->StopScan(), 1);
        if (!ok)
            image.clear();
        return image;
    }

    // Runs `call` on a thread that the virtual clock knows.
    std::unique_ptr<Thread> OnThread(std::function<int32_t()> call, Outcome& outcome) {
        return platform.threads.Start(
            [this, call = std::move(call), &outcome] {
                outcome.result = call();
                outcome.status = driver->driverStatus();
            },
            ThreadPriority::Normal);
    }

    // No scan left over: the flag clear, nothing open, and the next scan is the undisturbed one.
    void ExpectStoppedAndNextScanAsBefore() {
        EXPECT_FALSE(driver->ScanInProgress());
        EXPECT_FALSE(driver->scanSession().scanOpen());
        EXPECT_TRUE(Scan(request) == reference) << "the next scan differs";
    }

    test::TestPlatform platform{Options()};
    std::unique_ptr<Driver> driver;
    // 150-dpi colour, 2 by 1.5 inches, shaded: 3.2 s of StartScan and 1 s of reading.
    ScanRequest request = Window(300, 300, 600, 450, 150, 3);
    std::vector<uint8_t> reference;
};

// StopScan at points all through StartScan: StartScan ends with the failure of the step it was
// in (or had finished, and the stop ends the scan it started).
TEST_F(ScanThreads, AStopDuringStartScanStopsTheScan) {
    const std::set<int32_t> startFailures = {status::kDeviceFailed, status::kShadingFailed,
                                             status::kStartTransferFailed};
    int interrupted = 0;
    for (uint32_t delayMs : {0u, 3u, 40u, 150u, 260u, 600u, 1200u, 2000u, 3000u, 5000u}) {
        SCOPED_TRACE(delayMs);
        ScanRequest r = request;
        ASSERT_EQ(driver->SetScanParameter(&r), 1);
        Outcome start;
        auto thread = OnThread([&] { return driver->StartScan(); }, start);
        platform.clock.Sleep(delayMs);
        EXPECT_EQ(driver->StopScan(), 1) << driver->driverStatus();
        thread->Join();
        if (start.result == 1) {
            // StartScan was done (or had not begun) when the stop came: the scan is stopped
            // now, or was started after the stop and is stopped here.
            driver->StopScan();
        } else {
            EXPECT_EQ(start.result, 0);
            EXPECT_TRUE(startFailures.count(start.status)) << start.status;
            ++interrupted;
        }
        ExpectStoppedAndNextScanAsBefore();
    }
    // StartScan takes about 3.2 s of virtual time here.
    EXPECT_GE(interrupted, 7);
}

// StopScan while another thread reads the image in one call: the read returns 157 promptly.
TEST_F(ScanThreads, AStopDuringReadScanEndsTheReadWith157) {
    int interrupted = 0;
    for (uint32_t delayMs : {0u, 10u, 200u, 600u, 950u, 2500u}) {
        SCOPED_TRACE(delayMs);
        ScanRequest r = request;
        ASSERT_EQ(driver->SetScanParameter(&r), 1);
        ASSERT_EQ(driver->StartScan(), 1);
        std::vector<uint8_t> image(reference.size());
        Outcome read;
        uint64_t readEnded = 0;
        auto thread = OnThread(
            [&] {
                const int32_t result =
                    driver->ReadScan(0, image.data(), static_cast<uint32_t>(image.size()));
                readEnded = platform.clock.Now();
                return result;
            },
            read);
        platform.clock.Sleep(delayMs);
        const uint64_t stopAsked = platform.clock.Now();
        EXPECT_EQ(driver->StopScan(), 1) << driver->driverStatus();
        thread->Join();
        if (read.result == 0) {
            EXPECT_EQ(read.status, status::kBlockMissing);
            // With no delay the stop may come first; later, the read waits inside ReadScan.
            if (delayMs > 0) {
                EXPECT_LE(readEnded - stopAsked, 50u) << "the read did not give way promptly";
            }
            ++interrupted;
        } else {
            EXPECT_TRUE(image == reference) << "a finished read holds the whole image";
        }
        ExpectStoppedAndNextScanAsBefore();
    }
    // Reading takes about 1 s of virtual time here.
    EXPECT_GE(interrupted, 4);
}

// The pairs that take turns or are refused.
TEST_F(ScanThreads, OtherPairsTakeTurnsOrAreRefused) {
    {
        SCOPED_TRACE("two StartScans: one starts the scan, the other finds it open");
        ScanRequest r = request;
        ASSERT_EQ(driver->SetScanParameter(&r), 1);
        Outcome first, second;
        auto a = OnThread([&] { return driver->StartScan(); }, first);
        auto b = OnThread([&] { return driver->StartScan(); }, second);
        a->Join();
        b->Join();
        EXPECT_EQ(first.result + second.result, 1);
        EXPECT_EQ((first.result == 0 ? first : second).status, status::kLockRefused);
        std::vector<uint8_t> image(reference.size());
        EXPECT_EQ(driver->ReadScan(0, image.data(), static_cast<uint32_t>(image.size())), 1);
        EXPECT_TRUE(image == reference) << "the refused start changed nothing";
        EXPECT_EQ(driver->StopScan(), 1);
    }
    {
        SCOPED_TRACE("two ReadScans: each gets its piece of the one stream");
        ScanRequest r = request;
        ASSERT_EQ(driver->SetScanParameter(&r), 1);
        ASSERT_EQ(driver->StartScan(), 1);
        const uint32_t half = static_cast<uint32_t>(reference.size() / 2);
        std::vector<uint8_t> pieceA(half), pieceB(reference.size() - half);
        Outcome a, b;
        auto ta = OnThread([&] { return driver->ReadScan(0, pieceA.data(), half); }, a);
        auto tb = OnThread(
            [&] {
                return driver->ReadScan(0, pieceB.data(), static_cast<uint32_t>(pieceB.size()));
            },
            b);
        ta->Join();
        tb->Join();
        EXPECT_EQ(a.result, 1);
        EXPECT_EQ(b.result, 1);
        // Whichever went first has the front of the stream, the other the rest.
        std::vector<uint8_t> aFirst = pieceA, bFirst = pieceB;
        aFirst.insert(aFirst.end(), pieceB.begin(), pieceB.end());
        bFirst.insert(bFirst.end(), pieceA.begin(), pieceA.end());
        EXPECT_TRUE(aFirst == reference || bFirst == reference);
        EXPECT_EQ(driver->StopScan(), 1);
    }
    {
        SCOPED_TRACE("SetScanParameter while another thread reads: refused");
        ScanRequest r = request;
        ASSERT_EQ(driver->SetScanParameter(&r), 1);
        ASSERT_EQ(driver->StartScan(), 1);
        std::vector<uint8_t> image(reference.size());
        Outcome read;
        auto thread = OnThread(
            [&] { return driver->ReadScan(0, image.data(), static_cast<uint32_t>(image.size())); },
            read);
        platform.clock.Sleep(20);
        ScanRequest other = request;
        EXPECT_EQ(driver->SetScanParameter(&other), 0);
        EXPECT_EQ(driver->driverStatus(), status::kLockRefused);
        thread->Join();
        EXPECT_EQ(read.result, 1);
        EXPECT_TRUE(image == reference);
        EXPECT_EQ(driver->StopScan(), 1);
    }
    {
        SCOPED_TRACE("two StopScans, and a StartScan with a ReadScan, at once");
        ScanRequest r = request;
        ASSERT_EQ(driver->SetScanParameter(&r), 1);
        std::vector<uint8_t> image(reference.size());
        Outcome start, read;
        auto ts = OnThread([&] { return driver->StartScan(); }, start);
        auto tr = OnThread(
            [&] { return driver->ReadScan(0, image.data(), static_cast<uint32_t>(image.size())); },
            read);
        ts->Join();
        tr->Join();
        EXPECT_EQ(start.result, 1);
        // The read came first (no scan yet: 157) or after the start (the whole image).
        if (read.result == 1) {
            EXPECT_TRUE(image == reference);
        } else {
            EXPECT_EQ(read.status, status::kBlockMissing);
        }
        Outcome stopA, stopB;
        auto sa = OnThread([&] { return driver->StopScan(); }, stopA);
        auto sb = OnThread([&] { return driver->StopScan(); }, stopB);
        sa->Join();
        sb->Join();
        EXPECT_EQ(stopA.result, 1);
        EXPECT_EQ(stopB.result, 1);
        ExpectStoppedAndNextScanAsBefore();
    }
    {
        SCOPED_TRACE("GetLightStatus from threads while a scan starts");
        ScanRequest r = request;
        ASSERT_EQ(driver->SetScanParameter(&r), 1);
        Outcome start, lightA, lightB;
        uint8_t a = 0, b = 0;
        auto ts = OnThread([&] { return driver->StartScan(); }, start);
        auto la = OnThread([&] { return driver->GetLightStatus(&a); }, lightA);
        auto lb = OnThread([&] { return driver->GetLightStatus(&b); }, lightB);
        ts->Join();
        la->Join();
        lb->Join();
        EXPECT_EQ(start.result, 1);
        EXPECT_EQ(a + b, 2);
        EXPECT_EQ(driver->StopScan(), 1);
    }
}

// A StartScan on a scan that was started and not stopped is refused and sends nothing: the
// scan goes on, and its image is the undisturbed one.
TEST_F(ScanThreads, StartScanOnAnOpenScanIsRefused) {
    ScanRequest r = request;
    ASSERT_EQ(driver->SetScanParameter(&r), 1);
    ASSERT_EQ(driver->StartScan(), 1);
    std::vector<uint8_t> image(reference.size());
    const uint32_t first = static_cast<uint32_t>(image.size() / 3);
    ASSERT_EQ(driver->ReadScan(0, image.data(), first), 1);
    const size_t sent = platform.scanner->Records().size();
    EXPECT_EQ(driver->StartScan(), 0);
    EXPECT_EQ(driver->driverStatus(), status::kLockRefused);
    EXPECT_EQ(platform.scanner->Records().size(), sent) << "the refusal reached the scanner";
    ASSERT_EQ(
        driver->ReadScan(0, image.data() + first, static_cast<uint32_t>(image.size() - first)), 1);
    EXPECT_TRUE(image == reference);
    EXPECT_EQ(driver->StopScan(), 1);
    ExpectStoppedAndNextScanAsBefore();
}

// A StopScan from a signal handler that interrupts the thread reading: it returns at once,
// the read gives way with 157 and stops the scan as it returns.
Driver* handlerDriver = nullptr;
std::atomic<int32_t> handlerStop{-1};

void StopFromHandler(int) {
    handlerStop.store(handlerDriver->StopScan());
}

TEST_F(ScanThreads, AStopFromASignalHandlerIsMadeAsTheInterruptedReadReturns) {
    ScanRequest r = request;
    ASSERT_EQ(driver->SetScanParameter(&r), 1);
    ASSERT_EQ(driver->StartScan(), 1);
    handlerDriver = driver.get();
    struct sigaction action {};
    action.sa_handler = StopFromHandler;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::vector<uint8_t> image(reference.size());
    Outcome read;
    std::atomic<pthread_t> reading{};
    std::atomic<bool> started{false};
    auto thread = OnThread(
        [&] {
            reading.store(pthread_self());
            started.store(true);
            return driver->ReadScan(0, image.data(), static_cast<uint32_t>(image.size()));
        },
        read);
    // Virtual time moves only once the reading thread waits inside ReadScan.
    platform.clock.Sleep(50);
    ASSERT_TRUE(started.load());
    ASSERT_EQ(pthread_kill(reading.load(), SIGUSR1), 0);
    // While this thread runs, virtual time stands still, so the handler runs inside the read.
    while (handlerStop.load() == -1)
        std::this_thread::yield();
    EXPECT_EQ(handlerStop.load(), 1);
    thread->Join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.status, status::kBlockMissing);
    ExpectStoppedAndNextScanAsBefore();
}

}  // namespace
}  // namespace s120
