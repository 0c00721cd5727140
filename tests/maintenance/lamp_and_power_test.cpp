/*
 * Pins what the lamp, power-save, light-status and shading calls of the driver send to a virtual
 * scanner, and what they return and record as status. A table pairs three of the calls with their
 * exact transfers, and two parameterized tests run it, once undisturbed and once with each
 * transfer failing in turn. The remaining tests cover stored values, refused locks and calls that
 * send nothing. Each fixture builds its own platform and driver, so faults, records and status do
 * not carry over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/test_platform.h"
#include "transport/transport_test_support.h"

namespace s120 {
namespace {

using test::TestPlatform;
using test::WireLines;

// A wire line ends with the decimal byte count and the bytes, here 16 bytes as 32 digits. This
// line opens each sequence and kHostState3 closes it; they differ only in the second byte.
const std::string kHostState4 = "CO 40 04 000a 0000 16 04040000000000000000000000000000";
const std::string kHostState3 = "CO 40 04 000a 0000 16 04030000000000000000000000000000";
// Every channel's window 100 to 102.
const std::string kLampWindow =
    "CO 40 04 00b0 0000 24 b864b900ba66bb00bc64bd00be66bf00c064c100c266c300";
// Four pairs of writes, the second of each pair repeating the first with bit 0 set in all four
// bytes. The order counts, as the lines are compared one by one.
const std::vector<std::string> kPortSequencesAB = {
    "CO 40 04 0090 0000 4 64646464", "CO 40 04 0090 0000 4 65656565",
    "CO 40 04 0090 0000 4 16161616", "CO 40 04 0090 0000 4 17171717",
    "CO 40 04 0090 0000 4 64646464", "CO 40 04 0090 0000 4 65656565",
    "CO 40 04 0090 0000 4 44444444", "CO 40 04 0090 0000 4 45454545"};

struct Fixture {
    Fixture() {
        driver = platform.MakeInitializedDriver();
        // Bit 0 set, so that switching the power-save timer off shows.
        driver->context().ScanRegsLow.Set(0x94, 0x31);
        // Drops the transfers of the initialization, so that the records hold only what the test
        // itself causes.
        platform.scanner->ClearRecords();
    }
    // Declared before the driver so that it is destroyed after it.
    TestPlatform platform;
    std::unique_ptr<Driver> driver;
};

struct DeviceExport {
    const char* name;
    int32_t (*call)(Driver&);
    int32_t failureStatus;
    std::vector<std::string> wire;
};

// Eleven transfers: the host state, eight port writes, the register write and the closing host
// state. The fixture's 0x31 has to go out as 0x30.
std::vector<std::string> PowerSaveWire() {
    std::vector<std::string> wire = {kHostState4};
    wire.insert(wire.end(), kPortSequencesAB.begin(), kPortSequencesAB.end());
    wire.push_back("CO 40 04 00b0 0000 4 94309200");  // 0x94 with bit 0 cleared, 0x92 = 0
    wire.push_back(kHostState3);
    return wire;
}

// Stays below the strings and vectors it copies, since globals of one file are initialized in
// order. LampOn and LampOff expect the same transfers and differ only in their failure status.
const DeviceExport kDeviceExports[] = {
    {"LampOn",
     [](Driver& d) { return d.LampOn(); },
     status::kLampOnFailed,
     {kHostState4, kLampWindow, kHostState3}},
    {"LampOff",
     [](Driver& d) { return d.LampOff(); },
     status::kLampTransferFailed,
     {kHostState4, kLampWindow, kHostState3}},
    {"SetPowerSaveTime", [](Driver& d) { return d.SetPowerSaveTime(30); },
     status::kLampTransferFailed, PowerSaveWire()},
};

class DeviceExports : public ::testing::TestWithParam<DeviceExport> {};

TEST_P(DeviceExports, SendTheirSequence) {
    Fixture f;
    EXPECT_EQ(GetParam().call(*f.driver), 1);
    EXPECT_EQ(WireLines(*f.platform.scanner), GetParam().wire);
    EXPECT_EQ(f.driver->driverStatus(), 0);
}

// Whichever transfer fails, nothing is sent after it (the closing host state neither) and the
// export reports its own status.
TEST_P(DeviceExports, StopAtTheFirstFailedTransfer) {
    const std::vector<std::string>& wire = GetParam().wire;
    // Counts from 1 through the length of the sequence, so that every transfer, the closing one
    // included, fails once.
    for (uint32_t failing = 1; failing <= wire.size(); ++failing) {
        Fixture f;
        f.platform.scanner->AddFault({sim::TransferKind::ControlOut, std::nullopt, failing});
        EXPECT_EQ(GetParam().call(*f.driver), 0) << failing;
        EXPECT_EQ(f.driver->driverStatus(), GetParam().failureStatus) << failing;
        // The failed transfer is recorded too, so the count equals its position.
        EXPECT_EQ(f.platform.scanner->Records().size(), failing);
    }
}

INSTANTIATE_TEST_SUITE_P(Maintenance, DeviceExports, ::testing::ValuesIn(kDeviceExports),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LampOn, AFailureReadsAs215ThenClears) {
    Fixture f;
    // The second transfer is the lamp window, after the host state has gone through.
    f.platform.scanner->AddFault({sim::TransferKind::ControlOut, std::nullopt, 2});
    EXPECT_EQ(f.driver->LampOn(), 0);
    uint8_t a, b, c, status;
    f.driver->GetScannerStatus(&a, &b, &c, &status);
    EXPECT_EQ(status, 215);
    // The first query consumed the failure, so the second one reads 0.
    f.driver->GetScannerStatus(&a, &b, &c, &status);
    EXPECT_EQ(status, 0);
}

TEST(SetPowerSaveTime, StoresTheLow16BitsCappedAt255) {
    const struct {
        uint32_t argument;
        uint8_t stored;
    } cases[] = {{1000, 255}, {0x00050005, 5}, {0xFFFF0000, 0},
                 {255, 255},  {256, 255},      {0x0001FFFF, 255}};
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_EQ(f.driver->SetPowerSaveTime(c.argument), 1);
        EXPECT_EQ(f.driver->context().PowerSaveMinutes, c.stored) << c.argument;
        // Whatever the minutes, the controller's timer is switched off.
        EXPECT_EQ(WireLines(*f.platform.scanner), PowerSaveWire()) << c.argument;
    }
}

TEST(SetPowerSaveTime, KeepsTheMinutesWhenTheLockIsRefused) {
    Fixture f;
    // The shared scan flag is what makes the driver refuse the lock. The call still returns 1, so
    // the refusal shows only in the driver status.
    f.platform.shared().scanInProgress.store(1);
    EXPECT_EQ(f.driver->SetPowerSaveTime(42), 1);
    EXPECT_EQ(f.driver->context().PowerSaveMinutes, 42);
    EXPECT_EQ(f.driver->driverStatus(), status::kLockRefused);
    EXPECT_TRUE(f.platform.scanner->Records().empty());
}

TEST(GetLightStatus, ReportsTheLampReadyWithoutAskingTheScanner) {
    Fixture f;
    ASSERT_EQ(f.driver->context().calibration.LampReady, 0u);
    // Filled with another value beforehand, so that the 1 must come from the call.
    uint8_t light = 0xEE;
    EXPECT_EQ(f.driver->GetLightStatus(&light), 1);
    EXPECT_EQ(light, 1);
    EXPECT_EQ(f.driver->context().calibration.LampReady, 1u);
    EXPECT_TRUE(f.platform.scanner->Records().empty());
}

TEST(ShadingCalibration, OnlyTakesTheLock) {
    Fixture f;
    for (uint32_t type : {0u, 1u, 2u, 0xFFu, 0xFFFFFFFFu})
        EXPECT_EQ(f.driver->ShadingCalibration(type), 1);
    EXPECT_TRUE(f.platform.scanner->Records().empty());
    // With a scan flagged the same call returns 0, unlike SetPowerSaveTime, which answers 1 even
    // when refused.
    f.platform.shared().scanInProgress.store(1);
    EXPECT_EQ(f.driver->ShadingCalibration(0), 0);
}

}  // namespace
}  // namespace s120
