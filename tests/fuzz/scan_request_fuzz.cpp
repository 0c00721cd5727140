// Input: 36 bytes of ScanRequest, then one byte of context (bit 0: the slow bus, bit 1:
// lamp calibration valid, bits 2-3: dummy lines left in the record, bit 4: carriage moved
// ahead) and up to 6 bytes of lamp on-times. Missing bytes are zero.
#include "scan_request_fuzz.h"

#include <cstdlib>
#include <cstring>

#include "device/scan_ramps.h"
#include "model/context_initialization.h"
#include "model/scanner_context.h"
#include "setup/motor_speed.h"
#include "setup/scan_parameters.h"
#include "setup/scan_registers.h"

namespace s120::fuzz {

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Plans one pass in the order registers, motor, ramps: the ramps are built from settings whose
// step values have just been checked. The context is not reset between passes, so each one starts
// from the shadow and register lists as they then stand.
void Configure(ScannerContext& context, ScanSettings& settings, PassKind pass,
               const ScanRegisterInputs& registerInputs, const MotorSpeedInputs& motorInputs) {
    const ScanRegisterWrites writes =
        PlanScanRegisters(settings, pass, registerInputs, context.shadow,
                          {context.ScanRegsLow, context.ScanRegsHigh, context.ScanRegsHigh2});
    Require(writes.status == kTransportOk);
    Require(writes.timingPatterns.pairCount() == 16);
    Require(writes.lineStores.pairCount() == 76);
    Require(writes.lineStores2.pairCount() == 84);
    const MotorSpeedResult motor = PlanMotorSpeed(settings, pass, motorInputs, context.ScanRegsLow);
    Require(motor.status == kTransportOk);
    Require(settings.stepDivider >= 1 && settings.stepDivider <= 128);
    Require(settings.motorStepTime >= 1 && settings.motorStepTime < 32700);
    // Twice the start step time must fit 16 bits, so 32767 is the largest value that passes.
    Require(2 * settings.accStartStepTime < 65536);
    const ScanRamps ramps = BuildScanRamps(settings, context.ScanRegsLow);
    Require(ramps.status == kTransportOk);
    (void)ScanRampBytes(ramps);
}

}  // namespace

bool RunScanRequest(const uint8_t* data, size_t size) {
    uint8_t bytes[36 + 1 + 6] = {};
    // Input beyond 43 bytes is ignored, and a shorter one leaves zeros behind it.
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    ScanRequest request;
    std::memcpy(&request, bytes, sizeof request);
    const uint8_t flags = bytes[36];

    ScannerContext context;
    context.shadow = DefaultRegisterShadow();
    InitializeRegisterLists(context);
    ScanParameterRecord record;
    // A refused request is an ordinary outcome: nothing is planned and nothing checked.
    if (ApplyScanRequest(request, {0xFF, false}, record) != 0)
        return false;
    // The crop must leave 16 pixels spare on the right: with 1000 hardware pixels and a left edge
    // of 100, at most 884 may be kept.
    Require(record.cropLeft + record.cropPixels + 16 <= record.scanSettings.hwPixels);
    StoreScanParameterRecord(record, context);
    // Set after the record is stored, so storing cannot overwrite it, and before the copy into
    // cal, which takes it along.
    context.scanSettings.dummyLine = (flags >> 2) & 0x03;

    ScanRegisterInputs registerInputs;
    registerInputs.scanYRes = context.scanSettings.hwYRes;
    registerInputs.lampPwmValid = (flags >> 1) & 1;
    for (int row = 0; row < 3; ++row) {
        for (int c = 0; c < 3; ++c) {
            // Each row gets the same three values, low byte first; the last one ends at byte 42,
            // the end of the buffer.
            registerInputs.lampPwm[row][c] =
                static_cast<uint16_t>(bytes[37 + 2 * c] | bytes[38 + 2 * c] << 8);
        }
    }
    MotorSpeedInputs motorInputs;
    motorInputs.transferRate = (flags & 1) ? 850 : 8192;
    motorInputs.clockPeriodNs = 400;
    motorInputs.originLines = 246;
    motorInputs.scanStartSteps = 62;
    motorInputs.carriagePosition = (flags & 0x10) ? 300 : 0;

    // The shading references as the shading phase prepares them: dark standing still with the
    // lamp off, white moving with the lamp on.
    ScanSettings& cal = context.calSettings;
    // cal refers to the context's own calibration settings, so the changes below leave
    // scanSettings as the request set them.
    cal = context.scanSettings;
    cal.stationary = 1;
    cal.lampOn = 0;
    cal.hwTop = 0;
    cal.hwBitsPerPixel = cal.hwColourMode == kColourModeColour ? 48 : 16;
    cal.hwYRes = cal.hwXRes;
    cal.hwLines = 90;
    Configure(context, cal, PassKind::ShadingPass, registerInputs, motorInputs);
    cal.stationary = 0;
    cal.lampOn = 1;
    // Lines scale with the resolution: 12 at 300 dpi, 48 at 1200.
    cal.hwLines = static_cast<uint16_t>(cal.hwYRes * 12 / 300);
    Configure(context, cal, PassKind::ShadingPass, registerInputs, motorInputs);

    Configure(context, context.scanSettings, PassKind::ScanPass, registerInputs, motorInputs);

    // Copied after the scan pass, so it carries whatever that pass left in the settings.
    // lampTrialMode is switched on last because the earlier passes share registerInputs.
    ScanSettings frontEnd = context.scanSettings;
    frontEnd.stationary = 1;
    registerInputs.lampTrialMode = 1;
    Configure(context, frontEnd, PassKind::FrontEndPass, registerInputs, motorInputs);
    return true;
}

}  // namespace s120::fuzz

#if defined(S120_LIBFUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    s120::fuzz::RunScanRequest(data, size);
    return 0;
}
#endif
