// The scanner as a face drives it, one driver export per step, each step's failure turned into
// an outcome with a message. The order is the driver's: InitializeDriver, then
// InitializeScanner (power-on and calibration), then for each page SetScanParameter,
// StartScan, ReadScan until the page is complete, StopScan; buttons through InitialButton and
// ReadPushButton; TerminateDriver at the end.
//
// A session is driven from one thread. Its stop request may be made from any other thread or
// from a signal handler (stop_request.h); the session looks at it before it claims the scanner,
// between reads and while it waits for a button.
#pragma once

#include <s120/s120.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver_library.h"
#include "image_writer.h"
#include "outcome.h"
#include "progress_listener.h"
#include "scan_plan.h"
#include "stop_request.h"

namespace s120client {

class ScannerSession {
  public:
    // `api`: the exports of the loaded driver (or, in tests, a stand-in with the same calls).
    // `progress` and `stop` must outlive the session.
    ScannerSession(const DriverApi& api, ProgressListener& progress,
                   const StopRequest& stop = ProcessStopRequest());
    // Ends the driver (TerminateDriver) when it was started.
    ~ScannerSession();
    ScannerSession(const ScannerSession&) = delete;
    ScannerSession& operator=(const ScannerSession&) = delete;

    // InitializeDriver; when it finds nothing, tells "no scanner" from "no access".
    Outcome Open(bool virtualScanner);
    // InitializeScanner, once per session.
    Outcome PowerOn();
    Outcome SetLamp(bool on);
    Outcome SetPowerSave(int minutes);
    // The scan request through SetScanParameter, then StopScan: a check of the request that
    // leaves the scanner free.
    Outcome CheckRequest(const ScanPlan& plan);
    // One page, written to `writer` (BeginPage to EndPage) as it arrives, in reads of whole
    // lines of at most `bufferBytes` (at least one line). On failure or stop — also when the
    // scanner fails while it stops after the last line — the page is left unfinished for the
    // caller to abort.
    Outcome ScanPage(const ScanPlan& plan, ImageWriter& writer, size_t bufferBytes);
    // Starts the driver's button poller (InitialButton, once per session) and returns once it
    // samples the buttons, about 4 s after the first call: InitialButton waits 2 s before it
    // starts the poller, and the poller 2 s more before its first sample. A face calls it before
    // it asks for a press, and before PowerOn, during which the poller cannot read the buttons
    // (power-on holds the device lock), so that no press after the prompt goes unheard. A stop
    // request ends the wait.
    Outcome ListenForButtons();
    // Waits for a press of `button` (0: any); a press made since the poller started and not yet
    // collected counts at once. Listens first when ListenForButtons was not called. A stop
    // request ends the wait. The scanner reads no button while it scans (from SetScanParameter
    // to StopScan): a press then is not seen.
    Outcome WaitForButton(int button);

    AbilityInfo Ability() const;
    AbilityInfoEx AbilityEx() const;

  private:
    // Channel 0 (all three) when the tables agree, else each channel on its own.
    void SetToneCurves(const ToneCurves& curves);
    // Stops the scan after SetScanParameter has claimed the scanner; repeated once when the
    // driver could not stop the device the first time.
    Outcome StopScanning();
    // The outcome of a step ended by the stop request.
    Outcome Stopped() const;
    // The status after a call whose result does not show a refused lock.
    uint8_t Status() const;

    const DriverApi& api_;
    ProgressListener& progress_;
    const StopRequest& stop_;
    bool open_ = false;
    bool poweredOn_ = false;
    bool buttonsStarted_ = false;
    std::chrono::steady_clock::time_point pollerSamplesFrom_;
    uint32_t buttonCount_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace s120client
