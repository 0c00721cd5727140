#include "scanner_session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "driver_messages.h"
#include "usb_scanners.h"

namespace s120client {

namespace {

// The driver's button poller waits this long after InitialButton has started it before it
// takes its first sample.
constexpr std::chrono::milliseconds kPollerStartDelay{2000};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

ScannerSession::ScannerSession(const DriverApi& api, ProgressListener& progress,
                               const StopRequest& stop)
    : api_(api), progress_(progress), stop_(stop) {}

Outcome ScannerSession::Stopped() const {
    return Outcome::Fail(kOutcomeStoppedBase + stop_.Cause(), "stopped");
}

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
                    kOutcomeAccessDenied,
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
    progress_.PhaseBegun(SessionPhase::PowerOn);
    const auto start = std::chrono::steady_clock::now();
    Status();
    int32_t result = api_.InitializeScanner();
    uint8_t status = Status();
    if (status == kStatusBusy && buttonsStarted_) {
        // The button poller waits for the device lock while power-on holds it, and when its
        // wait runs out it leaves 162 in the process's status: that 162 need not be this call's.
        // Asked again, a powered-on scanner answers at once, and a refused lock is refused again.
        result = api_.InitializeScanner();
        status = Status();
    }
    // A refused lock still returns 1; only the status tells.
    if (!result || status == kStatusBusy)
        return DriverFailure(DriverStep::PowerOn, status);
    poweredOn_ = true;
    progress_.PhaseDone(SessionPhase::PowerOn, Seconds(start));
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
    const int32_t result = api_.SetPowerSaveTime(static_cast<uint32_t>(minutes));
    const uint8_t status = Status();
    if (!result || status == kStatusBusy)
        return DriverFailure(DriverStep::PowerSave, status);
    return Outcome::Ok();
}

Outcome ScannerSession::StopScanning() {
    progress_.PhaseBegun(SessionPhase::Parking);
    const auto start = std::chrono::steady_clock::now();
    uint8_t status = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Status();
        if (api_.StopScan()) {
            progress_.PhaseDone(SessionPhase::Parking, Seconds(start));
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
        Outcome stop = StopScanning();
        return stop;
    }
    const uint8_t status = Status();
    Outcome failure = DriverFailure(DriverStep::Request, status);
    // A refused request still holds the scanner for this process; one refused because another
    // process scans does not, and must not be stopped.
    if (status != kStatusBusy)
        StopScanning();
    return failure;
}

void ScannerSession::SetToneCurves(const ToneCurves& curves) {
    constexpr auto kEntries = static_cast<uint32_t>(std::tuple_size_v<ToneTable>);
    if (curves.SameForAll()) {
        api_.SetGammaTable(curves.channel[0].data(), 0, kEntries);
        return;
    }
    for (uint32_t c = 0; c < 3; ++c)
        api_.SetGammaTable(curves.channel[c].data(), c + 1, kEntries);
}

Outcome ScannerSession::ScanPage(const ScanPlan& plan, ImageWriter& writer, size_t bufferBytes) {
    if (stop_.Requested())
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
    if (stop_.Requested()) {
        StopScanning();
        return Stopped();
    }

    // The driver's tone curve runs through the caller's tables, which are all zero until one is
    // set: the plan's tables (the identity unless the settings ask for more) go with every scan.
    SetToneCurves(plan.tone);

    progress_.PhaseBegun(SessionPhase::Shading);
    const auto start = std::chrono::steady_clock::now();
    Status();
    if (!api_.StartScan()) {
        Outcome failure = DriverFailure(DriverStep::Start, Status());
        StopScanning();
        return failure;
    }
    progress_.PhaseDone(SessionPhase::Shading, Seconds(start));

    const size_t lineBytes = page.BytesPerLine();
    const uint32_t linesPerRead =
        static_cast<uint32_t>(std::max<size_t>(1, bufferBytes / lineBytes));
    buffer_.resize(static_cast<size_t>(std::min(linesPerRead, page.height)) * lineBytes);
    try {
        writer.BeginPage(page);
    } catch (const WriteError& error) {
        StopScanning();
        return Outcome::Fail(kOutcomeOutput,
                             std::string("cannot write the image: ") + error.what());
    }
    const auto scanStart = std::chrono::steady_clock::now();
    uint32_t done = 0;
    progress_.LinesReceived(0, page.height);
    while (done < page.height) {
        if (stop_.Requested()) {
            StopScanning();
            return Stopped();
        }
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
            return Outcome::Fail(kOutcomeOutput,
                                 std::string("cannot write the image: ") + error.what());
        }
        done += lines;
        progress_.LinesReceived(done, page.height);
    }
    progress_.PageScanned(page.height, Seconds(scanStart), Seconds(start));
    Outcome stop = StopScanning();
    if (!stop.ok())
        return stop;  // a fault of the scanner's: the page is not kept
    try {
        writer.EndPage();
    } catch (const WriteError& error) {
        return Outcome::Fail(kOutcomeOutput,
                             std::string("cannot write the image: ") + error.what());
    }
    return Outcome::Ok();
}

Outcome ScannerSession::ListenForButtons() {
    if (!buttonsStarted_) {
        ButtonInfo info{};
        api_.InitialButton(&info);
        buttonsStarted_ = true;
        buttonCount_ = info.buttonCount;
        pollerSamplesFrom_ = std::chrono::steady_clock::now() + kPollerStartDelay;
    }
    while (std::chrono::steady_clock::now() < pollerSamplesFrom_) {
        if (stop_.Requested())
            return Stopped();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Outcome::Ok();
}

Outcome ScannerSession::WaitForButton(int button) {
    Outcome listening = ListenForButtons();
    if (!listening.ok())
        return listening;
    if (button > 0 && static_cast<uint32_t>(button) > buttonCount_) {
        return Outcome::Fail(kOutcomeInvalid,
                             "the scanner has " + std::to_string(buttonCount_) + " buttons");
    }
    while (!stop_.Requested()) {
        ButtonReport report{};
        api_.ReadPushButton(&report);
        if (report.pressed && (button == 0 || report.buttonCode == button))
            return Outcome::Ok();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Stopped();
}

AbilityInfo ScannerSession::Ability() const {
    AbilityInfo info{};
    api_.GetScannerAbility(&info);
    return info;
}

AbilityInfoEx ScannerSession::AbilityEx() const {
    AbilityInfoEx info{};
    api_.GetScannerAbilityEx(&info);
    return info;
}

}  // namespace s120client
