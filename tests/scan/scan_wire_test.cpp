// What the scan set-up sends to the scanner: the parameter and capability exports, the four
// direct register lists of a configuration, the scan ramps in image memory and the motor
// phase tables, read back from the virtual scanner's record of transfers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/motor_loading.h"
#include "device/scan_ramps.h"
#include "model/driver_status.h"
#include "setup/configure_scan.h"
#include "setup/motor_speed.h"
#include "support/test_platform.h"
#include "transport/transport_test_support.h"

namespace s120 {
namespace {

using sim::FaultAction;
using sim::FaultRule;
using sim::TransferKind;
using test::WireLines;

// Left, top, width and length count 1/300 inch, so 600 of them make two inches, which at 300 dpi
// is exactly the 600 pixels and 600 lines asked for. The request comes back by value because tests
// alter their own copy and SetScanParameter may write into the one it is given.
ScanRequest ColourRequest300() {
    ScanRequest r{};
    r.wLeft = 300;
    r.wTop = 300;
    r.wWidth = 600;
    r.wLength = 600;
    r.wPixels = 600;
    r.wLines = 600;
    r.byMode = 3;
    r.byBits = 16;
    r.byChannel = 2;
    r.wXRes = 300;
    r.wYRes = 300;
    return r;
}

// Fixture of a virtual scanner with an initialised driver. The tests call the set-up code directly
// and then look at three places: the context the driver filled, the transfers the scanner recorded
// and the registers it now holds.
class ScanWire : public testing::Test {
  protected:
    explicit ScanWire(test::TestPlatformOptions options = {}) : platform(std::move(options)) {}

    void SetUp() override {
        driver = platform.MakeInitializedDriver();
        // SetUp does not run InitializeScanner, so the values are put in by hand. ClockPeriodNs
        // must not be 0, or ConfigureScan refuses with kMotorTimingUnsupported.
        ScannerContext& context = driver->context();
        // What the power-on sequence would have found.
        context.ClockPeriodNs = 400;
        context.TransferRate = 8192;
        context.geometry.OriginLines = 246;
        context.geometry.ScanStartSteps = 62;
        // Drops the traffic of the initialisation, so that the tests can count transfers from
        // zero.
        scanner().ClearRecords();
    }

    sim::VirtualScanner& scanner() { return *platform.scanner; }
    ScannerContext& context() { return driver->context(); }

    // The register pairs the scanner applied, bank select left out.
    std::vector<std::pair<uint16_t, uint8_t>> AppliedPairs() {
        std::vector<std::pair<uint16_t, uint8_t>> pairs;
        for (const sim::RegisterWrite& w : scanner().RegisterWrites()) {
            // The address carries the bank in its high byte, so the low byte alone is compared:
            // 0x05F and 0x15F are both left out. What remains keeps its order and its duplicates.
            if ((w.address & 0xFF) != 0x5F)
                pairs.emplace_back(w.address, w.value);
        }
        return pairs;
    }

    // A scan as SetScanParameter leaves it.
    void SetParameters(ScanRequest request) {
        ASSERT_EQ(driver->SetScanParameter(&request), 1);
        platform.shared().scanInProgress.store(0);
        scanner().ClearRecords();
    }

    // Declared before the driver, so that it is destroyed after it: members go in reverse order.
    test::TestPlatform platform;
    std::unique_ptr<Driver> driver;
};

TEST_F(ScanWire, SetScanParameterFillsTheContextWithoutTouchingTheScanner) {
    ScanRequest request = ColourRequest300();
    // 400 dpi is scanned at 600 and scaled afterwards, so the crop is in 600 dpi pixels: a left
    // edge of 300/300 inch gives 600, and 600 output pixels need 600 * 600 / 400 = 900.
    request.wXRes = request.wYRes = 400;
    // A value to recognise again in reg90Saved below: the set-up takes it from the context,
    // without reading the scanner.
    context().Register90 = 0xFF;
    EXPECT_EQ(driver->SetScanParameter(&request), 1);
    EXPECT_EQ(platform.shared().scanInProgress.load(), 1);
    EXPECT_TRUE(scanner().Records().empty());
    const ScannerContext& c = context();
    EXPECT_EQ(c.scanSettings.hwXRes, 600);
    EXPECT_EQ(c.scanSettings.hwYRes, 600);
    EXPECT_EQ(c.scanSettings.hwPixels, 5120);
    EXPECT_EQ(c.scanSettings.hwBitsPerPixel, 48);
    EXPECT_EQ(c.scanSettings.exposureTime, 7700u);
    EXPECT_EQ(c.cropLeft, 600u);
    EXPECT_EQ(c.cropPixels, 900u);
    EXPECT_EQ(c.outPixels, 600u);
    EXPECT_EQ(c.outXRes, 400);
    EXPECT_EQ(c.outColourMode, kColourModeColour);
    EXPECT_EQ(c.reg90Saved, 0xFF);
    EXPECT_EQ(c.scanParams.dwScanMode, 1u);
    EXPECT_EQ(c.scanParams.byBitsPerChannel, 16);
}

// The flag is taken before the request is checked and is not given back on refusal. The valid
// request that follows therefore fails on the lock, and goes through once the flag is cleared.
TEST_F(ScanWire, RefusedRequestKeepsTheScanInProgress) {
    ScanRequest request = ColourRequest300();
    request.wXRes = 0;
    request.wYRes = 0;
    EXPECT_EQ(driver->SetScanParameter(&request), 0);
    EXPECT_EQ(driver->driverStatus(), status::kBadParameters);
    EXPECT_EQ(platform.shared().scanInProgress.load(), 1);

    ScanRequest good = ColourRequest300();
    EXPECT_EQ(driver->SetScanParameter(&good), 0);
    EXPECT_EQ(driver->driverStatus(), status::kLockRefused);
    EXPECT_EQ(context().scanSettings.hwXRes, 0);  // the refused call changed nothing

    platform.shared().scanInProgress.store(0);  // as StopScan leaves it
    EXPECT_EQ(driver->SetScanParameter(&good), 1);
}

// A null request also takes the flag before it is refused, just as one with bad values does.
TEST_F(ScanWire, NullRequestIsRefused) {
    EXPECT_EQ(driver->SetScanParameter(nullptr), 0);
    EXPECT_EQ(driver->driverStatus(), status::kBadParameters);
    EXPECT_EQ(platform.shared().scanInProgress.load(), 1);
}

// The caller's request is rewritten in place from mode 0 with 1 bit to mode 2 with 8 bits, which
// tells it what data to expect. The mode first asked for survives in outColourMode. The channel is
// stored twice with different bases: 3 in greyChannel, 4 in wGreyChannel.
TEST_F(ScanWire, OneBitRequestComesBackAsEightBitGrey) {
    ScanRequest request = ColourRequest300();
    request.byMode = 0;
    request.byBits = 1;
    request.byChannel = 3;
    ASSERT_EQ(driver->SetScanParameter(&request), 1);
    EXPECT_EQ(request.byMode, 2);
    EXPECT_EQ(request.byBits, 8);
    EXPECT_EQ(context().outColourMode, 0);
    EXPECT_EQ(context().scanSettings.hwColourMode, kColourModeGrey);
    EXPECT_EQ(context().scanSettings.greyChannel, 3);
    EXPECT_EQ(context().scanParams.wGreyChannel, 4);
}

TEST_F(ScanWire, CapabilityExportsTakeNoLockAndLeaveTheStatus) {
    platform.shared().scanInProgress.store(1);  // a scan of another caller
    // A status set beforehand must still be there after the calls, the one with a null record
    // included. With the flag at 1, SetScanParameter would have been refused; the capability calls
    // still return 1.
    driver->setDriverStatus(157);
    AbilityInfo info{};
    AbilityInfoEx infoEx{};
    EXPECT_EQ(driver->GetScannerAbility(&info), 1);
    EXPECT_EQ(driver->GetScannerAbilityEx(&infoEx), 1);
    EXPECT_EQ(driver->GetScannerAbility(nullptr), 1);
    EXPECT_EQ(driver->driverStatus(), 157);
    EXPECT_STREQ(info.modelName, "ZN0700");
    EXPECT_STREQ(infoEx.modelName, "ZN0700");
    EXPECT_TRUE(scanner().Records().empty());
}

// The parameter is the offset from the base product id and the name expected for it. The product
// id has to be in the options before the platform is built, so this suite makes its own platform
// in place of the ScanWire fixture.
class CapabilityModel : public testing::TestWithParam<std::pair<uint16_t, const char*>> {};

TEST_P(CapabilityModel, NameFollowsTheProductId) {
    test::TestPlatformOptions options;
    options.scanner.productId =
        static_cast<uint16_t>(kDefaultUsbIds.baseProductId + GetParam().first);
    test::TestPlatform platform(options);
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    AbilityInfoEx info{};
    driver->GetScannerAbilityEx(&info);
    EXPECT_STREQ(info.modelName, GetParam().second);
}

// The offsets are not the indices of ModelName: offset 10 yields QL-80, which is index 7 there,
// and offset 11 yields RT-35, index 8.
INSTANTIATE_TEST_SUITE_P(Table, CapabilityModel,
                         testing::Values(std::pair<uint16_t, const char*>{1, "ZN0700A"},
                                         std::pair<uint16_t, const char*>{6, "ZN0900C"},
                                         std::pair<uint16_t, const char*>{10, "QL-80"},
                                         std::pair<uint16_t, const char*>{11, "RT-35"}));

// The header goes into the first four bytes of the record and is used only when callMember is set;
// gammaEnable is the value expected in the scan settings.
struct GammaCase {
    const char* name;
    const char* host;
    bool callMember;
    uint32_t header;
    uint8_t gammaEnable;
};

class GammaOff : public testing::TestWithParam<GammaCase> {};

// Gamma goes off when three things meet: the host program, a call of SetMemberOfStructure, and
// clear bits in the record's header. The request is remembered in the context, so the call has to
// come before SetScanParameter, which turns it into gammaEnable.
TEST_P(GammaOff, ForTheOneToolThatAsks) {
    const GammaCase& c = GetParam();
    test::TestPlatformOptions options;
    options.hostExecutable = c.host;
    test::TestPlatform platform(options);
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    if (c.callMember) {
        // The record is a plain byte buffer, so the header is copied in with memcpy. The fourth
        // argument, 0xCAFE, must come back through the result pointer.
        uint8_t record[8] = {};
        std::memcpy(record, &c.header, 4);
        uint32_t result = 0;
        EXPECT_EQ(driver->SetMemberOfStructure(1, 2, record, 0xCAFE, &result), 1);
        EXPECT_EQ(result, 0xCAFEu);
    }
    ScanRequest request = ColourRequest300();
    ASSERT_EQ(driver->SetScanParameter(&request), 1);
    EXPECT_EQ(driver->context().scanSettings.gammaEnable, c.gammaEnable);
}

// 0xFFFFF0FF has all bits set but 8 to 11 and still turns gamma off, so the other bits do not
// count. 0x00000100 sets bit 8 alone, and gamma stays on. The last case passes a header of 0 from
// another host, which has no effect.
INSTANTIATE_TEST_SUITE_P(
    Table, GammaOff,
    testing::Values(GammaCase{"ToolAsks", "C:\\Tools\\MARLPIT.EXE", true, 0xFFFFF0FF, 0},
                    GammaCase{"ToolAsksNot", "C:\\Tools\\marlpit.exe", false, 0, 1},
                    GammaCase{"HeaderBitsSet", "C:\\Tools\\marlpit.exe", true, 0x00000100, 1},
                    GammaCase{"OtherHost", "C:\\Apps\\scan.exe", true, 0, 1}),
    [](const testing::TestParamInfo<GammaCase>& info) { return std::string(info.param.name); });

// Neither a null record nor a null result pointer makes the call fail, and without a record no
// gamma request is noted.
TEST_F(ScanWire, SetMemberOfStructureToleratesNullPointers) {
    EXPECT_EQ(driver->SetMemberOfStructure(0, 0, nullptr, 5, nullptr), 1);
    EXPECT_EQ(context().gammaOffRequest, 0u);
}

TEST_F(ScanWire, ConfigureScanSendsFourListsInOrderAndBank) {
    SetParameters(ColourRequest300());
    // The expected lists are planned from copies taken before ConfigureScan runs, because that
    // call changes the settings, the shadow and the lists in the context. Planned afterwards, they
    // would start from values already altered.
    ScanSettings expected = context().scanSettings;
    ScannerContext copy;
    copy.shadow = context().shadow;
    copy.ScanRegsLow = context().ScanRegsLow;
    copy.ScanRegsHigh = context().ScanRegsHigh;
    copy.ScanRegsHigh2 = context().ScanRegsHigh2;
    const ScanRegisterWrites writes =
        PlanScanRegisters(expected, PassKind::ScanPass, ScanRegisterInputs{}, copy.shadow,
                          {copy.ScanRegsLow, copy.ScanRegsHigh, copy.ScanRegsHigh2});

    ASSERT_EQ(ConfigureScan(driver->device(), context().scanSettings, PassKind::ScanPass),
              kTransportOk);

    // The four lists are joined in the order they must go out. Each list holds address and value
    // in turn, so the value of pair i is byte 2 * i + 1.
    std::vector<std::pair<uint16_t, uint8_t>> sent;
    for (const RegisterList* list :
         {&writes.timingPatterns, &writes.lineWindow, &writes.lineStores, &writes.lineStores2}) {
        for (size_t i = 0; i < list->pairCount(); ++i) {
            sent.emplace_back(list->registerAt(i), list->bytes()[2 * i + 1]);
        }
    }
    EXPECT_EQ(AppliedPairs(), sent);
    EXPECT_EQ(scanner().selectedBank(), 0);
    EXPECT_TRUE(scanner().ProtocolErrors().empty());
    // The timing patterns take three transfers: bank select, data, return to bank 0. The line
    // window takes one, and the two store lists five each. The failure tests below count on these
    // numbers.
    EXPECT_EQ(WireLines(scanner()).size(), 3u + 1 + 5 + 5);

    // Values the scanner now holds, as the controller needs them for this scan.
    auto held = [&](uint16_t first, int count) {
        uint32_t v = 0;
        for (int i = count - 1; i >= 0; --i)
            v = v << 8 | scanner().HostRegister(first + i);
        return v;
    };
    EXPECT_EQ(held(0x1E4, 4), 0xFFF00000u);
    EXPECT_EQ(held(0x1DC, 4), 0x07C07FFFu);
    EXPECT_EQ(held(0xB8, 2), 900u);  // every lamp window 900 to 1900
    EXPECT_EQ(held(0xBA, 2), 1900u);
    EXPECT_EQ(held(0xC0, 2), 900u);
    EXPECT_EQ(held(0xC2, 2), 1900u);
    EXPECT_EQ(held(0xB0, 2), 2584u);  // the line length first; the list holds the exposure
    EXPECT_EQ(held(0x16C, 1), 3u);
    EXPECT_EQ(held(0x270, 3), 2u * 2584);
    EXPECT_EQ(held(0x288, 3), 6u * 2584);
    EXPECT_EQ(held(0x1AD, 3), 0xE2860u - 1 + 2 * 2584);
    EXPECT_EQ(context().MaxReadChunk, 0x80000u);
    // The line period moves by 3 for each unit of register 0xB2. The 8529 belongs to 0x21; a value
    // of 1 is 0x20 lower, so 96 comes off and 8433 is left.
    EXPECT_EQ(context().scanSettings.linePeriod, 8529u - 3 * 0x20);  // 0xB2 of the template is 1
}

// The registry values to set and the two shadow values expected after ConfigureScan. Values are
// text in decimal, as the driver finds them.
struct OverrideCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> values;
    uint32_t r1E4;
    uint32_t r82;
};

// ScanWire is already a testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class RegistryOverrides : public ScanWire, public testing::WithParamInterface<OverrideCase> {};

TEST_P(RegistryOverrides, ReachTheFirstDirectWrite) {
    SetParameters(ColourRequest300());
    for (const auto& [name, data] : GetParam().values)
        platform.settings.Set(name, data);
    ASSERT_EQ(ConfigureScan(driver->device(), context().scanSettings, PassKind::ScanPass),
              kTransportOk);
    const std::vector<std::string> wire = WireLines(scanner());
    ASSERT_GE(wire.size(), 3u);
    char line[64];
    const uint32_t v = GetParam().r1E4;
    // Builds the four address and value pairs as they stand in the transfer, low byte first. 255
    // becomes e4ffe500e600e700, and the default 0xFFF00000 becomes e400e500e6f0e7ff. They are
    // looked for in wire[1], since wire[0] is the bank select.
    std::snprintf(line, sizeof line, "e4%02xe5%02xe6%02xe7%02x", v & 0xFF, (v >> 8) & 0xFF,
                  (v >> 16) & 0xFF, v >> 24);
    EXPECT_NE(wire[1].find(line), std::string::npos) << wire[1];
    EXPECT_EQ(context().shadow.r1E4, v);
    EXPECT_EQ(context().shadow.r82, GetParam().r82);
    EXPECT_EQ(scanner().HostRegister(0x1E4), v & 0xFF);
}

// Without a non-zero Work the other entries are ignored and the defaults stand. With it, names
// match in either case, -1 fills all 32 bits, and text that is no number counts as 0 and does not
// fall back to the default.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryOverrides,
    testing::Values(
        OverrideCase{"NoSwitch", {{"1E4~1E7", "255"}, {"82~85", "7"}}, 0xFFF00000, 0x000FFF00},
        OverrideCase{"SwitchOff", {{"Work", "0"}, {"1E4~1E7", "255"}}, 0xFFF00000, 0x000FFF00},
        OverrideCase{"SwitchOn", {{"Work", "1"}, {"1E4~1E7", "255"}}, 0xFF, 0x000FFF00},
        OverrideCase{
            "LowerCaseNames", {{"work", "2"}, {"1e4~1e7", "-1"}, {"82~85", "16"}}, 0xFFFFFFFF, 16},
        OverrideCase{"NotANumber", {{"Work", "1"}, {"1E4~1E7", "abc"}}, 0, 0x000FFF00}),
    [](const testing::TestParamInfo<OverrideCase>& info) { return std::string(info.param.name); });

TEST_F(ScanWire, OverridesAreReadAtEveryConfiguration) {
    SetParameters(ColourRequest300());
    platform.settings.Set("Work", "1");
    // 4660 is 0x1234, so 0x1D8 receives 0x34 and 0x1D9 receives 0x12. In the second round the
    // entry is still stored, but with Work at 0 both registers must return to 0, so nothing may be
    // kept from the earlier configuration.
    platform.settings.Set("1D8~1DB", "4660");
    ASSERT_EQ(ConfigureScan(driver->device(), context().scanSettings, PassKind::ScanPass),
              kTransportOk);
    EXPECT_EQ(scanner().HostRegister(0x1D8), 0x34);
    EXPECT_EQ(scanner().HostRegister(0x1D9), 0x12);
    platform.settings.Set("Work", "0");
    ASSERT_EQ(ConfigureScan(driver->device(), context().scanSettings, PassKind::ScanPass),
              kTransportOk);
    EXPECT_EQ(scanner().HostRegister(0x1D8), 0x00);
    EXPECT_EQ(scanner().HostRegister(0x1D9), 0x00);
}

TEST_F(ScanWire, MemoryTooSmallSendsOnlyTheTimingPatterns) {
    SetParameters(ColourRequest300());
    // A recognisable value that the motor step would overwrite. The line width of 65535 makes the
    // memory layout fail, which is found after the timing patterns have gone out: three transfers
    // carrying 16 register pairs.
    context().MaxReadChunk = 0x1234;
    context().scanSettings.hwPixels = 65535;
    EXPECT_EQ(ConfigureScan(driver->device(), context().scanSettings, PassKind::ScanPass),
              kTransportLayout);
    EXPECT_EQ(WireLines(scanner()).size(), 3u);
    EXPECT_EQ(AppliedPairs().size(), 16u);
    EXPECT_EQ(context().MaxReadChunk, 0x1234u);  // the motor step did not run
    EXPECT_EQ(context().scanSettings.linePeriod, 0u);
}

TEST_F(ScanWire, AFailedFirstWriteDoesNotStopTheOthers) {
    SetParameters(ColourRequest300());
    // The third field chooses which control transfer fails; the first is the bank select of the
    // timing patterns. The later lists still go out, yet the call reports the failure at its end.
    scanner().AddFault({TransferKind::ControlOut, std::nullopt, 1, FaultAction::Fail, 0});
    EXPECT_EQ(ConfigureScan(driver->device(), context().scanSettings, PassKind::ScanPass),
              kTransportFailed);
    // The failed bank select is followed by the return to bank 0.
    EXPECT_EQ(WireLines(scanner()).size(), 1u + 1 + 1 + 5 + 5);
    EXPECT_EQ(context().scanSettings.linePeriod, 0u);  // no motor values after a failure
}

TEST_F(ScanWire, AFailedSecondWriteSkipsTheLaterOnes) {
    SetParameters(ColourRequest300());
    // The fourth control transfer is the line window, after the three of the timing patterns.
    // Unlike a failure in the first list, this one keeps both store lists from being sent, though
    // their values in the context are already updated.
    scanner().AddFault({TransferKind::ControlOut, std::nullopt, 4, FaultAction::Fail, 0});
    EXPECT_EQ(ConfigureScan(driver->device(), context().scanSettings, PassKind::ScanPass),
              kTransportFailed);
    EXPECT_EQ(WireLines(scanner()).size(), 4u);
    // The lists are computed in full all the same.
    EXPECT_EQ(context().ScanRegsHigh.Get(0x16D), 0x00);
    EXPECT_EQ(context().ScanRegsHigh.Get(0x16F), 0x0E);
}

TEST_F(ScanWire, EveryPassKindConfigures) {
    SetParameters(ColourRequest300());
    // ConfigureScan writes gTableChoice into the settings it is given, which makes the choice
    // visible here. A shading pass gets 8 when stationary and 3 when moving, the front-end pass 4
    // and the scan 2.
    context().calSettings = context().scanSettings;
    context().calSettings.stationary = 1;
    context().calSettings.hwLines = 90;
    EXPECT_EQ(ConfigureScan(driver->device(), context().calSettings, PassKind::ShadingPass),
              kTransportOk);
    EXPECT_EQ(context().calSettings.gTableChoice, 8);
    context().calSettings.stationary = 0;
    context().calSettings.hwLines = 12;
    EXPECT_EQ(ConfigureScan(driver->device(), context().calSettings, PassKind::ShadingPass),
              kTransportOk);
    EXPECT_EQ(context().calSettings.gTableChoice, 3);

    // Works on a copy, so that the lamp switched off here does not reach the scan pass configured
    // at the end.
    ScanSettings frontEnd = context().scanSettings;
    frontEnd.lampOn = 0;
    EXPECT_EQ(ConfigureScan(driver->device(), frontEnd, PassKind::FrontEndPass), kTransportOk);
    EXPECT_EQ(frontEnd.gTableChoice, 4);
    EXPECT_EQ(scanner().HostRegister(0xB8), 1399 & 0xFF);  // lamp off: windows 1399-1401
    EXPECT_EQ(ConfigureScan(driver->device(), context().scanSettings, PassKind::ScanPass),
              kTransportOk);
    EXPECT_EQ(context().scanSettings.gTableChoice, 2);
    EXPECT_TRUE(scanner().ProtocolErrors().empty());
}

TEST_F(ScanWire, ListsNotLaidOutAreRefusedBeforeAnythingIsSent) {
    SetParameters(ColourRequest300());
    // An empty list is noticed before the first transfer, unlike the layout failure above, where
    // the timing patterns are already out.
    context().ScanRegsHigh2 = RegisterList{};
    EXPECT_EQ(ConfigureScan(driver->device(), context().scanSettings, PassKind::ScanPass),
              kTransportLayout);
    EXPECT_TRUE(scanner().Records().empty());
}

TEST_F(ScanWire, UnknownControllerClockIsRefused) {
    SetParameters(ColourRequest300());
    context().ClockPeriodNs = 0;
    EXPECT_EQ(ConfigureScan(driver->device(), context().scanSettings, PassKind::ScanPass),
              kMotorTimingUnsupported);
}

TEST_F(ScanWire, InitACCDECTblLoadsTheScanRampsAndReadsBack) {
    SetParameters(ColourRequest300());
    // The list starts with 1 in this register. Setting 0x21 before ConfigureScan gives the line
    // period of 8529; it is set again afterwards so that the ramp calculation sees the same value
    // whatever the configuration left there.
    context().ScanRegsLow.Set(0xB2, 0x21);  // the example's line period of 8529
    ASSERT_EQ(ConfigureScan(driver->device(), context().scanSettings, PassKind::ScanPass),
              kTransportOk);
    context().ScanRegsLow.Set(0xB2, 0x21);
    ASSERT_EQ(context().scanSettings.linePeriod, 8529u);
    scanner().ClearRecords();

    EXPECT_EQ(InitACCDECTbl(driver->device(), context().scanSettings), kTransportOk);
    // Addresses count 16-bit words while lengths count bytes: these 4096 bytes run from 0xFF400 up
    // to 0xFFC00. That is why the 2048 bytes checked from 0xFF000 end just where the ramps begin.
    const std::vector<uint8_t> ramps = scanner().PeekMemory(0, 0xFF400, 4096);
    // Four tables of 1024 bytes follow one another, each entry two bytes, low byte first. Entry 18
    // of table 1 lies at bytes 1060 and 1061.
    auto entry = [&](size_t table, size_t k) {
        return ramps[table * 1024 + 2 * k] | ramps[table * 1024 + 2 * k + 1] << 8;
    };
    const int acceleration[] = {60000, 60000, 6089, 5837, 5682, 5567};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(entry(0, k), acceleration[k]) << k;
    // The acceleration ramp ends at entry 69 with 4263, the value the deceleration ramp starts
    // from; the entry after it is 0. Tables 2 and 3 are sampled at one place each and hold the
    // same values as tables 0 and 1 there.
    EXPECT_EQ(entry(0, 66), 4271);
    EXPECT_EQ(entry(0, 69), 4263);
    EXPECT_EQ(entry(0, 70), 0);
    const int deceleration[] = {4263, 4263, 4263, 4264, 4266, 4271, 4279, 4291, 4307,  4330,
                                4358, 4394, 4437, 4489, 4551, 4622, 4705, 4800, 60000, 60000};
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(entry(1, k), deceleration[k]) << k;
    EXPECT_EQ(entry(2, 2), 6089);
    EXPECT_EQ(entry(3, 17), 4800);
    EXPECT_EQ(context().ScanRegsLow.Get(0xAE) | context().ScanRegsLow.Get(0xAF) << 8, 2841);
    // The carriage-move tables around the scan ramps are not touched.
    EXPECT_EQ(scanner().PeekMemory(0, 0xFF000, 2048), std::vector<uint8_t>(2048, 0));
    EXPECT_EQ(scanner().PeekMemory(0, 0xFFC00, 2048), std::vector<uint8_t>(2048, 0));

    const std::vector<sim::TransferRecord> records = scanner().Records();
    // The lengths are added up so that the test does not depend on how the write is split. The
    // last record must be the read of 512 bytes, which puts the read-back after the writes.
    size_t bulkOut = 0;
    for (const sim::TransferRecord& r : records) {
        if (r.kind == TransferKind::BulkOut)
            bulkOut += r.length;
    }
    EXPECT_EQ(bulkOut, 4096u);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, TransferKind::BulkIn);
    EXPECT_EQ(records.back().length, 512u);
    EXPECT_TRUE(scanner().ProtocolErrors().empty());
}

TEST_F(ScanWire, FailedRampWriteSkipsTheReadBack) {
    SetParameters(ColourRequest300());
    ASSERT_EQ(ConfigureScan(driver->device(), context().scanSettings, PassKind::ScanPass),
              kTransportOk);
    scanner().ClearRecords();
    scanner().AddFault({TransferKind::BulkOut, std::nullopt, 1, FaultAction::Fail, 0});
    EXPECT_EQ(InitACCDECTbl(driver->device(), context().scanSettings), kTransportFailed);
    for (const sim::TransferRecord& r : scanner().Records()) {
        EXPECT_NE(r.kind, TransferKind::BulkIn);
    }
}

// The transfers expected for one step type, in order, with an optional failing transfer counted
// from 1.
struct PhaseCase {
    const char* name;
    uint8_t stepType;
    uint32_t failAt;  // control out that fails, 0 for none
    std::vector<std::string> wire;
};

class MotorPhaseWire : public ScanWire, public testing::WithParamInterface<PhaseCase> {};

TEST_P(MotorPhaseWire, PhaseTableOnTheWire) {
    const PhaseCase& c = GetParam();
    if (c.failAt) {
        scanner().AddFault(
            {TransferKind::ControlOut, std::nullopt, c.failAt, FaultAction::Fail, 0});
    }
    SetMotorPhase(driver->device(), c.stepType);
    std::vector<std::string> wire;
    // Cuts the fixed-width front of each line and leaves the length in bytes, the data in hex and
    // a FAIL mark if there is one.
    for (const std::string& line : WireLines(scanner()))
        wire.push_back(line.substr(19));
    EXPECT_EQ(wire, c.wire);
}

// Four steps, each writing registers 0x53, 0x52 and 0x51 in that order: 4 * 3 pairs of two bytes
// make the 24 bytes.
const std::string kFullStepList = "24 530052695100536952005108530052695109536952005101";

// The sequence is hold (0x50 = 1), sequencer (0xAB), table, then the final value of 0x50, which
// depends on the step type. A single register write goes out as the same pair twice, hence
// 50015001. A failed hold or table ends the sequence, so 0x50 does not get its final value; a
// failed sequencer write does not end it.
INSTANTIATE_TEST_SUITE_P(
    Table, MotorPhaseWire,
    testing::Values(
        PhaseCase{"FullStep", 1, 0, {"4 50015001", "4 ab00ab00", kFullStepList, "4 50005000"}},
        PhaseCase{"HalfStep",
                  2,
                  0,
                  {"4 50015001", "4 ab21ab21",
                   "48 530052005125530052005106530052005124530052005130"
                   "53005200512c53005200510f53005200512d530052005139",
                   "4 50025002"}},
        PhaseCase{"UnknownStepTypeOnlyHolds", 3, 0, {"4 50015001"}},
        PhaseCase{"HoldFailsStops", 1, 1, {"4 50015001 FAIL"}},
        PhaseCase{"SequencerWriteFailureIgnored",
                  1,
                  2,
                  {"4 50015001", "4 ab00ab00 FAIL", kFullStepList, "4 50005000"}},
        PhaseCase{
            "TableFailureStops", 1, 3, {"4 50015001", "4 ab00ab00", kFullStepList + " FAIL"}}),
    [](const testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

// Three transfers of 64 bytes make 192, or 32 steps of three register pairs, against 4 steps for
// full step and 8 for half step. The final write leaves 0x0E in register 0x50.
TEST_F(ScanWire, EighthStepTableGoesOutInThreePieces) {
    SetMotorPhase(driver->device(), 8);
    const std::vector<std::string> wire = WireLines(scanner());
    ASSERT_EQ(wire.size(), 6u);
    EXPECT_EQ(wire[1].substr(19), "4 ab03ab03");
    EXPECT_EQ(wire[2].substr(19, 3), "64 ");
    EXPECT_EQ(wire[3].substr(19, 3), "64 ");
    EXPECT_EQ(wire[4].substr(19, 3), "64 ");
    EXPECT_EQ(wire[5].substr(19), "4 500e500e");
    EXPECT_EQ(scanner().HostRegister(0x50), 0x0E);
}

}  // namespace
}  // namespace s120
