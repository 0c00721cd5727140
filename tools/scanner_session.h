// The scanner as the tool drives it, one driver export per step, each step's failure turned
// into a message and an exit status. The order is the driver's: InitializeDriver, then
// InitializeScanner (power-on and calibration), then for each page SetScanParameter,
// StartScan, ReadScan until the page is complete, StopScan; buttons through InitialButton and
// ReadPushButton; TerminateDriver at the end.
#pragma once

#include <s120/s120.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "driver_library.h"
#include "image_writer.h"
#include "outcome.h"
#include "progress.h"
#include "scan_plan.h"

namespace s120tool {

using s120client::DriverApi;
using s120client::Outcome;
using s120client::ScanPlan;

class ScannerSession {
  public:
    // `api`: the exports of the loaded driver (or, in tests, a stand-in with the same calls).
    ScannerSession(const DriverApi& api, Progress& progress);
    // Ends the driver (TerminateDriver) when it was started.
    ~ScannerSession();

    // InitializeDriver; when it finds nothing, tells "no scanner" from "no access".
    Outcome Open(bool virtualScanner);
    // InitializeScanner, once per session.
    Outcome PowerOn();
    Outcome SetLamp(bool on);
    Outcome SetPowerSave(int minutes);
    // The scan request through SetScanParameter, then StopScan: what -n checks.
    Outcome CheckRequest(const ScanPlan& plan);
    // One page, written to `writer` (BeginPage to EndPage) as it arrives. On failure or stop
    // the page is left unfinished for the caller to abort.
    Outcome ScanPage(const ScanPlan& plan, s120client::ImageWriter& writer, size_t bufferBytes);
    // Waits for a press of `button` (0: any); a stop request ends the wait.
    Outcome WaitForButton(int button);

    AbilityInfo Ability() const;
    AbilityInfoEx AbilityEx() const;

  private:
    // Stops the scan after SetScanParameter has claimed the scanner; repeated once when the
    // driver could not stop the device the first time.
    Outcome StopScanning();
    // The status after a call whose result does not show a refused lock.
    uint8_t Status() const;

    const DriverApi& api_;
    Progress& progress_;
    bool open_ = false;
    bool poweredOn_ = false;
    bool buttonsStarted_ = false;
    uint32_t buttonCount_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace s120tool
