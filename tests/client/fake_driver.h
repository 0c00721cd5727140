// The stand-in driver of the client tests: the exports of s120/s120.h as functions that record
// every call, answer with the results and statuses a case sets, and deliver a counter as scan
// data, so that a lost, doubled or reordered piece of a page shows.
#pragma once

#include <s120/s120.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver_library.h"
#include "scan_plan.h"

namespace s120::clienttest {

// The stand-in driver: results and statuses per export, a record of the calls.
struct FakeDriver {
    struct Result {
        int32_t result = 1;
        uint8_t status = 0;
    };
    Result initializeScanner, setScanParameter, startScan, stopScan, lampOn;
    int stopScanFailures = 0;         // StopScan fails this many times first
    uint64_t readFailsAfter = ~0ull;  // ReadScan fails once this many bytes are delivered
    uint8_t readStatus = 157;
    int startFailsOnCall = 0;      // StartScan fails on this call (1 = the first); 0 never
    std::vector<uint8_t> buttons;  // codes ReadPushButton reports, one per call, 0 for none

    uint8_t status = 0;
    uint64_t delivered = 0;
    int startCalls = 0;
    std::vector<std::string> calls;
    std::vector<uint32_t> readSizes;
    // SetGammaTable's tables as last set: [0] all channels (channel 0), [1..3] red, green, blue.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> gammaTables;
};

// The stand-in's state; a test resets it with fake = FakeDriver{}.
extern FakeDriver fake;

// The stand-in's exports, for a test that wraps one of them.
int32_t S120_CALL FakeInitializeDriver();
int32_t S120_CALL FakeTerminateDriver();
int32_t S120_CALL FakeInitializeScanner();
int32_t S120_CALL FakeGetScannerAbility(AbilityInfo* info);
int32_t S120_CALL FakeGetScannerAbilityEx(AbilityInfoEx* info);
int32_t S120_CALL FakeSetScanParameter(ScanRequest* request);
int32_t S120_CALL FakeStartScan();
int32_t S120_CALL FakeReadScan(uint32_t scan, uint8_t* buffer, uint32_t bytes);
int32_t S120_CALL FakeStopScan();
int32_t S120_CALL FakeGetScannerStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* status);
int32_t S120_CALL FakeLampOn();
int32_t S120_CALL FakeLampOff();
int32_t S120_CALL FakeSetPowerSaveTime(uint32_t minutes);
int32_t S120_CALL FakeInitialButton(ButtonInfo* info);
int32_t S120_CALL FakeReadPushButton(ButtonReport* report);
int32_t S120_CALL FakeSetGammaTable(const uint8_t* table, uint32_t channel, uint32_t count);

// All of them.
extern const s120client::DriverApi kFakeApi;

// A page of 100 x 37 colour pixels at 150 dpi.
s120client::ScanPlan SmallPlan();

}  // namespace s120::clienttest
