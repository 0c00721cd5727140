// Failures of a power-on on the device model: a scan that never delivers, a lamp that never
// lights, and a transfer failure in the final homing with the carriage away from home; and the
// call after each. (tests/faults sweeps every device fault over the callers' sequences.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "power_on_record.h"
#include "sim/scanner_model.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

TEST(PowerOnFaults, ScanThatNeverDeliversFailsTheCalibration) {
    test::TestPlatformOptions options;
    options.scanner.model.faults.noScanData = true;
    test::TestPlatform platform(options);
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    const uint64_t start = platform.clock.Now();
    EXPECT_EQ(driver->InitializeScanner(), 0);
    EXPECT_EQ(driver->driverStatus(), 174);
    EXPECT_EQ(driver->context().ScannerInitialized, 0);
    // The first offset trial gave up once its first line was long overdue, about a second
    // after the park; nothing came after it.
    EXPECT_LT(platform.clock.Now() - start, 3000u);
    EXPECT_EQ(driver->context().transfer.BytesExpected, 0u);

    platform.scanner->SetDeviceFaults({});
    driver->setDriverStatus(0);
    EXPECT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
}

TEST(PowerOnFaults, DeadLampFailsTheLampCalibrationAndStoresNothing) {
    test::TestPlatformOptions options;
    options.scanner.model.faults.lampDead = true;
    test::TestPlatform platform(options);
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    EXPECT_EQ(driver->InitializeScanner(), 0);
    EXPECT_EQ(driver->driverStatus(), 174);
    EXPECT_EQ(driver->context().ScannerInitialized, 0);
    // No channel's white level rose between the trials: nothing was kept or stored.
    EXPECT_EQ(driver->context().calibration.LampPwmValid, 0u);
    EXPECT_EQ(driver->context().calibration.LampPwm[0][0], 0);
    EXPECT_EQ(platform.scanner->PeekMemory(2, 12 * 48, 18), std::vector<uint8_t>(18, 0));
    // The offsets are measured with the lamp off and are not touched by it.
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_LT(driver->context().calibration.AfeOffsets[ch][0], 255);

    platform.scanner->SetDeviceFaults({});
    driver->setDriverStatus(0);
    EXPECT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
    EXPECT_LT(driver->context().calibration.LampPwm[0][0], 20000);
}

TEST(PowerOnFaults, FailedHomingIs177AndTheNextCallBringsTheCarriageHome) {
    test::TestPlatformOptions options;
    options.scanner.model.startFullSteps = 3000;
    test::TestPlatform platform(options);
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    // A store with nothing to calibrate: the carriage stays on the glass until the homing.
    std::vector<uint8_t> signature(96, 0);
    for (uint8_t k = 0; k < 48; ++k)
        signature[2 * k] = k;
    platform.scanner->PokeMemory(2, 48, signature);
    std::vector<uint8_t> lamp, complement;
    for (int k = 0; k < 9; ++k) {
        lamp.insert(lamp.end(), {0x84, 0x03});              // 900
        complement.insert(complement.end(), {0x7B, 0xFC});  // 0xFFFF − 900
    }
    platform.scanner->PokeMemory(2, 12 * 48, lamp);
    platform.scanner->PokeMemory(2, 13 * 48, complement);

    // Fail the start list of the first homing move, found on a twin scanner first.
    uint64_t homingTransfer = 0;
    {
        test::TestPlatform twin(options);
        std::unique_ptr<Driver> d = twin.MakeInitializedDriver();
        twin.scanner->PokeMemory(2, 48, signature);
        twin.scanner->PokeMemory(2, 12 * 48, lamp);
        twin.scanner->PokeMemory(2, 13 * 48, complement);
        const uint64_t before = twin.scanner->TransferCount();
        twin.scanner->ClearRecords();
        ASSERT_EQ(d->InitializeScanner(), 1);
        for (const test::PowerOnEvent& e : test::PowerOnEvents(twin.scanner->Records()))
            if (e.text.rfind("MOVE 02 1325", 0) == 0 && homingTransfer == 0)
                homingTransfer = e.transfer - before;
    }
    ASSERT_NE(homingTransfer, 0u);
    platform.scanner->AddFault({std::nullopt, std::nullopt, static_cast<uint32_t>(homingTransfer),
                                sim::FaultAction::Fail, 0});
    EXPECT_EQ(driver->InitializeScanner(), 0);
    EXPECT_EQ(driver->driverStatus(), 177);
    EXPECT_EQ(driver->context().ScannerInitialized, 0);
    EXPECT_DOUBLE_EQ(platform.scanner->Carriage().fullSteps(), 3000.0);  // left where it stood

    platform.scanner->ClearFaults();
    driver->setDriverStatus(0);
    ASSERT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
    EXPECT_EQ(platform.scanner->Carriage().positionUnits, 0);
}

}  // namespace
}  // namespace s120
