// The scanner itself broken — a lamp that does not light, a jammed motor, a blind home
// sensor, a scan engine that gives no line — under the callers' sequences: every call must
// answer as the sequence's table says, within seconds, and the sequence must work again once
// the device is whole.
#include <gtest/gtest.h>

#include <cstdio>

#include "faults/sequences.h"

namespace s120::faults {
namespace {

struct DeviceCase {
    Sequence sequence;
    DeviceFaultCase fault;
};

std::vector<DeviceCase> Cases() {
    std::vector<Sequence> sequences = {PowerOnSequence()};
    for (const Sequence& s : WholeScanSequences()) {
        // Colour at 300 dpi from the top of the glass, and grey at 600 dpi two inches down
        // (the carriage is moved towards the window before the scan).
        if (s.name == "scan_colour_300_device_model" || s.name == "scan_grey16_600_deep")
            sequences.push_back(s);
    }
    std::vector<DeviceCase> cases;
    for (const Sequence& s : sequences) {
        for (const DeviceFaultCase& f : AllDeviceFaults()) {
            // A scan's prefix has brought the carriage home from wherever it stood.
            if (f.startFullSteps != 0 && s.name != "power_on")
                continue;
            cases.push_back({s, f});
        }
    }
    return cases;
}

class DeviceFaultSweep : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceFaultSweep, EveryCallAnswersAsTheTableSaysWithinSeconds) {
    const DeviceCase& c = GetParam();
    const SweepReport report = SweepDeviceFaults(c.sequence, {c.fault});
    EXPECT_EQ(report.faultPoints, 1u);
    for (const std::string& f : report.findings)
        ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Sequences, DeviceFaultSweep, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) {
                             return info.param.sequence.name + "_" + info.param.fault.name;
                         });

}  // namespace
}  // namespace s120::faults
