// The result of a step: a status and, on failure, the message for the user.
//
// The statuses are those s120-scan exits with, which it passes on unchanged; another face
// translates them (a SANE backend into SANE_Status values, a network server into its replies).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace s120client {

inline constexpr int kOutcomeOk = 0;
inline constexpr int kOutcomeFailed = 1;         // the scan or the scanner failed
inline constexpr int kOutcomeInvalid = 2;        // a value or a combination the scan cannot have
inline constexpr int kOutcomeOutput = 3;         // the image cannot be written
inline constexpr int kOutcomeNoScanner = 4;      // no scanner found
inline constexpr int kOutcomeAccessDenied = 5;   // a scanner is there but may not be opened
inline constexpr int kOutcomeBusy = 6;           // another process is scanning
inline constexpr int kOutcomeCalibration = 7;    // power-on or calibration failed
inline constexpr int kOutcomeStoppedBase = 128;  // + the cause the stop request gave

struct Outcome {
    int status = kOutcomeOk;
    std::string message;
    // The driver's status byte behind a failed driver step (driver_messages.h), 0 otherwise:
    // for a face whose codes tell more apart than the outcome statuses do.
    uint8_t driverStatus = 0;

    bool ok() const { return status == kOutcomeOk; }
    static Outcome Ok() { return {}; }
    static Outcome Fail(int status, std::string text) { return {status, std::move(text)}; }
};

}  // namespace s120client
