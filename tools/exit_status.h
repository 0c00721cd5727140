// The exit statuses of s120-scan (listed in --help and the manual page).
#pragma once

namespace s120tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;        // the scan or the scanner failed
inline constexpr int kExitUsage = 2;         // invalid option, value or combination
inline constexpr int kExitOutput = 3;        // the output file cannot be written
inline constexpr int kExitNoScanner = 4;     // no scanner found
inline constexpr int kExitAccessDenied = 5;  // a scanner is there but may not be opened
inline constexpr int kExitBusy = 6;          // another process is scanning
inline constexpr int kExitCalibration = 7;   // power-on or calibration failed
inline constexpr int kExitSignalBase = 128;  // + the signal's number (130 SIGINT, 143 SIGTERM)

}  // namespace s120tool
