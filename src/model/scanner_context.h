// The one record of driver state that outlives an exported call.
#pragma once

#include <cstdint>

#include "model/register_list.h"
#include "model/relaxed_word.h"
#include "model/scan_settings.h"
#include "platform/work_buffer.h"

namespace s120 {

// The driver's own copy of the caller's window.
struct ScannerParameters {
    uint32_t dwLeft = 0;
    uint32_t dwTop = 0;
    uint32_t dwWidth = 0;
    uint32_t dwLength = 0;
    uint32_t dwScanMode = 0;  // 1 colour, 2 grey, 4 one-bit
    uint32_t dwScanOptions = 0;
    uint8_t byBitsPerChannel = 0;
    uint16_t wXResolution = 0;
    uint16_t wYResolution = 0;
    uint16_t wGreyChannel = 0;  // 1 red, 2 green, 4 blue
    uint16_t wScanMethod = 0;
};

// Register values that the RegModify settings may override.
struct RegisterShadow {
    uint32_t r82 = 0;
    uint32_t r1EC = 0;
    uint32_t r1F0 = 0;
    uint16_t r160[4] = {0, 0, 0, 0};  // each sent high byte first
    uint8_t r168 = 0;
    uint32_t r1D0 = 0;
    uint32_t r1D4 = 0;
    uint32_t r1D8 = 0;
    uint32_t r1DC = 0;
    uint32_t r1E4 = 0;
    uint32_t r1E8 = 0;
    uint8_t rB2 = 0;
    uint8_t rB3 = 0;
    uint8_t rCC = 0;
    uint8_t rD0 = 0;
};

// Progress of the scanner's data engine.
struct ScanDataTransfer {
    uint32_t BytesDelivered = 0;
    uint32_t BytesExpected = 0;
    uint32_t ProgrammedPiece = 0;
};

struct Geometry {
    uint32_t ScanStartSteps = 0;
    uint32_t OriginLines = 0;
    uint32_t CarriagePosition = 0;
    // The carriage's distance from home as the scan path knows it exactly, in eighths of a
    // full step (1/4800 inch): 0 at the park, then the white reference's steps of its own
    // step type and the move before the scan. CarriagePosition rounds it to full steps.
    int64_t CarriageEighths = 0;
};

// Where the lines of the scan itself lie down the bed, as its configuration planned them
// (setup/scan_feed.h), in eighths of a full step (1/4800 inch) from home.
struct ScanPlacement {
    bool known = false;
    double firstLineEighths = 0;  // raw line 0 begins there (the red row)
    double lineEighths = 0;       // each line one line's travel farther
};

struct CalibrationResults {
    WorkBuffer darkShading;               // per-pixel 16-bit table
    WorkBuffer whiteShading;              // per-pixel 16-bit table
    RelaxedWord<uint32_t> LampReady = 0;  // GetLightStatus sets it from any thread
    uint32_t OffsetTrialMode = 0;
    int32_t AfeOffsets[3][3] = {};
    uint32_t LampPwmValid = 0;
    uint32_t LampTrialMode = 0;
    uint16_t LampPwm[3][3] = {};  // [300/600/1200][R/G/B]
};

struct ScannerContext {
    // Scan request.
    ScannerParameters scanParams;

    // Controller and power.
    uint32_t ClockPeriodNs = 0;
    uint8_t Register90 = 0;
    uint8_t reg90Saved = 0;
    uint8_t PowerSaveMinutes = 0;
    uint8_t ScannerInitialized = 0;
    uint8_t MemoryTiming = 0;
    uint32_t TransferRate = 0;

    // Block pipeline.
    uint32_t blockBytes = 0;
    uint32_t linesPerBlock = 0;
    uint32_t blockTotal = 0;
    uint32_t pendingBytes = 0;
    uint8_t outColourMode = 0;
    uint16_t outXRes = 0;
    uint16_t outYRes = 0;
    uint32_t outPixels = 0;
    uint32_t MaxReadChunk = 0;
    uint32_t cropLeft = 0;
    uint32_t cropPixels = 0;

    // Everything InitializeContext resets.
    RegisterShadow shadow;
    ScanDataTransfer transfer;
    Geometry geometry;
    CalibrationResults calibration;

    // Scan settings.
    ScanSettings scanSettings;
    ScanSettings calSettings;
    uint8_t scanConfigActive = 0;
    uint8_t preMoveDone = 0;
    ScanPlacement scanPlacement;

    // Register lists.
    RegisterList ScanRegsLow;
    RegisterList ScanRegsHigh;
    RegisterList ScanRegsHigh2;

    // Service.
    uint8_t NvramAttempt = 0;
    uint32_t gammaOffRequest = 0;
};

}  // namespace s120
