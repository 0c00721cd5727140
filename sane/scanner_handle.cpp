/*
 * Carries out the SANE calls on one scanner by dividing them between the session, the option model
 * and the page stream. Open has to succeed first, because it creates `options_`, which Start and
 * Parameters use without a test. The first Start or calibration powers the scanner on, and
 * `poweredOn_` keeps later pages from doing it again. While the stream is busy the driver belongs
 * to its reading thread, so sensors answer without asking it and options cannot be set. Failures
 * pass through Report, which logs them and gives the SANE status.
 */
#include "scanner_handle.h"

#include <optional>
#include <string>

#include "backend_log.h"
#include "driver_messages.h"
#include "glass_layout.h"
#include "scan_parameters.h"
#include "settings_error.h"
#include "status_mapping.h"

namespace s120sane {

using s120client::Outcome;

namespace {

// The button codes ReadPushButton reports, and the sensor each one sets.
constexpr SANE_Int kButtonOptions[] = {kOptionScanButton, kOptionEmailButton, kOptionCopyButton};

}  // namespace

// Session and stream share `stop_`, which is how a cancel on the stream reaches a scan running in
// the session.
ScannerHandle::ScannerHandle(const s120client::DriverApi& api)
    : api_(api), session_(api, listener_, stop_), stream_(session_, stop_) {}

SANE_Status ScannerHandle::Report(const Outcome& outcome, const char* step) {
    if (outcome.ok())
        return SANE_STATUS_GOOD;
    const SANE_Status status = StatusOf(outcome);
    // A cancel was asked for, so it is not logged as a failure.
    if (status != SANE_STATUS_CANCELLED)
        Log(1, "%s: %s", step, outcome.message.c_str());
    return status;
}

SANE_Status ScannerHandle::Open(bool virtualScanner) {
    const SANE_Status status = Report(session_.Open(virtualScanner), "open");
    if (status != SANE_STATUS_GOOD)
        return status;
    const AbilityInfo ability = session_.Ability();
    s120client::BedSize bed;
    // The default bed stays unless the scanner reports both dimensions; one alone is not used.
    if (ability.maxWidth && ability.maxLength)
        bed = {ability.maxWidth, ability.maxLength};
    options_ = std::make_unique<OptionModel>(bed);
    return SANE_STATUS_GOOD;
}

// Null before Open has succeeded, which makes Control answer INVAL.
const SANE_Option_Descriptor* ScannerHandle::Descriptor(SANE_Int option) const {
    return options_ ? options_->Descriptor(option) : nullptr;
}

// Reading a sensor clears it. With button code 2, `pressed_[1]` is set: a read of the scan sensor
// leaves it alone, the next read of the email sensor gives TRUE, and the one after that FALSE.
// Several presses before a read count as one.
SANE_Status ScannerHandle::ReadSensor(SANE_Int option, SANE_Bool* value) {
    *value = SANE_FALSE;
    if (stream_.Busy())
        return SANE_STATUS_GOOD;  // the driver reports no button during a scan
    // The poller is started by the first sensor read, once per handle.
    if (!buttonsStarted_) {
        ButtonInfo info{};
        api_.InitialButton(&info);  // starts the driver's button poller
        buttonsStarted_ = true;
    }
    ButtonReport report{};
    api_.ReadPushButton(&report);
    // A report takes every pending press; they are kept here until their sensor is read.
    if (report.pressed && report.buttonCode >= 1 && report.buttonCode <= 3)
        pressed_[report.buttonCode - 1u] = true;
    for (size_t i = 0; i < pressed_.size(); ++i) {
        if (kButtonOptions[i] == option) {
            *value = pressed_[i] ? SANE_TRUE : SANE_FALSE;
            pressed_[i] = false;
        }
    }
    return SANE_STATUS_GOOD;
}

SANE_Status ScannerHandle::Calibrate() {
    if (!poweredOn_) {
        const SANE_Status status = Report(session_.PowerOn(), "calibrate");
        // After a failure the flag stays false, so the next Start or calibration tries the full
        // power-on again.
        poweredOn_ = status == SANE_STATUS_GOOD;
        return status;
    }
    // Power-on again: the front end's offsets and the lamp's on-times are measured anew.
    uint8_t a = 0, b = 0, c = 0, status = 0;
    api_.GetScannerStatus(&a, &b, &c, &status);
    const int32_t result = api_.InitializeScanner();
    // Replaces the values read before, so the test below judges the state after InitializeScanner.
    // A nonzero result is not enough: a busy status fails too.
    api_.GetScannerStatus(&a, &b, &c, &status);
    if (!result || status == s120client::kStatusBusy)
        return Report(s120client::DriverFailure(s120client::DriverStep::PowerOn, status),
                      "calibrate");
    return SANE_STATUS_GOOD;
}

// Values can be read at any time, but set only between pages. Button sensors are answered from the
// driver, all other options from the model.
SANE_Status ScannerHandle::Control(SANE_Int option, SANE_Action action, void* value,
                                   SANE_Int* info) {
    // Cleared first, so that each early return leaves no stale flags with the caller.
    if (info)
        *info = 0;
    const SANE_Option_Descriptor* descriptor = Descriptor(option);
    if (!descriptor)
        return SANE_STATUS_INVAL;
    if (action == SANE_ACTION_GET_VALUE) {
        if (!value)
            return SANE_STATUS_INVAL;
        if (option == kOptionScanButton || option == kOptionEmailButton ||
            option == kOptionCopyButton)
            return ReadSensor(option, static_cast<SANE_Bool*>(value));
        return options_->Get(option, value);
    }
    if (action != SANE_ACTION_SET_VALUE)
        return SANE_STATUS_INVAL;  // no option here chooses its own value (SANE_CAP_AUTOMATIC)
    // Busy lasts until the thread is joined, not just until it finishes: the front end must read
    // to the page's end, or read once more after a cancel, before it can set an option.
    if (stream_.Busy())
        return SANE_STATUS_DEVICE_BUSY;  // a page is under way
    // Taken before Set overwrites it. If the model goes from 15 to 30 and the scanner refuses, the
    // 15 is put back and Get agrees with the device again.
    const SANE_Word lampOffBefore = options_->LampOffMinutes();
    const SANE_Status status = options_->Set(option, value, info);
    if (status != SANE_STATUS_GOOD)
        return status;
    if (option == kOptionCalibrate)
        return Calibrate();
    if (option == kOptionLampOffTime) {
        const SANE_Status set =
            Report(session_.SetPowerSave(options_->LampOffMinutes()), "lamp-off-time");
        if (set != SANE_STATUS_GOOD)
            options_->Set(option, &lampOffBefore, nullptr);  // the scanner keeps the old time
        return set;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status ScannerHandle::Parameters(SANE_Parameters* parameters) const {
    // The page's own values, not the plan's: for an auto-cropped page the plan still describes the
    // whole bed.
    if (stream_.Active()) {
        *parameters = scanning_;
        return SANE_STATUS_GOOD;
    }
    // Settings that give no plan are no error here, so a front end can ask while the user is still
    // changing the window; Start refuses the same settings with INVAL.
    try {
        *parameters = ParametersOf(options_->Plan().page);
    } catch (const s120client::SettingsError&) {
        *parameters = EmptyParameters(options_->Settings());
    }
    return SANE_STATUS_GOOD;
}

SANE_Status ScannerHandle::Start() {
    // Must come before any power-on, as the reading thread would still be using the driver.
    stream_.Finish(true);  // a page still under way is given up
    if (!poweredOn_) {
        const SANE_Status status = Report(session_.PowerOn(), "power-on");
        if (status != SANE_STATUS_GOOD)
            return status;
        poweredOn_ = true;
    }
    s120client::ScanPlan plan;
    try {
        plan = options_->Plan();
    } catch (const s120client::SettingsError& error) {
        Log(1, "start: %s", error.what());
        return SANE_STATUS_INVAL;
    }
    std::optional<UprightJob> upright;
    if (options_->AutoCrop()) {
        const s120client::ScanSettings settings = options_->Settings();
        // Asked before the scan starts, so settings that auto-crop cannot handle fail without
        // moving the carriage for a survey.
        if (const std::string refusal = s120layout::LayoutRefusal(settings); !refusal.empty()) {
            Log(1, "start: auto-crop: %s", refusal.c_str());
            return SANE_STATUS_INVAL;
        }
        upright = UprightJob{settings, options_->Bed()};
    }
    // Set from the plan first; this is final unless auto-crop is on.
    scanning_ = ParametersOf(plan.page);
    const SANE_Status status = stream_.Start(plan, upright);
    if (status != SANE_STATUS_GOOD) {
        // Called for its log line only. The stream's status is returned because the two can
        // differ: an ok outcome without a page is IO_ERROR from the stream but GOOD from Report.
        Report(stream_.LastOutcome(), "start");
        return status;
    }
    // The upright object's size, which only its scan gives.
    if (upright)
        scanning_ = ParametersOf(stream_.Format());
    return status;
}

SANE_Status ScannerHandle::Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
    const SANE_Status status = stream_.Read(data, maxLength, length);
    // EOF and CANCELLED are normal ends of a page and are not logged.
    if (status != SANE_STATUS_GOOD && status != SANE_STATUS_EOF && status != SANE_STATUS_CANCELLED)
        Report(stream_.LastOutcome(), "read");
    return status;
}

// Applies to the page under way; without one the stream answers INVAL.
SANE_Status ScannerHandle::SetIoMode(SANE_Bool nonBlocking) {
    return stream_.SetNonBlocking(nonBlocking != SANE_FALSE);
}

SANE_Status ScannerHandle::SelectFd(SANE_Int* fd) {
    return stream_.SelectFd(fd);
}

}  // namespace s120sane
