/*
 * Drives the scanner through the driver's function table, from opening to parking, and turns the
 * driver's results into an Outcome. Before a driver operation the status is typically read once
 * and dropped, then read again afterwards to judge or explain the result. Flags remember what was
 * begun, so a successful power-on and the button setup are not repeated and the destructor closes
 * what Open began. An accepted request holds the scanner, so the returns after that point go
 * through StopScanning. Page data flows from ReadScan through buffer_ to the ImageWriter.
 */
#include "scanner_session.h"

#include <array>

#include <algorithm>
#include <chrono>
#include <thread>

#include "driver_messages.h"
#include "stop_signals.h"
#include "usb_scanners.h"

namespace s120tool {

namespace {

Outcome Stopped() {
    // Call it after StopRequested() has returned true, since the exit code is built from the
    // signal that asked for the stop.
    return Outcome::Fail(kExitSignalBase + StopSignal(), "stopped");
}

std::string Seconds(std::chrono::steady_clock::time_point since) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    return Duration(seconds);
}

}  // namespace

ScannerSession::ScannerSession(const DriverApi& api, Progress& progress)
    : api_(api), progress_(progress) {}

uint8_t ScannerSession::Status() const {
    uint8_t a = 0, b = 0, c = 0, status = 0;
    api_.GetScannerStatus(&a, &b, &c, &status);
    return status;
}

ScannerSession::~ScannerSession() {
    if (open_)
        api_.TerminateDriver();
}

Outcome ScannerSession::Open(bool virtualScanner) {
    Status();
    open_ = true;  // TerminateDriver is due whatever InitializeDriver does
    if (api_.InitializeDriver())
        return Outcome::Ok();
    const uint8_t status = Status();
    if (status == kStatusNoScanner && !virtualScanner) {
        // The driver reports only "not found"; a scanner that is attached but that this user
        // may not open is told apart here, by trying to open it.
        std::string error;
        for (const UsbScanner& scanner : FindUsbScanners(true, &error)) {
            if (!scanner.accessible) {
                return Outcome::Fail(
                    kExitAccessDenied,
                    "the scanner at USB " + UsbDeviceName(scanner.bus, scanner.address) +
                        " is attached, but this user may not open it: install the udev rule "
                        "(see docs/linux-usb.md) or join the 'scanner' group");
            }
        }
    }
    return DriverFailure(DriverStep::Open, status);
}

Outcome ScannerSession::PowerOn() {
    if (poweredOn_)
        return Outcome::Ok();
    progress_.Phase(
        "power-on and calibration (controller, memory timing, front-end offsets, "
        "lamp)");
    const auto start = std::chrono::steady_clock::now();
    Status();
    const int32_t result = api_.InitializeScanner();
    const uint8_t status = Status();
    // A refused lock still returns 1; only the status tells.
    if (!result || status == kStatusBusy)
        return DriverFailure(DriverStep::PowerOn, status);
    // Set on success alone, so a failed power-on can be tried again.
    poweredOn_ = true;
    progress_.Done("power-on and calibration done in " + Seconds(start));
    return Outcome::Ok();
}

Outcome ScannerSession::SetLamp(bool on) {
    Status();
    const int32_t result = on ? api_.LampOn() : api_.LampOff();
    const uint8_t status = Status();
    if (!result || status == kStatusBusy)
        return DriverFailure(on ? DriverStep::LampOn : DriverStep::LampOff, status);
    return Outcome::Ok();
}

Outcome ScannerSession::SetPowerSave(int minutes) {
    Status();
    // The cast needs a value of 0 or more: -1 would go out as 4294967295.
    const int32_t result = api_.SetPowerSaveTime(static_cast<uint32_t>(minutes));
    const uint8_t status = Status();
    if (!result || status == kStatusBusy)
        return DriverFailure(DriverStep::PowerSave, status);
    return Outcome::Ok();
}

Outcome ScannerSession::StopScanning() {
    progress_.Phase("parking");
    uint8_t status = 0;
    // A failed stop is tried once more, and the status of the last try goes into the failure.
    // Success on the second try counts as parked.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Status();
        if (api_.StopScan()) {
            progress_.Done("parked");
            return Outcome::Ok();
        }
        status = Status();
        // A stop that ended the scan but found the carriage where the scan should have moved
        // it from: nothing to repeat, and the page was not scanned.
        if (status == kStatusPositioningFailed)
            break;
    }
    return DriverFailure(DriverStep::Stop, status);
}

Outcome ScannerSession::CheckRequest(const ScanPlan& plan) {
    ScanRequest request = plan.request;
    Status();
    if (api_.SetScanParameter(&request)) {
        // The accepted request holds the scanner although no scan was started, so it must be
        // released; a failed release becomes the result of the check.
        Outcome stop = StopScanning();
        return stop;
    }
    const uint8_t status = Status();
    // The result of the StopScanning below is dropped, so that the caller learns why the request
    // was refused and not how the stop went.
    Outcome failure = DriverFailure(DriverStep::Request, status);
    // A refused request still holds the scanner for this process; one refused because another
    // process scans does not, and must not be stopped.
    if (status != kStatusBusy)
        StopScanning();
    return failure;
}

Outcome ScannerSession::ScanPage(const ScanPlan& plan, ImageWriter& writer, size_t bufferBytes) {
    if (StopRequested())
        return Stopped();  // asked to stop before the scanner was claimed
    const PageFormat& page = plan.page;
    ScanRequest request = plan.request;
    Status();
    if (!api_.SetScanParameter(&request)) {
        const uint8_t status = Status();
        Outcome failure = DriverFailure(DriverStep::Request, status);
        if (status != kStatusBusy)
            StopScanning();
        return failure;
    }
    // From here the scanner is claimed, so a stop request has to park it before returning.
    if (StopRequested()) {
        StopScanning();
        return Stopped();
    }

    // The driver's tone curve runs through the caller's table, which is all zero until one is
    // set: the identity keeps the scanner's own tone.
    std::array<uint8_t, 256> identity{};
    for (size_t v = 0; v < identity.size(); ++v)
        identity[v] = static_cast<uint8_t>(v);
    api_.SetGammaTable(identity.data(), 0, static_cast<uint32_t>(identity.size()));

    progress_.Phase("shading calibration and moving to the scan area");
    const auto start = std::chrono::steady_clock::now();
    Status();
    if (!api_.StartScan()) {
        Outcome failure = DriverFailure(DriverStep::Start, Status());
        StopScanning();
        return failure;
    }

    const size_t lineBytes = page.BytesPerLine();
    // With bufferBytes at 65536 and lines of 3828 bytes this is 17 lines. The minimum of 1 lets a
    // line longer than bufferBytes through, as buffer_ is sized from the line count. A line of 0
    // bytes would divide by zero; PlanScan refuses areas without a whole pixel.
    const uint32_t linesPerRead =
        static_cast<uint32_t>(std::max<size_t>(1, bufferBytes / lineBytes));
    buffer_.resize(static_cast<size_t>(std::min(linesPerRead, page.height)) * lineBytes);
    try {
        // The page is begun only after StartScan has succeeded, so a refused scan leaves no
        // half-begun page in the writer.
        writer.BeginPage(page);
    } catch (const WriteError& error) {
        StopScanning();
        return Outcome::Fail(kExitOutput, std::string("cannot write the image: ") + error.what());
    }
    const auto scanStart = std::chrono::steady_clock::now();
    uint32_t done = 0;
    progress_.Lines(0, page.height);
    while (done < page.height) {
        if (StopRequested()) {
            StopScanning();
            return Stopped();
        }
        // The last read takes what remains: 1755 lines at 17 a time end with a read of 4. Neither
        // case exceeds the size given to buffer_.
        const uint32_t lines = std::min(linesPerRead, page.height - done);
        const uint32_t bytes = static_cast<uint32_t>(lines * lineBytes);
        Status();
        if (!api_.ReadScan(0, buffer_.data(), bytes)) {
            Outcome failure = DriverFailure(DriverStep::Read, Status());
            failure.message +=
                " after " + std::to_string(done) + " of " + std::to_string(page.height) + " lines";
            StopScanning();
            return failure;
        }
        try {
            writer.WriteLines(buffer_.data(), lines);
        } catch (const WriteError& error) {
            StopScanning();
            return Outcome::Fail(kExitOutput,
                                 std::string("cannot write the image: ") + error.what());
        }
        done += lines;
        progress_.Lines(done, page.height);
    }
    progress_.Done("scanned " + std::to_string(page.height) + " lines in " + Seconds(scanStart) +
                   " (" + Seconds(start) + " with shading)");
    // Parking comes before EndPage, so a write error there can't leave the scanner unparked.
    // EndPage runs even when parking failed, because all lines have been handed over by then; the
    // stop failure is still returned, unless EndPage throws a WriteError, which takes precedence.
    Outcome stop = StopScanning();
    try {
        writer.EndPage();
    } catch (const WriteError& error) {
        return Outcome::Fail(kExitOutput, std::string("cannot write the image: ") + error.what());
    }
    return stop;
}

Outcome ScannerSession::WaitForButton(int button) {
    if (!buttonsStarted_) {
        ButtonInfo info{};
        api_.InitialButton(&info);
        buttonsStarted_ = true;
        buttonCount_ = info.buttonCount;
    }
    // A button number above the count is refused at once instead of being waited for; 0 accepts
    // whichever button is pressed.
    if (button > 0 && static_cast<uint32_t>(button) > buttonCount_) {
        return Outcome::Fail(kExitUsage, "--wait-for-button: the scanner has " +
                                             std::to_string(buttonCount_) + " buttons");
    }
    while (!StopRequested()) {
        ButtonReport report{};
        api_.ReadPushButton(&report);
        if (report.pressed && (button == 0 || report.buttonCode == button))
            return Outcome::Ok();
        // The pause keeps the loop from spinning, and a stop request is noticed after about 50 ms
        // at most, plus the time of one button read.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Stopped();
}

AbilityInfo ScannerSession::Ability() const {
    // Zeroed first, so that a field the driver does not fill reads as 0.
    AbilityInfo info{};
    api_.GetScannerAbility(&info);
    return info;
}

AbilityInfoEx ScannerSession::AbilityEx() const {
    AbilityInfoEx info{};
    api_.GetScannerAbilityEx(&info);
    return info;
}

}  // namespace s120tool
