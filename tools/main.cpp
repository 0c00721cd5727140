// s120-scan: the command-line tool for scanners on the S120 controller. It drives the scanner
// only through the driver's exported functions, as any scanning application does.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "batch_pattern.h"
#include "device_list.h"
#include "device_list_output.h"
#include "device_option.h"
#include "driver_library.h"
#include "exit_status.h"
#include "field_text.h"
#include "image_format.h"
#include "options.h"
#include "output_file.h"
#include "output_plan.h"
#include "progress.h"
#include "scan_job.h"
#include "scan_plan.h"
#include "scanner_report.h"
#include "scanner_session.h"
#include "stop_signals.h"
#include "window_warnings.h"

using namespace s120client;
using namespace s120tool;

namespace {

int Report(const Outcome& outcome) {
    if (!outcome.ok() && !outcome.message.empty())
        std::fprintf(stderr, "s120-scan: %s\n", outcome.message.c_str());
    return outcome.status;
}

// Sends the failures that Run finds itself down the same path as the outcomes of the session.
int Fail(int status, const std::string& message) {
    return Report(Outcome::Fail(status, message));
}

// A driver that cannot be loaded is reported as part of the answer and still exits with 0, since
// the tool's own version is known without it.
int PrintVersion() {
    std::printf("s120-scan %s\n", S120_TOOL_VERSION);
    std::string error;
    std::unique_ptr<DriverLibrary> library = DriverLibrary::Load(&error);
    if (!library) {
        std::printf("driver: not available (%s)\n", error.c_str());
        return kExitOk;
    }
    AbilityInfo ability{};
    library->api().GetScannerAbility(&ability);
    std::printf("driver libs120 %s\n", FieldText(ability.version, sizeof ability.version).c_str());
    return kExitOk;
}

int ListScanners(const ToolOptions& options) {
    std::string error;
    std::vector<ListedDevice> devices = ListDevices(&error);
    // A message does not end the listing: the devices that were returned are still printed, and
    // the status stays kExitOk.
    if (!error.empty())
        std::fprintf(stderr, "s120-scan: %s\n", error.c_str());
    if (options.formattedList)
        PrintFormattedDeviceList(devices, *options.formattedList, stdout);
    else if (options.listAsJson)
        PrintDeviceListJson(devices, stdout);
    else
        PrintDeviceList(devices, stdout);
    return kExitOk;
}

// --info or -T while another program scans: the model, the abilities (constants of the driver
// that need no device work), and that the scanner is busy.
int ReportWhileBusy(const ToolOptions& options, const DeviceResolution& device,
                    ScannerSession& session, const Outcome& busy) {
    AbilityInfo ability = session.Ability();
    // The driver learns the model from the scanner it opens, which it could not; the device
    // list knows it from the USB product ID.
    std::string error;
    for (const ListedDevice& listed : ListDevices(&error)) {
        // The driver opens the first USB scanner, or the virtual one.
        const bool isVirtual = !listed.bus.has_value();
        if (isVirtual == device.virtualScanner) {
            std::memset(ability.modelName, 0, sizeof ability.modelName);
            std::memcpy(ability.modelName, listed.model.data(),
                        std::min(listed.model.size(), sizeof ability.modelName));
            break;
        }
    }
    if (options.info) {
        PrintInfo(ability, session.AbilityEx(), stdout);
        std::fprintf(stderr,
                     "s120-scan: the scanner is busy: another program is scanning; the values "
                     "above are the driver's for this model\n");
        return kExitOk;
    }
    std::printf("scanner: %s\n", FieldText(ability.modelName, sizeof ability.modelName).c_str());
    std::printf("power-on and calibration: not tested, the scanner is busy\n");
    return Report(busy);
}

int Run(const ToolOptions& options) {
    for (const std::string& note : options.notes)
        std::fprintf(stderr, "s120-scan: %s\n", note.c_str());
    if (options.version)
        return PrintVersion();
    if (options.listDevices || options.formattedList)
        return ListScanners(options);

    DeviceChoice choice;
    try {
        if (options.deviceName)
            choice = ParseDeviceOption(*options.deviceName);
    } catch (const UsageError& error) {
        return Fail(kExitUsage, error.what());
    }

    // Everything that can be checked without the scanner is checked first: the output, then
    // the device name, then the scan area against the bed.
    const bool scanning =
        !options.info && !options.test && !options.allOptions && !options.dontScan;
    OutputPlan output;
    std::unique_ptr<OutputFile> file;
    if (scanning) {
        try {
            output = PlanOutput(options);
        } catch (const UsageError& error) {
            return Fail(kExitUsage, error.what());
        }
        if (output.toStdout && isatty(STDOUT_FILENO)) {
            return Fail(kExitUsage,
                        "the image would go to the terminal: give -o FILE or redirect the output");
        }
        try {
            if (output.oneFile && !output.toStdout)
                file = std::make_unique<OutputFile>(output.path);
            else if (!output.oneFile)
                file = std::make_unique<OutputFile>(
                    ExpandBatchPattern(output.pattern, PageNumber(options, 0)));
        } catch (const OutputError& error) {
            return Fail(kExitOutput, error.what());
        }
    }

    DeviceResolution device = ApplyDeviceOption(choice);
    if (!device.ok())
        return Fail(device.status, device.message);

    std::string error;
    std::unique_ptr<DriverLibrary> library = DriverLibrary::Load(&error);
    if (!library)
        return Fail(kExitFailed, error);

    Progress progress(options.progress, stderr, isatty(STDERR_FILENO));
    ScannerSession session(library->api(), progress);
    const AbilityInfo ability = session.Ability();
    ScanPlan plan;
    try {
        plan = PlanScan(options, BedSize{ability.maxWidth, ability.maxLength});
    } catch (const WindowPastBed& error) {
        return Fail(kExitUsage, WindowPastBedText(error));
    } catch (const UsageError& error) {
        return Fail(kExitUsage, error.what());
    }
    for (const WindowWarning& warning : plan.warnings)
        std::fprintf(stderr, "s120-scan: %s\n", WindowWarningText(warning).c_str());

    Outcome opened = session.Open(device.virtualScanner);
    if (opened.status == kExitNoScanner)
        opened.message += " (-d sim uses the virtual scanner)";
    if (opened.status == kExitBusy && (options.info || options.test)) {
        // Another program is scanning: what needs no device work can still be told.
        return ReportWhileBusy(options, device, session, opened);
    }
    if (!opened.ok())
        return Report(opened);
    if (options.verbosity > 0) {
        progress.Note("scanner: " + FieldText(ability.modelName, sizeof ability.modelName) +
                      (device.virtualScanner ? " (the virtual scanner)" : " on USB"));
        if (scanning || options.dontScan)
            progress.Note(ScanSummary(options, plan));
        if (scanning && !output.toStdout)
            progress.Note("output: " + (file ? file->path() : output.path) + " (" +
                          std::string(FormatName(output.format)) + ")");
    }

    if (options.info) {
        PrintInfo(session.Ability(), session.AbilityEx(), stdout);
        return kExitOk;
    }
    if (options.allOptions) {
        const std::string name = options.deviceName.value_or(device.virtualScanner ? "sim" : "usb");
        PrintAllOptions(name, session.Ability(), options, plan, stdout);
        return kExitOk;
    }
    if (options.powerSaveMinutes) {
        Outcome set = session.SetPowerSave(*options.powerSaveMinutes);
        if (!set.ok())
            return Report(set);
    }
    if (options.lamp && *options.lamp) {
        Outcome lit = session.SetLamp(true);
        if (!lit.ok())
            return Report(lit);
    }
    Outcome result;
    if (options.test) {
        result = session.PowerOn();
        if (result.ok())
            std::printf("power-on and calibration: ok\n");
    } else if (options.dontScan) {
        result = session.CheckRequest(plan);
    } else {
        // A scan on a button press powers on after the first press: while the scanner powers
        // on, its buttons are not read, and a press then would go unheard.
        if (options.waitForButton)
            result = session.ListenForButtons();
        else
            result = session.PowerOn();
        if (result.ok())
            result = RunScanJob(session, options, output, plan, progress, std::move(file));
    }
    if (options.lamp && !*options.lamp) {
        Outcome off = session.SetLamp(false);
        if (result.ok())
            result = off;
    }
    return Report(result);
}

}  // namespace

int main(int argc, char** argv) {
    InstallStopSignals();
    ParseOutcome parsed = ParseCommandLine(argc, argv, stdout, stderr);
    if (!parsed.options)
        return parsed.exitStatus;
    try {
        return Run(*parsed.options);
    } catch (const std::exception& error) {
        // Caught so that the stack unwinds: an unfinished output file is removed on the way.
        return Fail(kExitFailed, std::string("unexpected failure: ") + error.what());
    }
}
