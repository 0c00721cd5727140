/*
 * Stands in for the scanner driver with functions that share one global state, fake, and touch no
 * device. A test resets fake, sets the results it wants and runs client code through the table
 * kFakeApi; call names, read sizes and gamma tables collect in fake for it to check. Exports that
 * can be made to fail also store a status, which the next status query hands over and clears.
 */
#include "fake_driver.h"

#include <gtest/gtest.h>

namespace s120::clienttest {

using s120client::DriverApi;
using s120client::PageFormat;
using s120client::ScanPlan;

FakeDriver fake;

namespace {

// The status is overwritten on success too, so a call that succeeds with status 0 wipes an earlier
// failure's status that was never fetched.
int32_t Answer(const char* name, const FakeDriver::Result& result) {
    fake.calls.push_back(name);
    fake.status = result.status;
    return result.result;
}

}  // namespace

int32_t S120_CALL FakeInitializeDriver() {
    fake.calls.push_back("InitializeDriver");
    return 1;
}
int32_t S120_CALL FakeTerminateDriver() {
    fake.calls.push_back("TerminateDriver");
    return 1;
}
int32_t S120_CALL FakeInitializeScanner() {
    return Answer("InitializeScanner", fake.initializeScanner);
}
int32_t S120_CALL FakeGetScannerAbility(AbilityInfo* info) {
    *info = AbilityInfo{};
    info->maxWidth = 2552;
    info->maxLength = 3510;
    return 1;
}
int32_t S120_CALL FakeGetScannerAbilityEx(AbilityInfoEx* info) {
    *info = AbilityInfoEx{};
    return 1;
}
int32_t S120_CALL FakeSetScanParameter(ScanRequest*) {
    return Answer("SetScanParameter", fake.setScanParameter);
}
int32_t S120_CALL FakeStartScan() {
    ++fake.startCalls;
    fake.delivered = 0;
    // startCalls is already 1 on the first call, so the default startFailsOnCall of 0 never
    // matches.
    if (fake.startFailsOnCall == fake.startCalls)
        return Answer("StartScan", {0, 174});
    return Answer("StartScan", fake.startScan);
}
// The stream is a counter, so a lost, doubled or reordered piece shows.
int32_t S120_CALL FakeReadScan(uint32_t, uint8_t* buffer, uint32_t bytes) {
    fake.calls.push_back("ReadScan");
    fake.readSizes.push_back(bytes);
    fake.status = 0;
    // A read that would cross the limit fails whole: with readFailsAfter 500 and 300 bytes a read,
    // the second fails since 600 > 500, and neither buffer nor delivered changes.
    if (fake.delivered + bytes > fake.readFailsAfter) {
        fake.status = fake.readStatus;
        return 0;
    }
    // delivered carries the count across reads. As 7 is odd, 256 bytes in a row all differ; offset
    // 37 gives 259, stored as 3.
    for (uint32_t i = 0; i < bytes; ++i)
        buffer[i] = static_cast<uint8_t>((fake.delivered + i) * 7);
    fake.delivered += bytes;
    return 1;
}
int32_t S120_CALL FakeStopScan() {
    if (fake.stopScanFailures > 0) {
        --fake.stopScanFailures;
        return Answer("StopScan", {0, 158});
    }
    return Answer("StopScan", fake.stopScan);
}
int32_t S120_CALL FakeGetScannerStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* status) {
    *a = *b = *c = 0;
    *status = fake.status;
    fake.status = 0;
    return 1;
}
int32_t S120_CALL FakeLampOn() {
    return Answer("LampOn", fake.lampOn);
}
int32_t S120_CALL FakeLampOff() {
    return Answer("LampOff", {1, 0});
}
int32_t S120_CALL FakeSetPowerSaveTime(uint32_t) {
    return Answer("SetPowerSaveTime", {1, 0});
}
int32_t S120_CALL FakeInitialButton(ButtonInfo* info) {
    fake.calls.push_back("InitialButton");
    *info = ButtonInfo{3, 3, 4};
    return 1;
}
int32_t S120_CALL FakeReadPushButton(ButtonReport* report) {
    *report = ButtonReport{};
    // A 0 in the queue uses up one poll without a press: {0, 5} gives an idle report, then button
    // 5, then idle reports.
    if (!fake.buttons.empty()) {
        const uint8_t code = fake.buttons.front();
        fake.buttons.erase(fake.buttons.begin());
        if (code != 0) {
            report->pressFlag = 0x81;
            report->buttonCode = code;
            report->pressed = 1;
        }
    }
    return 1;
}

int32_t S120_CALL FakeSetGammaTable(const uint8_t* table, uint32_t channel, uint32_t count) {
    EXPECT_EQ(count, 256u);
    fake.gammaTables.emplace_back(channel, std::vector<uint8_t>(table, table + count));
    return 1;
}

// The order must be that of DriverApi's members. Swapping two entries of the same signature, such
// as StartScan and StopScan, would still compile.
const DriverApi kFakeApi = {FakeInitializeDriver,
                            FakeTerminateDriver,
                            FakeInitializeScanner,
                            FakeGetScannerAbility,
                            FakeGetScannerAbilityEx,
                            FakeSetScanParameter,
                            FakeStartScan,
                            FakeReadScan,
                            FakeStopScan,
                            FakeGetScannerStatus,
                            FakeLampOn,
                            FakeLampOff,
                            FakeSetPowerSaveTime,
                            FakeInitialButton,
                            FakeReadPushButton,
                            FakeSetGammaTable};

ScanPlan SmallPlan() {
    ScanPlan plan;
    plan.page = PageFormat{100, 37, 3, 8, 150, 150};
    plan.request.wPixels = 100;
    plan.request.wLines = 37;
    return plan;
}

}  // namespace s120::clienttest
