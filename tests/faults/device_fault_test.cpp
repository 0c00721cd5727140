// Device faults of the scanner's mechanics and optics (a dead lamp, a jammed motor, a dead home
// sensor, an engine that delivers no line) during the power-on and a scan, on the virtual
// scanner's device model. What the driver answers is not judged here; what is: every call ends
// within its bound, the caller's StopScan leaves nothing behind, and once the fault is gone the
// same driver powers up and scans the undisturbed image.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "faults/sequences.h"

namespace s120::faults {
namespace {

struct DeviceFaultCase {
    const char* name;
    sim::DeviceFaults faults;
};

std::vector<DeviceFaultCase> Cases() {
    sim::DeviceFaults lamp, motor, homeSensor, scanData;
    lamp.lampDead = true;
    motor.mechanics.motorJammed = true;
    homeSensor.mechanics.homeSensorDead = true;
    scanData.noScanData = true;
    return {{"lamp", lamp}, {"motor", motor}, {"home_sensor", homeSensor}, {"scan_data", scanData}};
}

// No export takes longer than this on the virtual clock, whatever the device does. (Without a
// home sensor the power-on's moves run to their ends: about 60 s.)
constexpr uint64_t kLongestCallMs = 120000;

// Power-on, then a colour scan read whole; the image goes to the output.
void PowerOnAndScan(SweepRun& run) {
    run.Call("InitializeDriver", [](Driver& d) { return d.InitializeDriver(); });
    run.Call("InitializeScanner", [](Driver& d) { return d.InitializeScanner(); });
    ScanRequest r = MakeRequest(3, 8, 300, 300, 300, 300, 150);
    const uint32_t total = LineBytes(r) * r.wLines;
    if (run.Call("SetScanParameter", [&](Driver& d) { return d.SetScanParameter(&r); }) == 1 &&
        run.Call("StartScan", [](Driver& d) { return d.StartScan(); }) == 1) {
        std::vector<uint8_t> image(total);
        if (run.Call("ReadScan", [&](Driver& d) { return d.ReadScan(0, image.data(), total); }) ==
            1)
            run.output() = image;
    }
    run.Call("StopScan", [](Driver& d) { return d.StopScan(); });
}

class DeviceFaults : public ::testing::TestWithParam<DeviceFaultCase> {};

TEST_P(DeviceFaults, EveryCallEndsAndTheHealedScannerScansAsBefore) {
    const DeviceFaultCase& c = GetParam();
    std::vector<uint8_t> undisturbed;
    int64_t liveBuffers = 0;
    {
        SweepRun run({}, true);
        PowerOnAndScan(run);
        undisturbed = run.output();
        liveBuffers = run.platform().memory.liveBuffers();
        ASSERT_FALSE(undisturbed.empty());
    }
    SweepRun run({}, true);
    run.StartWatch(c.name);
    run.scanner().SetDeviceFaults(c.faults);
    PowerOnAndScan(run);
    for (const CallRecord& call : run.calls()) {
        std::printf("%s: %s (%d, %d) in %llu ms\n", c.name, call.call.c_str(), call.outcome.result,
                    call.outcome.status, static_cast<unsigned long long>(call.virtualMs));
        EXPECT_LE(call.virtualMs, kLongestCallMs) << call.call;
    }
    run.scanner().SetDeviceFaults({});
    if (run.platform().shared().scanInProgress.load() != 0)
        run.Call("StopScan", [](Driver& d) { return d.StopScan(); });
    EXPECT_EQ(CheckQuiet(run, liveBuffers), "");
    run.output().clear();
    PowerOnAndScan(run);
    EXPECT_TRUE(run.output() == undisturbed) << "the healed scanner scans another image";
    EXPECT_EQ(CheckQuiet(run, liveBuffers), "");
    run.StopWatch();
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceFaults, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DeviceFaultCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace s120::faults
