#include "calibration/reference_scans.h"

#include "device/device_link.h"
#include "device/scan_data.h"
#include "pipeline/trimmed_mean.h"

namespace s120 {

namespace {

// One reference scan of calSettings into `table`. The dark scan writes the resting lamp
// window before and after it, so the lamp stays off while it runs.
TransportResult ReferenceScan(const DeviceLink& device, WorkBuffer& table, bool restLamp) {
    ScannerContext& context = device.context;
    ScanSettings& cal = context.calSettings;
    ControllerCommands& commands = device.commands;
    Clock& clock = device.clock;

    const uint32_t lineBytes = uint32_t{cal.hwPixels} * (cal.hwBitsPerPixel / 8u);
    const uint32_t totalBytes = lineBytes * cal.hwLines;
    table.reset();
    table = device.memory.Allocate(lineBytes);
    WorkBuffer scan = device.memory.Allocate(size_t{totalBytes} + lineBytes + 16);
    if (!table || !scan)
        return kTransportNoMemory;

    TransportResult status = kTransportOk;
    if (restLamp)
        status = commands.SetLampRegisters();
    clock.BusyWait(20);
    if (status == kTransportOk)
        status = StartScanData(device, cal);
    if (status == kTransportOk)
        status = ReadScanData(device, scan.data(), totalBytes + lineBytes);
    if (status == kTransportOk)
        status = commands.StopTrigger(20, true);
    if (status == kTransportOk && restLamp)
        status = commands.SetLampRegisters();
    if (status == kTransportOk) {
        const uint32_t samples =
            cal.hwColourMode == kColourModeColour ? 3u * cal.hwPixels : cal.hwPixels;
        // The samples are little-endian 16-bit words; the first line is the engine's extra one.
        ColumnTrimmedMeans(reinterpret_cast<uint16_t*>(table.data()),
                           reinterpret_cast<const uint16_t*>(scan.data() + lineBytes), cal.hwLines,
                           samples);
    }
    return status;
}

}  // namespace

TransportResult DarkCalibration(const DeviceLink& device) {
    return ReferenceScan(device, device.context.calibration.darkShading, true);
}

TransportResult WhiteCalibration(const DeviceLink& device) {
    ScannerContext& context = device.context;
    TransportResult status = ReferenceScan(device, context.calibration.whiteShading, false);
    if (status == kTransportOk && context.calSettings.stationary == 0) {
        uint32_t counter = 0;
        status = device.commands.ReadRegister(0x09, 24, counter);
        if (status == kTransportOk) {
            const uint32_t stepType =
                context.calSettings.stepType != 0 ? context.calSettings.stepType : 1u;
            context.geometry.CarriagePosition += (counter + stepType / 2) / stepType;
            // Exactly: a step of type t moves the carriage 8 / t eighths of a full step.
            context.geometry.CarriageEighths += int64_t{counter} * (8u / stepType);
        }
    }
    return status;
}

}  // namespace s120
