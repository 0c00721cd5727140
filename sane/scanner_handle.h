// An open scanner: the client's session over the loaded driver, the options, and the page on
// its way (scan_stream.h). What sane_open returns as the SANE handle.
#pragma once

#include <array>
#include <memory>

#include "driver_library.h"
#include "option_model.h"
#include "progress_listener.h"
#include "sane_interface.h"
#include "scan_stream.h"
#include "scanner_session.h"
#include "stop_request.h"

namespace s120sane {

class ScannerHandle {
  public:
    // `api`: the loaded driver's exports (or a stand-in's); it outlives the handle.
    explicit ScannerHandle(const s120client::DriverApi& api);
    ScannerHandle(const ScannerHandle&) = delete;
    ScannerHandle& operator=(const ScannerHandle&) = delete;

    // InitializeDriver and the scanner's bed; the options exist from here on.
    SANE_Status Open(bool virtualScanner);

    const SANE_Option_Descriptor* Descriptor(SANE_Int option) const;
    SANE_Status Control(SANE_Int option, SANE_Action action, void* value, SANE_Int* info);
    SANE_Status Parameters(SANE_Parameters* parameters) const;
    // Powers the scanner on (once per handle), then starts the page.
    SANE_Status Start();
    SANE_Status Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length);
    // Safe from a signal handler and from any thread.
    void Cancel() noexcept { stream_.Cancel(); }
    SANE_Status SetIoMode(SANE_Bool nonBlocking);
    SANE_Status SelectFd(SANE_Int* fd);

  private:
    SANE_Status ReadSensor(SANE_Int option, SANE_Bool* value);
    SANE_Status Calibrate();
    SANE_Status Report(const s120client::Outcome& outcome, const char* step);

    const s120client::DriverApi& api_;
    s120client::ProgressListener listener_;
    s120client::StopRequest stop_;
    s120client::ScannerSession session_;
    std::unique_ptr<OptionModel> options_;
    bool poweredOn_ = false;
    bool buttonsStarted_ = false;
    std::array<bool, 3> pressed_{};  // scan, email, copy: presses not read yet
    SANE_Parameters scanning_{};     // the page under way
    ScanStream stream_;              // last: it ends its thread before the session goes
};

}  // namespace s120sane
