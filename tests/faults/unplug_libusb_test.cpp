// The scanner unplugged at every phase of its work, through the unmodified libusb on emulated
// usbfs nodes: in the power-on sequence, during the shading references, during the move
// towards the scan, as the data engine starts, in the middle of reading and in the stop. The
// call that meets it fails with one clear status and no hang; the caller's StopScan gives the
// device up; and after the scanner is plugged in again InitializeDriver finds it and the
// power-on and a whole scan work.
#include <gtest/gtest.h>

#include <functional>

#include "faults/sequences.h"
#include "model/driver_status.h"
#include "scan_path/scan_engine.h"
#include "tests/usb/libusb_test_fixture.h"

namespace s120::faults {
namespace {

using test::EmulatedDevice;
namespace st = status;

// A grey scan two inches down at 300 dpi: shading, a move towards the scan, several blocks.
ScanRequest Request() {
    return MakeRequest(2, 8, 300, 300, 900, 600, 300);
}

// Transfer numbers of a healthy session, as the scanner counts them, where each phase begins.
struct Phases {
    uint64_t powerOn = 0;    // the middle of InitializeScanner
    uint64_t shading = 0;    // the first data read of StartScan (a shading reference)
    uint64_t preMove = 0;    // the first register list after the last shading read
    uint64_t dataStart = 0;  // the last transfer of StartScan (the start trigger)
    uint64_t midRead = 0;    // a data read after StartScan returned
    uint64_t stop = 0;       // the first transfer of StopScan
};

struct Session {
    std::vector<int32_t> results;  // InitializeScanner, StartScan, ReadScan, StopScan
    std::vector<int32_t> statuses;
    bool flagAfter = false;
};

class UnplugThroughLibusb : public test::LibusbTest {
  protected:
    EmulatedDevice& PlugScanner() {
        EmulatedDevice& device = Plug();
        device.scanner->SetEngine(test::MakeScanEngine(clock));
        return device;
    }

    // Runs power-on and one whole scan; `marks` receives where each call began.
    Session Run(test::DriverOnLibusb& d, EmulatedDevice& device, std::vector<uint64_t>* marks) {
        Session s;
        auto call = [&](const std::function<int32_t()>& f) {
            if (marks)
                marks->push_back(device.scanner->TransferCount());
            const int32_t result = f();
            s.results.push_back(result);
            s.statuses.push_back(d->driverStatus());
            d->setDriverStatus(0);
            return result;
        };
        ScanRequest r = Request();
        const uint32_t total = LineBytes(r) * r.wLines;
        std::vector<uint8_t> image(total);
        if (call([&] { return d->InitializeScanner(); }) == 1 && d->SetScanParameter(&r) == 1 &&
            call([&] { return d->StartScan(); }) == 1) {
            call([&] { return d->ReadScan(0, image.data(), total); });
        }
        call([&] { return d->StopScan(); });
        if (marks)
            marks->push_back(device.scanner->TransferCount());
        s.flagAfter = d->ScanInProgress();
        return s;
    }

    Phases HealthyPhases() {
        EmulatedDevice& device = PlugScanner();
        test::DriverOnLibusb d(Bus());
        EXPECT_EQ(d->InitializeDriver(), 1);
        std::vector<uint64_t> marks;
        const Session s = Run(d, device, &marks);
        EXPECT_EQ(s.results, (std::vector<int32_t>{1, 1, 1, 1}));
        Phases p;
        const std::vector<sim::TransferRecord> records = device.scanner->Records();
        const uint64_t isStart = marks[0], startBegin = marks[1], readBegin = marks[2],
                       stopBegin = marks[3];
        p.powerOn = isStart + (startBegin - isStart) / 2;
        // StartScan starts the scanner (0xF4 = 1) for the parking move, for the dark and the
        // white shading reference, for the move towards the scan, and last for the scan.
        std::vector<uint64_t> starts;
        for (const sim::TransferRecord& r : records) {
            if (r.number <= startBegin || r.number > readBegin ||
                r.kind != sim::TransferKind::ControlOut || r.setup.value != 0xB0)
                continue;
            for (size_t i = 0; i + 1 < r.data.size(); i += 2) {
                if (r.data[i] == 0xF4 && (r.data[i + 1] & 1) != 0) {
                    starts.push_back(r.number);
                    break;
                }
            }
        }
        // The last start is the scan's; the move before it is the one towards the scan.
        EXPECT_GE(starts.size(), 4u);
        if (starts.size() < 4)
            return p;
        p.dataStart = starts.back();
        p.preMove = starts[starts.size() - 2];
        for (const sim::TransferRecord& r : records) {
            if (p.shading == 0 && r.kind == sim::TransferKind::BulkIn && r.number > starts[1])
                p.shading = r.number;
        }
        for (const sim::TransferRecord& r : records) {
            if (r.number > readBegin && r.number <= stopBegin &&
                r.kind == sim::TransferKind::BulkIn) {
                p.midRead = r.number;
                if (r.number > readBegin + (stopBegin - readBegin) / 3)
                    break;
            }
        }
        p.stop = stopBegin + 1;
        testbed.Unplug(device);
        return p;
    }
};

TEST_F(UnplugThroughLibusb, EveryPhaseFailsClearlyAndTheReplugWorks) {
    const Phases phases = HealthyPhases();
    struct Case {
        const char* phase;
        uint64_t transfer;
        size_t call;  // which call of the session meets it: 0 power-on .. 3 StopScan
        std::vector<int32_t> statuses;
    };
    const Case cases[] = {
        {"power-on", phases.powerOn, 0, {st::kDeviceFailed, st::kPositioningFailed}},
        {"shading", phases.shading, 1, {st::kShadingFailed, st::kDeviceFailed}},
        {"pre-move", phases.preMove, 1, {st::kDeviceFailed, st::kShadingFailed}},
        {"data start", phases.dataStart, 1, {st::kStartTransferFailed, st::kDeviceFailed}},
        {"mid-read", phases.midRead, 2, {st::kBlockMissing}},
        {"stop", phases.stop, 3, {st::kStopFailed, st::kDeviceFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        ASSERT_NE(c.transfer, 0u);
        // Each case on a port of its own: the scanners of earlier cases were taken away while
        // idle, and a port that never tried them again would still list them.
        bus.reset();
        EmulatedDevice& device = PlugScanner();
        test::DriverOnLibusb d(Bus());
        ASSERT_EQ(d->InitializeDriver(), 1);
        // Numbering starts again with each scanner: the healthy session's numbers apply.
        device.scanner->AddFault({std::nullopt, std::nullopt, static_cast<uint32_t>(c.transfer),
                                  sim::FaultAction::Unplug, 0});
        const uint64_t before = d.clock().Now();
        const Session s = Run(d, device, nullptr);
        std::string seen;
        for (size_t i = 0; i < s.results.size(); ++i)
            seen +=
                " (" + std::to_string(s.results[i]) + ", " + std::to_string(s.statuses[i]) + ")";
        std::printf("unplugged at the %s (transfer %llu):%s\n", c.phase,
                    static_cast<unsigned long long>(c.transfer), seen.c_str());
        testbed.Unplug(device);
        ASSERT_GT(s.results.size(), c.call);
        EXPECT_EQ(s.results[c.call], 0);
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), s.statuses[c.call]),
                  c.statuses.end())
            << "status " << s.statuses[c.call];
        // The caller's StopScan (the last call) gives the gone device up.
        EXPECT_FALSE(s.flagAfter) << "the scan flag outlived the scanner";
        EXPECT_LT(d.clock().Now() - before, 120000u) << "virtual ms";

        // Plugged in again: found anew, powered up, and a whole scan works.
        EmulatedDevice& again = PlugScanner();
        ASSERT_EQ(d->InitializeDriver(), 1);
        const Session healthy = Run(d, again, nullptr);
        EXPECT_EQ(healthy.results, (std::vector<int32_t>{1, 1, 1, 1}));
        EXPECT_FALSE(healthy.flagAfter);
        testbed.Unplug(again);
    }
}

}  // namespace
}  // namespace s120::faults
