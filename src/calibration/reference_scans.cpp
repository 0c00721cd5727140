/*
 * Runs one reference scan from buffer allocation through start, read and stop to the mean of each
 * column. The dark and white entry points share that path and differ in the table they fill and in
 * the lamp writes; the white one then also turns the step counter into carriage travel. Both
 * expect calSettings to be configured beforehand, and a failed step skips the transfers after it.
 */
#include "calibration/reference_scans.h"

#include "api/driver.h"
#include "calibration/scan_data.h"
#include "image/trimmed_mean.h"

namespace s120 {

namespace {

// One reference scan of calSettings into `table`. The dark scan writes the resting lamp
// window before and after it, so the lamp stays off while it runs.
TransportResult ReferenceScan(Driver& driver, WorkBuffer& table, bool restLamp) {
    ScannerContext& context = driver.context();
    ScanSettings& cal = context.calSettings;
    ControllerCommands& commands = driver.commands();
    Clock& clock = driver.platform().clock;

    const uint32_t lineBytes = uint32_t{cal.hwPixels} * (cal.hwBitsPerPixel / 8u);
    const uint32_t totalBytes = lineBytes * cal.hwLines;
    table.reset();
    table = driver.platform().memory.Allocate(lineBytes);
    // Room for hwLines plus the extra first line; the 16 spare bytes cover ReadScanData rounding
    // an odd length up to even.
    WorkBuffer scan = driver.platform().memory.Allocate(size_t{totalBytes} + lineBytes + 16);
    if (!table || !scan)
        return kTransportNoMemory;

    TransportResult status = kTransportOk;
    if (restLamp)
        status = commands.SetLampRegisters();
    clock.BusyWait(20);
    if (status == kTransportOk)
        status = StartScanData(driver, cal);
    // The whole scan is one request, so it must fit in kMaxScanDataRead; beyond that ReadScanData
    // refuses it with kTransportNoMemory.
    if (status == kTransportOk)
        status = ReadScanData(driver, scan.data(), totalBytes + lineBytes);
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

TransportResult DarkCalibration(Driver& driver) {
    return ReferenceScan(driver, driver.context().calibration.darkShading, true);
}

TransportResult WhiteCalibration(Driver& driver) {
    ScannerContext& context = driver.context();
    TransportResult status = ReferenceScan(driver, context.calibration.whiteShading, false);
    if (status == kTransportOk && context.calSettings.stationary == 0) {
        uint32_t counter = 0;
        status = driver.commands().ReadRegister(0x09, 24, counter);
        if (status == kTransportOk) {
            // Rounds to the nearest full step: a counter of 10 with stepType 4 gives (10 + 2) / 4
            // = 3. A stepType of 0 counts as 1, which avoids a division by zero.
            const uint32_t stepType =
                context.calSettings.stepType != 0 ? context.calSettings.stepType : 1u;
            context.geometry.CarriagePosition += (counter + stepType / 2) / stepType;
        }
    }
    return status;
}

}  // namespace s120
