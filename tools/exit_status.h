// The exit statuses of s120-scan (listed in --help and the manual page). The tool exits with
// the status of the outcome that ended the run, so they are the client layer's outcome statuses.
#pragma once

#include "outcome.h"

namespace s120tool {

inline constexpr int kExitOk = s120client::kOutcomeOk;
inline constexpr int kExitFailed = s120client::kOutcomeFailed;
inline constexpr int kExitUsage = s120client::kOutcomeInvalid;
inline constexpr int kExitOutput = s120client::kOutcomeOutput;
inline constexpr int kExitNoScanner = s120client::kOutcomeNoScanner;
inline constexpr int kExitAccessDenied = s120client::kOutcomeAccessDenied;
inline constexpr int kExitBusy = s120client::kOutcomeBusy;
inline constexpr int kExitCalibration = s120client::kOutcomeCalibration;
// The tool's own: a --scan-script run failed; the images it was given are kept.
inline constexpr int kExitScript = 8;
// + the signal's number (130 SIGINT, 143 SIGTERM): the signal handler gives it as the cause of
// the stop request.
inline constexpr int kExitSignalBase = s120client::kOutcomeStoppedBase;

}  // namespace s120tool
