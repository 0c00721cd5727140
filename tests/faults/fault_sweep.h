// Fault sweeps: a caller's sequence of exports is first run on a healthy virtual scanner, which
// numbers its transfers; then, for every transfer n, it is run again with transfer n going
// wrong in each way the scanner can go wrong, and every call is judged against what the driver
// must answer at that point. After each run the caller ends the attempt (StopScan where a scan
// was begun), the device heals, and the same sequence must then succeed on the same driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "sim/fault_plan.h"
#include "support/test_platform.h"

namespace s120::faults {

// How the n-th transfer goes wrong.
enum class FaultKind : uint8_t {
    Fail,    // the transfer fails
    Stall,   // that pipe (or control request) keeps failing
    Short,   // the transfer moves half the bytes it asked for
    Unplug,  // the scanner goes away
};

// Once: only transfer n (a stall or an unplug lasts until the export it hit returns; an
// unplugged scanner then comes back powered up afresh). FromHereOn: transfer n and every
// later one (a stall or an unplug until the sweep heals the device).
enum class Persistence : uint8_t { Once, FromHereOn };

struct FaultVariant {
    FaultKind kind;
    Persistence persistence;
};

const char* KindName(FaultKind kind);
std::string VariantName(const FaultVariant& variant);

// Every kind, once and from here on.
const std::vector<FaultVariant>& AllVariants();

// When a call is judged, relative to the fault.
enum When : uint32_t {
    kHealthy = 1u << 0,       // the fault has not fired by the end of the call
    kHitOnce = 1u << 1,       // fired during the call, and it was a single transfer
    kHitLasting = 1u << 2,    // fired during the call; every later transfer fails too
    kHitStall = 1u << 3,      // fired during the call; that pipe keeps failing
    kAfterOnce = 1u << 4,     // fired in an earlier call (or between calls) and has passed
    kAfterLasting = 1u << 5,  // fired earlier; every transfer still fails
    kAfterStall = 1u << 6,    // fired earlier; that pipe still fails
    kHitUnplug = 1u << 7,     // the scanner went away during the call
    kAfterUnplug = 1u << 8,   // the scanner went away earlier and is still gone
    kDeviceFault = 1u << 9,   // the scanner itself is broken (a DeviceFaultCase), every transfer
                              // goes through
};
inline constexpr uint32_t kHit = kHitOnce | kHitLasting | kHitStall | kHitUnplug;
inline constexpr uint32_t kAfter = kAfterOnce | kAfterLasting | kAfterStall | kAfterUnplug;
inline constexpr uint32_t kAny = ~0u;

// The shared scan flag as the call found it.
enum class FlagBefore : uint8_t { Any, Set, Clear };

// The shared scan flag as the call left it.
enum class FlagAfter : uint8_t { Any, Set, Clear };

struct Outcome {
    int32_t result;
    int32_t status;
    FlagAfter flag = FlagAfter::Any;
};

// One row of a sequence's table: what `call` may answer in the situations `when`.
// `onlyAt`, when not empty, limits the rule to faults at transfers of these kinds (a control
// transfer's request given as its wValue, or none for any request).
struct TransferClass {
    sim::TransferKind kind;
    std::optional<uint16_t> request;
    // For a register list: the first register it writes.
    std::optional<uint8_t> firstRegister = std::nullopt;
};

// The device faults a scanner can have (DeviceFaultCase::kind); a rule's `devices` names the
// ones it speaks for.
enum DeviceFaultKind : uint32_t {
    kLampDark = 1u << 0,         // the lamp never lights
    kJammedAtHome = 1u << 1,     // the motor turns nothing; the carriage rests at the home sensor
    kJammedOnBed = 1u << 2,      // the same with the carriage out on the bed
    kHomeSensorBlind = 1u << 3,  // the home sensor never sees the carriage
    kNoScanLines = 1u << 4,      // a started scan never delivers a line
};
inline constexpr uint32_t kAnyDevice = ~0u;

struct Rule {
    const char* call;
    uint32_t when;
    FlagBefore flag;
    std::vector<Outcome> allowed;
    std::vector<TransferClass> onlyAt = {};
    uint32_t devices = kAnyDevice;  // for kDeviceFault: the device faults the rule speaks for
};

// One export call as the sequence made it.
struct CallRecord {
    std::string call;
    uint64_t firstTransfer = 0;  // transfers of the scanner numbered (from, to]
    uint64_t lastTransfer = 0;
    uint64_t firstAllocation = 0;  // allocations numbered (from, to]
    uint64_t lastAllocation = 0;
    bool flagBefore = false;
    bool flagAfter = false;
    Outcome outcome{};
    uint64_t virtualMs = 0;
};

class SweepRun;

enum class Compare : uint8_t {
    Never,
    Always,
    SingleTransfer,  // only when the fault was one transfer that failed or came up short
};

// A caller's sequence: the prefix brings the driver to where the swept part starts (it runs
// on a healthy device and is not swept); the body is swept; `ending` is what a caller does to
// end an attempt that failed half-way (StopScan after a scan was begun).
struct Sequence {
    std::string name;
    std::function<void(SweepRun&)> prefix;
    std::function<void(SweepRun&)> body;
    std::vector<Rule> rules;
    // What each call may answer when one allocation of the body fails (kHitOnce: during the
    // call, kAfterOnce: in an earlier call).
    std::vector<Rule> allocationRules;
    // Transfers swept: every one (0), or SelectFaultPoints with this many repeats.
    uint32_t repeats = 0;
    // Every stride-th of them (times the stride the sweep is given).
    uint32_t stride = 1;
    // The scanner behind the controller: the virtual scanner's own device model (motor, optics,
    // scan engine; the image is then the scene's), or the scan path's stand-in engine.
    bool deviceModel = false;
    // When a body whose calls all answered as on a healthy device must also have delivered
    // the same bytes (a scan's image, a result word) as the healthy run.
    Compare compareOutput = Compare::Never;
};

// One run of a sequence on its own platform and driver.
class Watchdog;

class SweepRun {
  public:
    explicit SweepRun(test::TestPlatformOptions options = {}, bool deviceModel = false);
    ~SweepRun();

    test::TestPlatform& platform() { return *platform_; }
    Driver& driver() { return *driver_; }
    sim::VirtualScanner& scanner() { return *platform_->scanner; }
    // Transfers so far, counted across a replugged scanner.
    uint64_t Transfers() const;

    // Makes one export call for the sequence: reads (and so clears) the status first, as a
    // caller does after each call, and notes the outcome, the transfers and allocations it
    // made and the virtual time it took.
    int32_t Call(const char* name, const std::function<int32_t(Driver&)>& call);

    // Bytes the sequence collected as its output (a scan's image, raw data).
    std::vector<uint8_t>& output() { return output_; }
    const std::vector<CallRecord>& calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }

    // Arms the n-th transfer from now (1 = the next) to go wrong; `healthy` holds the
    // transfers of a healthy run of the same body.
    void Arm(const FaultVariant& variant, uint64_t n,
             const std::vector<sim::TransferRecord>& healthy);
    // Transfer number at which the armed fault fired, as the driver can notice it (0: it has
    // not). A short control-out is not noticeable: the controller took the whole request.
    uint64_t FaultTransfer();
    // The record of transfer `number` of the current scanner, if it was kept.
    std::optional<sim::TransferRecord> RecordOf(uint64_t number);
    // Puts the device right again: faults cleared, an unplugged scanner replaced by a fresh
    // one. True when the scanner was replaced during the run.
    bool Heal();

    void StartWatch(const std::string& name);
    void StopWatch();
    bool watching() const { return watchdog_ != nullptr; }

  private:
    bool Fired();
    uint64_t FindStall();
    void Replug();

    std::unique_ptr<test::TestPlatform> platform_;
    std::unique_ptr<Driver> driver_;
    std::unique_ptr<Watchdog> watchdog_;
    std::vector<CallRecord> calls_;
    std::vector<uint8_t> output_;
    uint64_t retiredTransfers_ = 0;  // transfers of scanners replaced by a replug
    bool replugged_ = false;
    bool armed_ = false;
    bool onceOver_ = false;
    FaultVariant variant_{};
    uint64_t armedAt_ = 0;
    uint64_t faultAt_ = 0;
    sim::TransferKind stallKind_{};
    std::optional<uint16_t> stallRequest_;
    uint32_t stallOccurrence_ = 0;
    bool deviceModel_ = false;
    std::optional<sim::TransferRecord> faultAtReplug_;  // the fault's record, kept at a replug
};

// The transfers of a healthy run worth sweeping (numbers from 1). A transfer is passed over
// when the same transfer, after the same transfer, has already been chosen `repeats` times: the
// polls of a wait loop and the pieces of a long read reach the same code as the first few of
// them. A transfer whose data differ (a poll that finally sees the bit it waits for) is new.
// With S120_SWEEP_ALL=1 in the environment every transfer is chosen.
std::vector<uint64_t> SelectFaultPoints(const std::vector<sim::TransferRecord>& healthy,
                                        uint32_t repeats = 2);

// What one sweep found.
struct SweepReport {
    uint64_t transfers = 0;    // transfers of the healthy body
    uint64_t distinct = 0;     // of them chosen by SelectFaultPoints
    uint64_t faultPoints = 0;  // runs made (chosen transfers × variants given)
    std::vector<std::string> findings;
};

// Sweeps `sequence` over every transfer of its healthy body, for each variant.
SweepReport SweepTransfers(const Sequence& sequence, const std::vector<FaultVariant>& variants,
                           uint32_t stride = 1);

// The allocation countdown: the body is run once for every allocation it makes through the
// memory service, with that allocation failing.
SweepReport SweepAllocations(const Sequence& sequence);

// A scanner that is broken itself: every transfer works, but the device does not do what it
// is told. The fault is there from power-on for a sequence whose prefix does not power the
// scanner on, and it arises after the prefix otherwise (a lamp that dies, a motor that jams).
struct DeviceFaultCase {
    const char* name;
    DeviceFaultKind kind;
    sim::DeviceFaults faults;
    int64_t startFullSteps = 0;  // where the carriage stands when the scanner is made
};

// The device faults the sweeps arm: a dead lamp, a jammed motor with the carriage at home and
// out on the bed, a blind home sensor, a scan engine that gives no line.
const std::vector<DeviceFaultCase>& AllDeviceFaults();

// Each device fault must be reported within seconds of virtual time, by each call.
inline constexpr uint64_t kDeviceFaultCallMs = 15000;

// Runs the sequence's prefix on a healthy device model, arms each device fault and runs the
// body, judging every call against the table (kDeviceFault, the case's kind) and its virtual
// time; then the device is healed, the caller ends the attempt, and the body must run as on a
// healthy device.
SweepReport SweepDeviceFaults(const Sequence& sequence, const std::vector<DeviceFaultCase>& cases);

// Judges calls against a table: the first rule that names the call and covers the situation
// decides. Returns a finding, or an empty string.
// `fault` is the transfer that went wrong (null when none did or for allocation faults);
// `device` is the device fault for kDeviceFault.
std::string Judge(const std::vector<Rule>& rules, const CallRecord& call, uint32_t when,
                  const sim::TransferRecord* fault = nullptr, uint32_t device = 0);

// The checks made after every run once the caller has ended its attempt: the scan flag and the
// device lock are free, no driver thread is left, no driver buffer beyond `liveBuffers`.
std::string CheckQuiet(SweepRun& run, int64_t liveBuffers);

}  // namespace s120::faults
