#include "faults/sequences.h"

#include <algorithm>
#include <cstring>

#include "model/driver_status.h"

namespace s120::faults {

namespace {

using sim::TransferKind;
namespace st = status;

constexpr FlagAfter kSet = FlagAfter::Set;
constexpr FlagAfter kClear = FlagAfter::Clear;

int32_t Initialize(SweepRun& run) {
    return run.Call("InitializeDriver", [](Driver& d) { return d.InitializeDriver(); });
}

void PowerOn(SweepRun& run) {
    Initialize(run);
    run.Call("InitializeScanner", [](Driver& d) { return d.InitializeScanner(); });
}

// The first lines of every table: the prefix calls, which only run on a healthy device.
std::vector<Rule> PrefixRules() {
    return {
        {"InitializeDriver", kAny, FlagBefore::Any, {{1, 0}}},
    };
}

std::vector<Rule> With(std::vector<Rule> rules, const std::vector<Rule>& more) {
    rules.insert(rules.end(), more.begin(), more.end());
    return rules;
}

// Allocation failures of the power-on sequence: the memory test reports them like a memory
// fault (the timing sweep and the retry may then succeed); the calibration scans fail the
// sequence.
std::vector<Rule> PowerOnAllocationRules() {
    return With(
        PrefixRules(),
        {
            {"InitializeScanner", kHealthy, FlagBefore::Any, {{1, 0}}},
            {"InitializeScanner", kHitOnce, FlagBefore::Any, {{1, 0}, {0, st::kDeviceFailed}}},
        });
}

}  // namespace

ScanRequest MakeRequest(uint8_t mode, uint8_t bits, uint16_t dpi, uint16_t left, uint16_t top,
                        uint16_t width, uint16_t length) {
    ScanRequest r{};
    r.wLeft = left;
    r.wTop = top;
    r.wWidth = width;
    r.wLength = length;
    r.wPixels = static_cast<uint16_t>(width * dpi / 300);
    r.wLines = static_cast<uint16_t>(length * dpi / 300);
    r.byMode = mode;
    r.byBits = bits;
    r.byChannel = 2;
    r.wXRes = dpi;
    r.wYRes = dpi;
    return r;
}

uint32_t LineBytes(const ScanRequest& request) {
    if (request.byMode == 0)
        return request.wPixels / 8u;
    const uint32_t samples = request.byMode >= 3 && request.byMode != 4 ? 3 : 1;
    return request.byMode == 4 ? request.wPixels * request.byBits / 8u
                               : request.wPixels * samples * request.byBits / 8u;
}

Sequence PowerOnSequence() {
    Sequence s;
    s.name = "power_on";
    s.prefix = Initialize;
    s.body = [](SweepRun& run) {
        run.Call("InitializeScanner", [](Driver& d) { return d.InitializeScanner(); });
    };
    s.rules =
        With(PrefixRules(),
             {
                 {"InitializeScanner", kHealthy, FlagBefore::Any, {{1, 0}}},
                 // One bad transfer in a memory test sends the sequence through the
                 // timing sweep and its retry, which may then pass; the lamp window
                 // of the closing steps is not checked. Anything else fails it: 177
                 // for the final homing, 174 for the rest.
                 {"InitializeScanner",
                  kHitOnce,
                  FlagBefore::Any,
                  {{1, 0}, {0, st::kDeviceFailed}, {0, st::kPositioningFailed}}},
                 {"InitializeScanner",
                  kHitLasting | kHitStall | kHitUnplug,
                  FlagBefore::Any,
                  {{0, st::kDeviceFailed}, {0, st::kPositioningFailed}}},
                 // A scanner broken from the start, with an empty calibration
                 // store: the lamp calibration finds a lamp that does not light,
                 // the first park a carriage that never reaches the sensor, the
                 // first offset trial a scan that gives no line.
                 {"InitializeScanner",
                  kDeviceFault,
                  FlagBefore::Any,
                  {{0, st::kDeviceFailed}},
                  {},
                  kLampDark | kJammedOnBed | kHomeSensorBlind | kNoScanLines},
                 // A carriage jammed at the home sensor passes: the calibrations
                 // stand still over a strip that looks the same wherever the
                 // carriage is, and the parks find it where they would bring it.
                 {"InitializeScanner", kDeviceFault, FlagBefore::Any, {{1, 0}}, {}, kJammedAtHome},
             });
    s.allocationRules = PowerOnAllocationRules();
    return s;
}

Sequence PowerOnAgainSequence() {
    Sequence s;
    s.name = "power_on_again";
    s.prefix = PowerOn;
    s.body = [](SweepRun& run) {
        run.Call("InitializeScanner", [](Driver& d) { return d.InitializeScanner(); });
    };
    // The short path: the host-state pair only, both checked.
    s.rules = With(PrefixRules(),
                   {
                       {"InitializeScanner", kHealthy, FlagBefore::Any, {{1, 0}}},
                       {"InitializeScanner", kHit, FlagBefore::Any, {{0, st::kDeviceFailed}}},
                   });
    s.allocationRules = s.rules;
    return s;
}

Sequence WholeScanSequence(const char* name, const ScanRequest& request, uint32_t pieceBytes) {
    Sequence s;
    s.name = name;
    s.prefix = PowerOn;
    s.body = [request, pieceBytes](SweepRun& run) {
        ScanRequest r = request;
        // SetScanParameter rewrites a one-bit request as grey; the caller still reads the
        // one-bit image it asked for.
        const uint32_t total = LineBytes(request) * request.wLines;
        if (run.Call("SetScanParameter", [&](Driver& d) { return d.SetScanParameter(&r); }) == 1 &&
            run.Call("StartScan", [](Driver& d) { return d.StartScan(); }) == 1) {
            std::vector<uint8_t> piece(pieceBytes);
            for (uint32_t done = 0; done < total;) {
                const uint32_t want = std::min(pieceBytes, total - done);
                if (run.Call("ReadScan",
                             [&](Driver& d) { return d.ReadScan(0, piece.data(), want); }) != 1)
                    break;
                run.output().insert(run.output().end(), piece.begin(), piece.begin() + want);
                done += want;
            }
        }
        run.Call("StopScan", [](Driver& d) { return d.StopScan(); });
    };
    // Scan-data reads: the reader thread's bulk reads and their announcements. A fault there
    // can fall inside StartScan, which has already started the reader thread by then.
    // (The reader's first read programs the piece length, registers 0x7C-0x7F, first.)
    const std::vector<TransferClass> scanData = {
        {TransferKind::BulkIn, std::nullopt},
        {TransferKind::ControlOut, uint16_t{0x03}},
        {TransferKind::ControlOut, uint16_t{0xB0}, uint8_t{0x7C}}};
    // Writes whose outcome is not looked at (a failure shows only in later transfers): the
    // motor's phase table and the switch of the front end's register path.
    const std::vector<TransferClass> unchecked = {
        {TransferKind::ControlOut, uint16_t{0xB0}, uint8_t{0x50}},
        {TransferKind::ControlOut, uint16_t{0xB0}, uint8_t{0xAB}},
        {TransferKind::ControlOut, uint16_t{0xB0}, uint8_t{0x53}},
        {TransferKind::ControlOut, uint16_t{0xB0}, uint8_t{0x9A}}};
    s.rules = With(
        PrefixRules(),
        {
            {"InitializeScanner", kHealthy, FlagBefore::Any, {{1, 0}}},
            {"SetScanParameter", kAny, FlagBefore::Any, {{1, 0, kSet}}},
            {"StartScan", kHealthy, FlagBefore::Any, {{1, 0, kSet}}},
            {"StartScan",
             kHitOnce | kHitStall,
             FlagBefore::Any,
             {{1, 0},
              {0, st::kDeviceFailed, kSet},
              {0, st::kShadingFailed, kSet},
              {0, st::kStartTransferFailed, kSet}},
             unchecked},
            {"StartScan",
             kHit,
             FlagBefore::Any,
             {{1, 0},
              {0, st::kDeviceFailed, kSet},
              {0, st::kShadingFailed, kSet},
              {0, st::kStartTransferFailed, kSet}},
             scanData},
            // Every failure of StartScan leaves the scan flag set for the caller's StopScan.
            {"StartScan",
             kHit,
             FlagBefore::Any,
             {{0, st::kDeviceFailed, kSet},
              {0, st::kShadingFailed, kSet},
              {0, st::kStartTransferFailed, kSet}}},
            {"ReadScan", kHealthy, FlagBefore::Any, {{1, 0}}},
            // Blocks already read are still delivered; then the missing block is reported.
            {"ReadScan", kHit | kAfter, FlagBefore::Any, {{1, 0}, {0, st::kBlockMissing}}},
            {"StopScan", kHealthy, FlagBefore::Any, {{1, 0, kClear}}},
            // The reader thread cleared the flag after its failed read: nothing to stop.
            {"StopScan", kAny, FlagBefore::Clear, {{1, 0, kClear}}},
            {"StopScan", kAfterOnce, FlagBefore::Set, {{1, 0, kClear}}},
            // Nothing answers: stopping the engine is the first device step that counts.
            {"StopScan", kAfterLasting, FlagBefore::Set, {{0, st::kStopFailed, kSet}}},
            // A scanner that has gone can never answer a second stop: the scan's claim on
            // the device is given up all the same.
            {"StopScan", kAfterUnplug, FlagBefore::Set, {{0, st::kStopFailed, kClear}}},
            {"StopScan",
             kHitUnplug,
             FlagBefore::Set,
             {{1, 0, kClear}, {0, st::kStopFailed, kClear}, {0, st::kDeviceFailed, kClear}}},
            // The lamp window before the stop, and the power-save and host-state requests
            // after the return move, are not checked.
            {"StopScan",
             kHit | kAfterStall,
             FlagBefore::Set,
             {{1, 0, kClear}, {0, st::kStopFailed, kSet}, {0, st::kDeviceFailed, kSet}}},
            // A scanner that broke after its power-on. The shading phase sees a lamp that
            // does not light in its white reference, and a scan that gives no line in its
            // dark reference; the park a carriage that never reaches the home sensor.
            {"StartScan",
             kDeviceFault,
             FlagBefore::Any,
             {{0, st::kShadingFailed, kSet}},
             {},
             kLampDark | kNoScanLines},
            {"StartScan",
             kDeviceFault,
             FlagBefore::Any,
             {{0, st::kDeviceFailed, kSet}},
             {},
             kHomeSensorBlind},
            {"StopScan",
             kDeviceFault,
             FlagBefore::Set,
             {{1, 0, kClear}},
             {},
             kLampDark | kNoScanLines | kHomeSensorBlind},
            // A motor that jams with the carriage parked at the home sensor: nothing before
            // the scan looks at the sensor once the carriage should have left it (the
            // white reference runs over a strip that looks the same everywhere), so the
            // scan delivers its rows; the stop then finds the carriage still at the sensor
            // and reports it (177, the positioning failure), having ended the scan all the
            // same.
            {"StartScan",
             kDeviceFault,
             FlagBefore::Any,
             {{1, 0, kSet}},
             {},
             kJammedAtHome | kJammedOnBed},
            {"ReadScan", kDeviceFault, FlagBefore::Any, {{1, 0}}, {}, kJammedAtHome | kJammedOnBed},
            {"StopScan",
             kDeviceFault,
             FlagBefore::Set,
             {{0, st::kPositioningFailed, kClear}},
             {},
             kJammedAtHome | kJammedOnBed},
        });
    s.compareOutput = Compare::Always;
    // Allocation failures: the scan's buffers give 152, the shading tables fail the shading
    // phase; the caller's StopScan frees what was allocated.
    s.allocationRules = With(
        PrefixRules(),
        {
            {"SetScanParameter", kAny, FlagBefore::Any, {{1, 0, kSet}}},
            {"StartScan", kHealthy, FlagBefore::Any, {{1, 0, kSet}}},
            {"StartScan",
             kHitOnce,
             FlagBefore::Any,
             {{0, st::kNoScanMemory, kSet},
              {0, st::kShadingFailed, kSet},
              {0, st::kDeviceFailed, kSet}}},
            {"ReadScan", kHealthy, FlagBefore::Any, {{1, 0}}},
            // A line stage that cannot allocate its carry yields nothing for that block and
            // tries again with the next one.
            {"ReadScan", kHitOnce | kAfterOnce, FlagBefore::Any, {{1, 0}, {0, st::kBlockMissing}}},
            {"StopScan", kAny, FlagBefore::Any, {{1, 0, kClear}}},
        });
    return s;
}

std::vector<Sequence> WholeScanSequences() {
    return {
        // Colour, 8 bits per channel, 300 dpi: one inch by half an inch, read a line at a time.
        WholeScanSequence("scan_colour_300", MakeRequest(3, 8, 300, 300, 300, 300, 150), 900),
        // Grey at 150 dpi: no move before the scan; read in pieces that straddle lines.
        WholeScanSequence("scan_grey_150", MakeRequest(2, 8, 150, 150, 600, 600, 300), 1000),
        // One-bit at 100 dpi, read in one piece.
        WholeScanSequence("scan_one_bit_100", MakeRequest(0, 1, 100, 0, 150, 900, 300), 100000),
        // On the scanner's own device model, so that the image is the scene's: colour at 300
        // dpi, every fourth transfer.
        [] {
            Sequence s = WholeScanSequence("scan_colour_300_device_model",
                                           MakeRequest(3, 8, 300, 300, 300, 300, 150), 5000);
            s.deviceModel = true;
            s.stride = 4;
            return s;
        }(),
        // Grey, 16 bits, 600 dpi, starting two inches down: a move before the scan.
        WholeScanSequence("scan_grey16_600_deep", MakeRequest(2, 16, 600, 600, 600, 60, 30), 4096),
    };
}

std::vector<Sequence> MaintenanceSequences() {
    std::vector<Sequence> all;
    struct Simple {
        const char* name;
        int32_t (*call)(Driver&);
        int32_t failure;
    };
    // The lamp and power-save calls: the first failing transfer ends the call.
    const Simple simple[] = {
        {"LampOn", [](Driver& d) { return d.LampOn(); }, st::kLampOnFailed},
        {"LampOff", [](Driver& d) { return d.LampOff(); }, st::kLampTransferFailed},
        {"SetPowerSaveTime", [](Driver& d) { return d.SetPowerSaveTime(5); },
         st::kLampTransferFailed},
    };
    for (const Simple& m : simple) {
        Sequence s;
        s.name = m.name;
        s.prefix = PowerOn;
        const char* name = m.name;
        auto call = m.call;
        s.body = [name, call](SweepRun& run) { run.Call(name, call); };
        s.rules = With(PrefixRules(), {
                                          {"InitializeScanner", kAny, FlagBefore::Any, {{1, 0}}},
                                          {m.name, kHealthy, FlagBefore::Any, {{1, 0}}},
                                          {m.name, kHit, FlagBefore::Any, {{0, m.failure}}},
                                      });
        all.push_back(s);
    }

    // The raw service scan reports no transfer failure at all.
    {
        Sequence s;
        s.name = "SendRawDataControl";
        s.prefix = PowerOn;
        s.body = [](SweepRun& run) {
            run.Call("SendRawDataControl", [](Driver& d) {
                RawScanSettings settings{};
                settings.resolution = 300;
                return d.SendRawDataControl(&settings);
            });
        };
        s.rules = With(PrefixRules(), {
                                          {"InitializeScanner", kAny, FlagBefore::Any, {{1, 0}}},
                                          {"SendRawDataControl", kAny, FlagBefore::Any, {{1, 0}}},
                                      });
        all.push_back(s);
    }
    {
        Sequence s;
        s.name = "ReadFlashRAMData";
        s.prefix = [](SweepRun& run) {
            PowerOn(run);
            run.Call("SendRawDataControl", [](Driver& d) {
                RawScanSettings settings{};
                settings.resolution = 600;
                return d.SendRawDataControl(&settings);
            });
        };
        s.body = [](SweepRun& run) {
            FlashRamInfo info{};
            run.Call("ReadFlashRAMInfo", [&](Driver& d) { return d.ReadFlashRAMInfo(&info); });
            std::vector<uint8_t> data(info.rawBytes);
            run.Call("ReadFlashRAMData", [&](Driver& d) {
                return d.ReadFlashRAMData(data.data(), static_cast<uint32_t>(data.size()), 0);
            });
        };
        s.rules = With(PrefixRules(), {
                                          {"InitializeScanner", kAny, FlagBefore::Any, {{1, 0}}},
                                          {"SendRawDataControl", kAny, FlagBefore::Any, {{1, 0}}},
                                          {"ReadFlashRAMInfo", kAny, FlagBefore::Any, {{1, 0}}},
                                          {"ReadFlashRAMData", kAny, FlagBefore::Any, {{1, 0}}},
                                      });
        all.push_back(s);
    }
    {
        Sequence s;
        s.name = "SetModelNumber";
        s.prefix = PowerOn;
        s.body = [](SweepRun& run) {
            uint32_t result = 0xEEEEEEEE;
            run.Call("SetModelNumber", [&](Driver& d) { return d.SetModelNumber(7, &result); });
            // The verification's answer is part of what the call delivers.
            run.output().assign(reinterpret_cast<uint8_t*>(&result),
                                reinterpret_cast<uint8_t*>(&result) + sizeof result);
        };
        s.rules =
            With(PrefixRules(),
                 {
                     {"InitializeScanner", kAny, FlagBefore::Any, {{1, 0}}},
                     {"SetModelNumber", kHealthy, FlagBefore::Any, {{1, 0}}},
                     // The controller check fails the call; a failed write or check of
                     // the memory word only shows in the result word.
                     {"SetModelNumber", kHit, FlagBefore::Any, {{1, 0}, {0, st::kDeviceFailed}}},
                 });
        // A single bad transfer in the write and verify is caught by the next of the three
        // attempts: the model number must still be written.
        s.compareOutput = Compare::SingleTransfer;
        all.push_back(s);
    }
    return all;
}

Sequence ButtonPollerSequence() {
    Sequence s;
    s.name = "button_poller";
    s.prefix = Initialize;
    s.body = [](SweepRun& run) {
        ButtonInfo info{};
        run.Call("InitialButton", [&](Driver& d) { return d.InitialButton(&info); });
        // The poller's status is what a caller finds after letting it run.
        // 3050 ms: between two polls, so the poller is never mid-read when the status is read.
        run.Call("poller runs 3 s", [&](Driver&) {
            run.platform().clock.Sleep(3050);
            return 1;
        });
        run.Call("TerminateDriver", [](Driver& d) { return d.TerminateDriver(); });
    };
    s.rules = With(PrefixRules(),
                   {
                       {"InitialButton", kAny, FlagBefore::Any, {{1, 0}}},
                       {"poller runs 3 s", kHealthy, FlagBefore::Any, {{1, 0}}},
                       // A failed read of the button register ends the poller with 173.
                       {"poller runs 3 s", kHit, FlagBefore::Any, {{1, st::kButtonReadFailed}}},
                       {"TerminateDriver", kAny, FlagBefore::Any, {{1, 0}}},
                   });
    return s;
}

}  // namespace s120::faults
