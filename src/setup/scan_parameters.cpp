/*
 * Turns a caller's request into scanner settings, a crop window and a description of the output
 * image. ApplyScanRequest refuses what the scanner cannot deliver, rounds the resolution up to one
 * it can run at, and derives line counts, crop and exposure from that rounded value. The scanner
 * reads the whole sensor width; the caller's left edge and width become a crop in raw pixels. The
 * load and store functions copy the record from and to the context, so a caller loads, applies,
 * then stores.
 */
#include "setup/scan_parameters.h"

#include "model/driver_status.h"
#include "setup/scanner_ability.h"

namespace s120 {

namespace {

constexpr uint16_t kMaxResolution = 1200;

// The sample depths the pixel pipeline carries: 8 or 16 bits per sample. Mode 0 is always
// scanned as 8-bit grey; mode 4 gives its depth per pixel (three samples).
bool DepthSupported(uint8_t byMode, uint8_t byBits) {
    // Accepts whatever depth came with mode 0, because ApplyScanRequest replaces it with 8
    // afterwards.
    if (byMode == 0)
        return true;
    if (byMode == 4)
        return byBits == 24 || byBits == 48;
    return byBits == 8 || byBits == 16;
}

// The window must lie on the bed, and the kept pixels inside the raw line less the 16 pixels
// at its end that the pipeline needs; the lines must not drive the carriage past the bed.
bool WindowSupported(const ScanRequest& request) {
    if (request.wLeft + request.wWidth > kMaxWidth300)
        return false;
    if (request.wTop + request.wLength > kMaxLength300)
        return false;

    // Uses the same formulas as ApplyScanRequest, so the crop stored there has already passed this
    // test. At 150 dpi the scanner runs at 300: 1200 pixels become 2400 raw ones, and with a left
    // edge of 100 they end at 2500, within the limit of 2552. Dividing by xRes needs the zero
    // check made before this call.
    const uint32_t xRes = request.wXRes;
    const uint32_t hwXRes = ScannerXResolution(request.wXRes);
    const uint32_t cropLeft = request.wLeft * hwXRes / 300;
    const uint32_t cropPixels = request.wPixels * hwXRes / xRes;
    if (cropLeft + cropPixels > SensorPixels(static_cast<uint16_t>(hwXRes)) - 16u)
        return false;

    // Lines the bed holds below the window's top at the caller's resolution, rounded up.
    const uint32_t bedLines = ((kMaxLength300 - request.wTop) * xRes + 299) / 300;
    // The horizontal resolution serves for lines because the caller has already required both to
    // be equal. The length check above keeps the subtraction from going below zero. With 10 units
    // of bed left at 75 dpi, 2.5 lines become 3.
    return request.wLines <= bedLines;
}

}  // namespace

// Rounds up, so the raw line is never coarser than an accepted request: 301 runs at 600.
uint16_t ScannerXResolution(uint16_t requested) {
    if (requested > 600)
        return 1200;
    if (requested > 300)
        return 600;
    return 300;
}

// Also rounds up, but the lowest step depends on `fineSteps`: a request for 120 runs at 150 with
// fine steps and at 200 without.
uint16_t ScannerYResolution(uint16_t requested, bool fineSteps) {
    if (requested > 600)
        return 1200;
    if (requested > 300)
        return 600;
    if (requested > 200)
        return 300;
    if (!fineSteps)
        return 200;
    if (requested > 150)
        return 200;
    if (requested > 100)
        return 150;
    if (requested > 75)
        return 100;
    return 75;
}

// The limits are lower bounds, so resolutions from 75 to 200 share the last row.
uint32_t ScanExposureTime(uint16_t hwYRes, uint8_t hwColourMode) {
    const bool colour = hwColourMode == kColourModeColour;
    if (hwYRes >= 1200)
        return 12000;
    if (hwYRes >= 600)
        return colour ? 7700 : 5500;
    if (hwYRes >= 300)
        return colour ? 2800 : 3200;
    return colour ? 2800 : 4000;
}

int32_t ApplyScanRequest(ScanRequest& request, const ScanParameterInputs& inputs,
                         ScanParameterRecord& record) {
    // Resolutions: equal, at most 1200, and never 0 (later steps divide by them).
    if (request.wXRes > kMaxResolution || request.wYRes > kMaxResolution ||
        request.wXRes != request.wYRes || request.wXRes == 0) {
        return status::kBadParameters;
    }
    // Must follow the resolution check, since it divides by wXRes and lets it stand for both axes.
    if (!WindowSupported(request))
        return status::kBadParameters;
    // Tests the mode as the caller gave it; further down, mode 0 is rewritten and could no longer
    // be told from grey.
    if (!DepthSupported(request.byMode, request.byBits))
        return status::kBadParameters;

    record.scanSettings = ScanSettings{};
    record.scanParams = ScannerParameters{};
    ScanSettings& settings = record.scanSettings;
    ScannerParameters& params = record.scanParams;

    // One-bit output is scanned as 8-bit grey and thresholded on the host.
    const bool oneBitOutput = request.byMode == 0;
    if (oneBitOutput) {
        request.byMode = 2;
        request.byBits = 8;
    }
    // From here 1 means colour and 2 grey; one-bit requests have already become mode 2.
    params.dwScanMode = request.byMode <= 2 ? 2 : 1;

    if (request.byMode == 4)
        request.byChannel = 0;
    // Channels are coded 1, 2 and 4 here, and a value other than 1 or 3 selects 2. The switch
    // further down turns the code back into 1 to 3 for greyChannel.
    params.wGreyChannel = request.byChannel == 1 ? 1 : request.byChannel == 3 ? 4 : 2;

    params.wXResolution = request.wXRes;
    params.wYResolution = request.wYRes;
    params.dwLeft = request.wLeft;
    params.dwTop = request.wTop;
    params.dwWidth = request.wWidth;
    params.dwLength = request.wLength;

    // This refusal comes after the request was rewritten and the record reset, unlike the ones
    // above, which leave both untouched.
    if (request.byReserved != 0)
        return status::kBadParameters;

    params.wScanMethod = 0;
    params.byBitsPerChannel =
        request.byMode == 4 ? static_cast<uint8_t>(request.byBits / 3) : request.byBits;

    settings.hwXRes = ScannerXResolution(params.wXResolution);
    settings.hwYRes = ScannerYResolution(params.wYResolution, request.byMode >= 4);

    record.cropLeft = static_cast<uint16_t>(params.dwLeft * settings.hwXRes / 300);
    settings.hwLeft = 0;
    // The division drops fractions: a top of 101 at 200 lines per inch gives 67.
    settings.hwTop = static_cast<uint16_t>(params.dwTop * settings.hwYRes / 300);

    switch (params.dwScanMode) {
        case 1:
            settings.hwBitsPerPixel = static_cast<uint8_t>(3 * params.byBitsPerChannel);
            settings.hwColourMode = kColourModeColour;
            break;
        case 2:
            settings.hwBitsPerPixel = params.byBitsPerChannel;
            settings.hwColourMode = kColourModeGrey;
            break;
        default:
            settings.hwBitsPerPixel = params.byBitsPerChannel;
            settings.hwColourMode = kColourModeOneBit;
            break;
    }

    if (params.dwScanMode != 1) {
        switch (params.wGreyChannel) {
            case 1:
                settings.greyChannel = 1;
                break;
            case 2:
                settings.greyChannel = 2;
                break;
            case 4:
                settings.greyChannel = 3;
                break;
            default:
                break;
        }
    }
    // A grey scan needs a channel from 1 to 3, or LampWindows returns no windows.
    if (settings.greyChannel == 0)
        settings.greyChannel = 2;

    settings.scanMethod = static_cast<uint8_t>(params.wScanMethod);
    record.reg90Saved = inputs.register90;

    // Extra lines let the colour line alignment fill its carry at the start of the scan.
    const int32_t lines = static_cast<int32_t>(request.wLines) * settings.hwYRes /
                          static_cast<int32_t>(request.wYRes);
    // For 1000 lines at 150 dpi in grey, the scanner runs at 200: 1333 lines plus 200 * 8 / 600 =
    // 2 extra, so 1335. At 1200 the extra is 16.
    settings.hwLines =
        static_cast<uint16_t>(static_cast<uint16_t>(lines) + settings.hwYRes * 8 / 600);
    record.cropPixels =
        static_cast<uint16_t>(static_cast<int32_t>(request.wPixels) * settings.hwXRes /
                              static_cast<int32_t>(request.wXRes));
    settings.hwPixels = SensorPixels(settings.hwXRes);

    settings.exposureTime = ScanExposureTime(settings.hwYRes, settings.hwColourMode);
    settings.lampOn = 1;
    settings.shadingEnable = 1;
    settings.gammaEnable = inputs.gammaOff ? 0 : 1;

    // Here the one-bit choice survives: the scanner settings say grey, while the output mode 0
    // asks for thresholding.
    record.outColourMode = oneBitOutput ? 0 : settings.hwColourMode;
    record.outPixels = request.wPixels;
    record.outXRes = params.wXResolution;
    record.outYRes = params.wYResolution;
    return 0;
}

// Copies the same fields as StoreScanParameterRecord. A field added to one must be added to the
// other, or storing would overwrite the context with the record's default.
ScanParameterRecord LoadScanParameterRecord(const ScannerContext& context) {
    ScanParameterRecord record;
    record.scanParams = context.scanParams;
    record.scanSettings = context.scanSettings;
    record.cropLeft = context.cropLeft;
    record.cropPixels = context.cropPixels;
    record.outColourMode = context.outColourMode;
    record.outXRes = context.outXRes;
    record.outYRes = context.outYRes;
    record.outPixels = context.outPixels;
    record.reg90Saved = context.reg90Saved;
    return record;
}

void StoreScanParameterRecord(const ScanParameterRecord& record, ScannerContext& context) {
    context.scanParams = record.scanParams;
    context.scanSettings = record.scanSettings;
    context.cropLeft = record.cropLeft;
    context.cropPixels = record.cropPixels;
    context.outColourMode = record.outColourMode;
    context.outXRes = record.outXRes;
    context.outYRes = record.outYRes;
    context.outPixels = record.outPixels;
    context.reg90Saved = record.reg90Saved;
}

}  // namespace s120
