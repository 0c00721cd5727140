/*
 * Runs a sequence of driver calls on a virtual scanner, breaks one thing per run, and holds each
 * outcome against the sequence's table of rules. A healthy run comes first: it supplies the
 * transfers to break, the output to compare with and the count of live buffers, and if it yields
 * findings the sweep stops there. Each fault point then gets a new SweepRun, which goes through
 * prefix, fault, body, judging, healing, ending the scan, and the body again in the same driver.
 * SweepRun numbers transfers across replugs, and those numbers decide whether a call is judged as
 * before, at or after the fault. A watchdog thread ends the process when a call hangs.
 */
#include "faults/fault_sweep.h"

#include "scan_path/scan_engine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace s120::faults {

namespace {

// Transfers after the n-th that a "from here on" short fault also shortens.
constexpr uint32_t kShortRunLength = 4096;
// No export waits longer than this on the virtual clock: the longest waits the driver makes
// are the reader's 30 s at StopScan, the 15 s block wait and the 6 s lock wait.
constexpr uint64_t kLongestCallMs = 60000;
// A call still running after this much virtual time is stuck for good.
constexpr uint64_t kStuckMs = 600000;

std::string OutcomeText(const Outcome& o) {
    return "(" + std::to_string(o.result) + ", " + std::to_string(o.status) + ")";
}

// Takes one constant, not a mask: a combination of bits, as a rule's `when` may hold, matches no
// case and gives "?".
std::string WhenText(uint32_t when) {
    switch (when) {
        case kHealthy:
            return "healthy";
        case kHitOnce:
            return "hit once";
        case kHitLasting:
            return "hit, lasting";
        case kHitStall:
            return "hit, pipe stalled";
        case kAfterOnce:
            return "after a passing fault";
        case kAfterLasting:
            return "after a lasting fault";
        case kAfterStall:
            return "after a stall";
        case kHitUnplug:
            return "hit, unplugged";
        case kAfterUnplug:
            return "after an unplug";
        case kDeviceFault:
            return "device fault";
    }
    return "?";
}

}  // namespace

const char* KindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::Fail:
            return "fail";
        case FaultKind::Stall:
            return "stall";
        case FaultKind::Short:
            return "short";
        case FaultKind::Unplug:
            return "unplug";
    }
    return "?";
}

// Becomes part of the name a finding is reported under, for example "stall_from_here_on" for a
// lasting stall.
std::string VariantName(const FaultVariant& variant) {
    return std::string(KindName(variant.kind)) +
           (variant.persistence == Persistence::Once ? "_once" : "_from_here_on");
}

// Four kinds with two persistences each, eight variants in all, with the passing one before the
// lasting one of the same kind.
const std::vector<FaultVariant>& AllVariants() {
    static const std::vector<FaultVariant> variants = [] {
        std::vector<FaultVariant> all;
        for (FaultKind kind :
             {FaultKind::Fail, FaultKind::Stall, FaultKind::Short, FaultKind::Unplug}) {
            all.push_back({kind, Persistence::Once});
            all.push_back({kind, Persistence::FromHereOn});
        }
        return all;
    }();
    return variants;
}

// Watches one run from outside the virtual clock (a thread of its own that the clock does not
// know, so it changes nothing about how virtual time moves): a call that has run for kStuckMs
// of virtual time, or for kStuckRealSeconds of real time while virtual time stood still, is
// a hang. It is reported with the run's name before the process is ended, since a hang cannot
// be recovered from inside the test.
class Watchdog {
  public:
    // The thread starts in the body and not in the initializer list, when the mutex, the condition
    // and the flags it reads are already constructed.
    Watchdog(sim::VirtualClock& clock, std::string name) : clock_(clock), name_(std::move(name)) {
        thread_ = std::thread([this] { Watch(); });
    }
    // stop_ is set under the mutex, so Watch cannot test it and then miss the notification. The
    // lock must be released before the join: Watch needs the mutex to return from its wait, and
    // would otherwise never end.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Only the pointer is kept, so the text must live until End. Both start times are taken in the
    // same locked section that sets active_, so Watch never measures a call from the start of the
    // one before.
    void Begin(const char* call) {
        std::lock_guard<std::mutex> guard(mutex_);
        call_ = call;
        virtualStart_ = clock_.Now();
        realStart_ = std::chrono::steady_clock::now();
        active_ = true;
    }
    void End() {
        std::lock_guard<std::mutex> guard(mutex_);
        active_ = false;
    }

  private:
    // Holds the mutex except while it waits, so Begin, End and the destructor get their turn
    // during the wait. Waking early does no harm, since each round works out the elapsed times
    // afresh.
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(100));
            if (!active_)
                continue;
            const uint64_t virtualMs = clock_.Now() - virtualStart_;
            const auto realSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::steady_clock::now() - realStart_)
                                         .count();
            // Either limit is enough by itself. The real time is cut to whole seconds before the
            // comparison, so 120.9 s still passes as 120 and the limit is first exceeded at 121 s.
            if (virtualMs > kStuckMs || realSeconds > kStuckRealSeconds) {
                std::fprintf(stderr, "HANG: %s: call '%s' has run %llu virtual ms, %lld s\n",
                             name_.c_str(), call_, static_cast<unsigned long long>(virtualMs),
                             static_cast<long long>(realSeconds));
                std::abort();
            }
        }
    }

    static constexpr long long kStuckRealSeconds = 120;
    sim::VirtualClock& clock_;
    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool active_ = false;
    const char* call_ = "";
    uint64_t virtualStart_ = 0;
    std::chrono::steady_clock::time_point realStart_{};
    std::thread thread_;
};

SweepRun::SweepRun(test::TestPlatformOptions options, bool deviceModel)
    : platform_(std::make_unique<test::TestPlatform>(std::move(options))),
      deviceModel_(deviceModel) {
    // Without the device model the scan data comes from the test's own engine. deviceModel_ is
    // kept because Replug has to make the same choice for the new scanner.
    if (!deviceModel_)
        platform_->scanner->SetEngine(test::MakeScanEngine(platform_->clock));
    driver_ = platform_->MakeDriver();
}

SweepRun::~SweepRun() {
    // The driver goes first, while the platform it was made from still exists, whatever the order
    // in which the members are declared.
    driver_.reset();
}

// The number of transfers since the run began, over all its scanners. If the first one made 40
// before it was replaced and the new one has made 5, this gives 45.
uint64_t SweepRun::Transfers() const {
    return retiredTransfers_ + platform_->scanner->TransferCount();
}

// Optional: without a watchdog Call works the same, but a hang is not detected.
void SweepRun::StartWatch(const std::string& name) {
    watchdog_ = std::make_unique<Watchdog>(platform_->clock, name);
}

// Waits for the watchdog's thread to end. That thread reads the platform's clock by reference, so
// it has to be stopped before the platform goes.
void SweepRun::StopWatch() {
    watchdog_.reset();
}

// Makes one driver call and records what surrounds it: outcome, virtual time, scan flag, and the
// transfer and allocation counts before and after. The sweeps judge from these records later. A
// passing stall or unplug is also ended here, so the next call of the body already finds a working
// device.
int32_t SweepRun::Call(const char* name, const std::function<int32_t(Driver&)>& call) {
    uint8_t a = 0, b = 0, c = 0, status = 0;
    driver_->GetScannerStatus(&a, &b, &c, &status);  // read and cleared, as a caller does
    CallRecord record;
    record.call = name;
    // The count before the call, so the call's own transfers are firstTransfer + 1 to
    // lastTransfer. With 10 before and 14 after, they are 11 to 14. The allocation counts are read
    // the same way.
    record.firstTransfer = Transfers();
    record.firstAllocation = platform_->memory.allocations();
    record.flagBefore = platform_->shared().scanInProgress.load() != 0;
    const uint64_t start = platform_->clock.Now();
    if (watchdog_)
        watchdog_->Begin(name);
    record.outcome.result = call(*driver_);
    if (watchdog_)
        watchdog_->End();
    record.outcome.status = driver_->driverStatus();
    record.virtualMs = platform_->clock.Now() - start;
    record.lastTransfer = Transfers();
    record.lastAllocation = platform_->memory.allocations();
    record.flagAfter = platform_->shared().scanInProgress.load() != 0;
    calls_.push_back(record);

    // A stall or unplug that lasts "once" ends when the export it hit returns.
    if (armed_ && !onceOver_ && variant_.persistence == Persistence::Once && Fired()) {
        // Makes the ending happen once for each Arm. A passing Fail or Short also sets the flag
        // but needs no undoing, as it was placed on a single transfer.
        onceOver_ = true;
        if (variant_.kind == FaultKind::Stall)
            platform_->scanner->ClearStalls();
        if (variant_.kind == FaultKind::Unplug) {
            // The record must be taken before Replug, which replaces the scanner and its records
            // with it. RecordOf hands out this copy afterwards.
            faultAtReplug_ = RecordOf(FaultTransfer());
            Replug();
        }
    }
    return record.outcome.result;
}

// Places the fault on the n-th transfer from now, with n counted from 1 in `healthy`. It has to be
// called after the prefix, because `healthy` holds the body's transfers only. An n of 0 or past
// the end makes at() throw.
void SweepRun::Arm(const FaultVariant& variant, uint64_t n,
                   const std::vector<sim::TransferRecord>& healthy) {
    armed_ = true;
    onceOver_ = false;
    variant_ = variant;
    armedAt_ = Transfers();
    // The number in the whole run's count: with 120 transfers in the prefix and n = 5, the fault
    // is at 125.
    faultAt_ = armedAt_ + n;
    const sim::TransferRecord& target = healthy.at(n - 1);
    sim::VirtualScanner& scanner = *platform_->scanner;
    switch (variant.kind) {
        case FaultKind::Fail:
            // A lasting failure uses the Stall action but names neither kind nor request, so
            // unlike the Stall variant below it is not tied to the pipe of the n-th transfer.
            scanner.AddFault({std::nullopt, std::nullopt, static_cast<uint32_t>(n),
                              variant.persistence == Persistence::Once ? sim::FaultAction::Fail
                                                                       : sim::FaultAction::Stall});
            break;
        case FaultKind::Stall: {
            // The pipe of the n-th transfer halts: transfers of its kind (for control
            // transfers, of its request) keep failing.
            stallKind_ = target.kind;
            const bool control = target.kind == sim::TransferKind::ControlIn ||
                                 target.kind == sim::TransferKind::ControlOut;
            stallRequest_ = control ? std::optional<uint16_t>(target.setup.value) : std::nullopt;
            uint32_t occurrence = 0;
            // Turns the position among all transfers into a position among the matching ones. In
            // the order control, bulk, control, bulk with n = 4, the fourth is the second bulk
            // transfer, so occurrence is 2. The n-th transfer matches itself, so the result is at
            // least 1.
            for (uint64_t i = 0; i < n; ++i) {
                const sim::TransferRecord& r = healthy[i];
                if (r.kind == stallKind_ && (!control || r.setup.value == *stallRequest_))
                    ++occurrence;
            }
            stallOccurrence_ = occurrence;
            scanner.AddFault({stallKind_, stallRequest_, occurrence, sim::FaultAction::Stall});
            faultAt_ = 0;  // known once the run has seen it
            break;
        }
        case FaultKind::Short: {
            const uint64_t last =
                variant.persistence == Persistence::Once ? n : n + kShortRunLength;
            // The n-th transfer moves half its bytes; the later ones (which need not be the
            // healthy run's transfers any more) move none.
            for (uint64_t i = n; i <= last; ++i) {
                // Integer division: a transfer of 7 bytes delivers 3, and one of 1 byte delivers
                // none.
                const uint32_t deliver = i == n ? target.length / 2 : 0;
                scanner.AddFault({std::nullopt, std::nullopt, static_cast<uint32_t>(i),
                                  sim::FaultAction::Short, deliver});
            }
            break;
        }
        case FaultKind::Unplug:
            // Both persistences add the same fault. They differ in who plugs in again: Call does
            // it after the export that was hit, Heal after the whole body.
            scanner.AddFault(
                {std::nullopt, std::nullopt, static_cast<uint32_t>(n), sim::FaultAction::Unplug});
            break;
    }
}

// Tells whether the run has reached the fault. For a stall the number is not known at arming, so
// it is looked up in the records until found and then kept in faultAt_.
bool SweepRun::Fired() {
    if (variant_.kind != FaultKind::Stall)
        return Transfers() >= faultAt_;
    if (faultAt_ == 0)
        faultAt_ = FindStall();
    return faultAt_ != 0 && Transfers() >= faultAt_;
}

uint64_t SweepRun::FindStall() {
    // The k-th transfer of the stalled kind since arming, if there has been one. The numbers
    // are those of the current scanner (a stall is never combined with a replug).
    const bool control = stallRequest_.has_value();
    uint32_t seen = 0;
    for (const sim::TransferRecord& r : platform_->scanner->Records()) {
        // A scanner numbers its own transfers, so the retired ones are added to get the run's
        // count. Transfers up to armedAt_ belong to the prefix and must not count as occurrences.
        if (r.number + retiredTransfers_ <= armedAt_)
            continue;
        // The increment stands last in the condition, so only matching transfers raise `seen`.
        if (r.kind == stallKind_ && (!control || r.setup.value == *stallRequest_) &&
            ++seen == stallOccurrence_)
            return r.number + retiredTransfers_;
    }
    return 0;
}

// The fault's number in the run's count, or 0 if the run never reached it, in which case the sweep
// judges the calls as healthy. Ask before Heal, which may replace the scanner whose records are
// searched here.
uint64_t SweepRun::FaultTransfer() {
    if (variant_.kind == FaultKind::Stall) {
        if (faultAt_ == 0)
            faultAt_ = FindStall();
        return faultAt_;
    }
    if (variant_.kind == FaultKind::Short) {
        // The first shortened transfer the driver can notice.
        const uint64_t last =
            variant_.persistence == Persistence::Once ? faultAt_ : faultAt_ + kShortRunLength;
        // Control-out transfers are passed over. A passing Short covers a single number, so if
        // that transfer is a control-out the answer is 0; a lasting one moves on to the next
        // transfer of another kind within its range.
        for (const sim::TransferRecord& r : platform_->scanner->Records()) {
            const uint64_t number = r.number + retiredTransfers_;
            if (number >= faultAt_ && number <= last && r.kind != sim::TransferKind::ControlOut)
                return number;
        }
        return 0;
    }
    return Transfers() >= faultAt_ ? faultAt_ : 0;
}

std::optional<sim::TransferRecord> SweepRun::RecordOf(uint64_t number) {
    // After a replug the faulted transfer is no longer in the current scanner's records, so the
    // copy kept by Call is tried first.
    if (faultAtReplug_ && faultAtReplug_->number == number)
        return faultAtReplug_;
    if (number <= retiredTransfers_)
        return std::nullopt;
    for (sim::TransferRecord r : platform_->scanner->Records()) {
        if (r.number + retiredTransfers_ == number) {
            // The copy gets the run's number in place of the scanner's own. Call's comparison
            // through faultAtReplug_ depends on this.
            r.number = number;
            return r;
        }
    }
    return std::nullopt;
}

void SweepRun::Replug() {
    // The old scanner's count must be added before the scanner is replaced, or the run's numbers
    // would jump back and overlap.
    retiredTransfers_ += platform_->scanner->TransferCount();
    platform_->scanner = std::make_shared<sim::VirtualScanner>(platform_->clock);
    if (!deviceModel_)
        platform_->scanner->SetEngine(test::MakeScanEngine(platform_->clock));
    platform_->usb.Place(0, platform_->scanner);
    replugged_ = true;
}

// Ends the fault and answers whether the scanner was replaced since the last Heal, be it here or
// already in Call after a passing unplug. The caller needs this because a replaced scanner has to
// be powered up again. If the body never reached the unplug, the scanner is still plugged in and
// is kept.
bool SweepRun::Heal() {
    platform_->scanner->ClearFaults();
    platform_->scanner->ClearStalls();
    armed_ = false;
    if (!platform_->scanner->plugged())
        Replug();
    const bool replugged = replugged_;
    replugged_ = false;
    return replugged;
}

namespace {

// Decides whether a rule applies to the transfer that was hit. A rule without classes applies
// anywhere, even with no fault record, while one with classes never applies without a record. One
// fitting class is enough, but within it each field that is set must agree.
bool InClass(const Rule& rule, const sim::TransferRecord* fault) {
    if (rule.onlyAt.empty())
        return true;
    if (fault == nullptr)
        return false;
    const bool control =
        fault->kind == sim::TransferKind::ControlIn || fault->kind == sim::TransferKind::ControlOut;
    for (const TransferClass& c : rule.onlyAt) {
        // A class that names a request can only fit a control transfer, since the request is
        // compared with the setup value.
        if (c.kind != fault->kind || (c.request && !(control && fault->setup.value == *c.request)))
            continue;
        if (c.firstRegister && (fault->data.empty() || fault->data[0] != *c.firstRegister))
            continue;
        return true;
    }
    return false;
}

// Result and status must be equal. The scan flag counts only where the outcome asks for Set or
// Clear.
bool Matches(const Outcome& allowed, const CallRecord& call) {
    if (allowed.result != call.outcome.result || allowed.status != call.outcome.status)
        return false;
    if (allowed.flag == FlagAfter::Set && !call.flagAfter)
        return false;
    if (allowed.flag == FlagAfter::Clear && call.flagAfter)
        return false;
    return true;
}

}  // namespace

// Returns an empty string if the call is allowed, otherwise the text of the finding. The first
// rule that applies decides alone, so a narrow rule must stand before a general one for the same
// call. `when` is one bit, tested against the rule's mask, and `device` matters only for
// kDeviceFault.
std::string Judge(const std::vector<Rule>& rules, const CallRecord& call, uint32_t when,
                  const sim::TransferRecord* fault, uint32_t device) {
    for (const Rule& rule : rules) {
        if (call.call != rule.call || (rule.when & when) == 0 || !InClass(rule, fault))
            continue;
        if (when == kDeviceFault && (rule.devices & device) == 0)
            continue;
        if (rule.flag == FlagBefore::Set && !call.flagBefore)
            continue;
        if (rule.flag == FlagBefore::Clear && call.flagBefore)
            continue;
        for (const Outcome& allowed : rule.allowed) {
            if (Matches(allowed, call))
                return {};
        }
        std::string expected;
        for (const Outcome& allowed : rule.allowed)
            expected += (expected.empty() ? "" : " or ") + OutcomeText(allowed) +
                        (allowed.flag == FlagAfter::Set     ? " flag set"
                         : allowed.flag == FlagAfter::Clear ? " flag clear"
                                                            : "");
        return call.call + " (" + WhenText(when) + ", scan flag " +
               (call.flagBefore ? "set" : "clear") + " before, " +
               (call.flagAfter ? "set" : "clear") + " after) gave " + OutcomeText(call.outcome) +
               ", expected " + expected;
    }
    // A call that no rule covers is a finding too, so the table needs a rule for each call and
    // situation a sweep can produce.
    return call.call + " (" + WhenText(when) + ") gave " + OutcomeText(call.outcome) +
           ": no rule in the table";
}

// Checks that the driver is at rest, and returns an empty string if so. Each problem begins with a
// space, which is why callers join it directly after a colon.
std::string CheckQuiet(SweepRun& run, int64_t liveBuffers) {
    std::string problems;
    test::TestPlatform& platform = run.platform();
    if (platform.shared().scanInProgress.load() != 0)
        problems += " scan flag still set;";
    std::unique_ptr<SharedSection> other =
        platform.sharedSections().Attach(platform.platform().lockName);
    // Asks for the lock through a second attachment to the same name. If it is granted it is given
    // back at once, so that the check does not itself keep the device locked for the calls that
    // follow.
    const LockWait wait = other->Lock().Acquire(0);
    if (wait != LockWait::Acquired)
        problems += " device lock not free;";
    else
        other->Lock().Release();
    const size_t expected = 1;  // the test's own thread
    // The watchdog may still be running here: it is no participant of the clock and so does not
    // count as a driver thread.
    if (platform.clock.ParticipantCount() != expected)
        problems += " " + std::to_string(platform.clock.ParticipantCount() - expected) +
                    " driver thread(s) still running;";
    if (platform.memory.liveBuffers() != liveBuffers)
        problems += " " + std::to_string(platform.memory.liveBuffers() - liveBuffers) +
                    " work buffer(s) more than after a healthy run;";
    return problems;
}

namespace {

std::string Signature(const sim::TransferRecord& r) {
    std::string s;
    s += static_cast<char>(r.kind);
    s += std::to_string(r.setup.value) + "/" + std::to_string(r.setup.index) + "/" +
         std::to_string(r.length) + ":";
    // Data over 64 bytes is left out, so long blocks of the same kind, setup and length count as
    // alike whatever they contain.
    if (r.data.size() <= 64)
        s.append(r.data.begin(), r.data.end());
    return s;
}

}  // namespace

// Picks the transfers worth breaking, as numbers from 1. Transfers are alike when both their own
// signature and their predecessor's agree, and the first `repeats` of each group are kept. For A A
// A B with repeats = 1 the pairs are start-A, A-A, A-A and A-B, so the points are 1, 2 and 4.
std::vector<uint64_t> SelectFaultPoints(const std::vector<sim::TransferRecord>& healthy,
                                        uint32_t repeats) {
    std::vector<uint64_t> points;
    const char* all = std::getenv("S120_SWEEP_ALL");
    // Each transfer is a point if repeats is 0 or the environment variable is exactly "1"; another
    // value changes nothing.
    const bool everything = repeats == 0 || (all != nullptr && std::string(all) == "1");
    std::map<std::string, uint32_t> seen;
    std::string previous;
    for (size_t i = 0; i < healthy.size(); ++i) {
        std::string signature = Signature(healthy[i]);
        const std::string key = previous + '|' + signature;
        if (everything || seen[key]++ < repeats)
            points.push_back(i + 1);
        previous = std::move(signature);
    }
    return points;
}

namespace {

// What the other runs are measured against. Counts and records cover the body without the prefix,
// so records[n - 1] is the body's n-th transfer, as Arm expects.
struct Healthy {
    uint64_t transfers = 0;
    uint64_t allocations = 0;
    std::vector<sim::TransferRecord> records;
    std::vector<uint8_t> output;
    int64_t liveBuffers = 0;
};

// Runs the body once on a healthy device; findings go to the report.
Healthy RunHealthy(const Sequence& sequence, SweepReport& report) {
    Healthy healthy;
    SweepRun run({}, sequence.deviceModel);
    run.StartWatch(sequence.name + " healthy");
    if (sequence.prefix)
        sequence.prefix(run);
    // Drops the prefix's calls, so that only those of the body are judged.
    run.ClearCalls();
    const uint64_t base = run.Transfers();
    const uint64_t allocationBase = run.platform().memory.allocations();
    sequence.body(run);
    healthy.transfers = run.Transfers() - base;
    healthy.allocations = run.platform().memory.allocations() - allocationBase;
    for (const sim::TransferRecord& r : run.scanner().Records()) {
        // Compares the scanner's own number with the run's count, which works because nothing is
        // replugged in a healthy run.
        if (r.number > base)
            healthy.records.push_back(r);
    }
    for (const CallRecord& call : run.calls()) {
        if (std::string f = Judge(sequence.rules, call, kHealthy); !f.empty())
            report.findings.push_back("healthy run: " + f);
    }
    healthy.output = run.output();
    healthy.liveBuffers = run.platform().memory.liveBuffers();
    // The buffer count comes from this same run, so it cannot differ here. What this check can
    // find is a set flag, a held lock or a remaining thread.
    if (std::string quiet = CheckQuiet(run, healthy.liveBuffers); !quiet.empty())
        report.findings.push_back("healthy run:" + quiet);
    run.StopWatch();
    return healthy;
}

// Stall and Unplug come before persistence: even the passing ones last until the export returns,
// so that export does not see a single failed transfer.
uint32_t HitWhen(const FaultVariant& v) {
    if (v.kind == FaultKind::Stall)
        return kHitStall;
    if (v.kind == FaultKind::Unplug)
        return kHitUnplug;
    if (v.persistence == Persistence::FromHereOn)
        return kHitLasting;
    return kHitOnce;
}

// Here persistence comes first, the reverse of HitWhen: a passing fault of any kind is over by the
// next call. A passing stall is therefore kHitStall for the call it hits and kAfterOnce for later
// ones.
uint32_t AfterWhen(const FaultVariant& v) {
    if (v.persistence == Persistence::Once)
        return kAfterOnce;
    if (v.kind == FaultKind::Unplug)
        return kAfterUnplug;
    return v.kind == FaultKind::Stall ? kAfterStall : kAfterLasting;
}

// A caller that has begun a scan ends it with StopScan; once the device is healthy again
// that must work, and afterwards nothing of the attempt may be left.
void EndAttempt(const Sequence& sequence, SweepRun& run, const std::string& where,
                int64_t liveBuffers, SweepReport& report) {
    // Makes no call if the flag is already clear. A failed StopScan is reported and tried once
    // more; if the flag is still set after that, CheckQuiet reports it.
    for (int attempt = 0; attempt < 2 && run.platform().shared().scanInProgress.load() != 0;
         ++attempt) {
        const int32_t result = run.Call("StopScan", [](Driver& d) { return d.StopScan(); });
        if (result != 1 || run.driver().driverStatus() != 0) {
            report.findings.push_back(where + ": StopScan on the healed device gave (" +
                                      std::to_string(result) + ", " +
                                      std::to_string(run.driver().driverStatus()) + ")");
        }
    }
    if (std::string quiet = CheckQuiet(run, liveBuffers); !quiet.empty())
        report.findings.push_back(where + ":" + quiet);
    (void)sequence;
}

// The same sequence on the healed device, in the same driver: every call must be healthy.
void RunAgain(const Sequence& sequence, SweepRun& run, bool replugged, const std::string& where,
              const Healthy& healthy, SweepReport& report) {
    if (replugged) {
        // A scanner that was unplugged and plugged in again is found anew and powered up.
        run.Call("InitializeDriver", [](Driver& d) { return d.InitializeDriver(); });
        if (sequence.prefix)
            sequence.prefix(run);
    }
    run.ClearCalls();
    // The output of the faulted run must go, or a body that failed to write any could pass with
    // the earlier image.
    run.output().clear();
    sequence.body(run);
    for (const CallRecord& call : run.calls()) {
        if (std::string f = Judge(sequence.rules, call, kHealthy); !f.empty())
            report.findings.push_back(where + ", then healthy: " + f);
    }
    // Only Compare::Never is exempt: SingleTransfer restricts the comparison in the faulted run,
    // not in this healthy one.
    if (sequence.compareOutput != Compare::Never && run.output() != healthy.output)
        report.findings.push_back(where + ", then healthy: output differs from a healthy run");
    if (std::string quiet = CheckQuiet(run, healthy.liveBuffers); !quiet.empty())
        report.findings.push_back(where + ", then healthy:" + quiet);
}

void LimitFindings(SweepReport& report) {
    constexpr size_t kKeep = 40;
    // Of 100 findings the first 40 stay and a line "... and 60 more" follows, 41 entries in all.
    if (report.findings.size() > kKeep) {
        const size_t dropped = report.findings.size() - kKeep;
        report.findings.resize(kKeep);
        report.findings.push_back("... and " + std::to_string(dropped) + " more");
    }
}

}  // namespace

// Runs the body once for each variant at each selected transfer. `stride` and the sequence's own
// stride are multiplied, so 2 and 3 take each sixth point. Both must be at least 1, or the loop
// over the points would not advance.
SweepReport SweepTransfers(const Sequence& sequence, const std::vector<FaultVariant>& variants,
                           uint32_t stride) {
    SweepReport report;
    const Healthy healthy = RunHealthy(sequence, report);
    report.transfers = healthy.transfers;
    if (!report.findings.empty())
        return report;

    const std::vector<uint64_t> points = SelectFaultPoints(healthy.records, sequence.repeats);
    // Counted before the strides thin the points out, so it can exceed the number tried for a
    // variant.
    report.distinct = points.size();
    for (const FaultVariant& variant : variants) {
        for (size_t p = 0; p < points.size(); p += size_t{stride} * sequence.stride) {
            const uint64_t n = points[p];
            const std::string where =
                sequence.name + " " + VariantName(variant) + " at transfer " + std::to_string(n);
            SweepRun run({}, sequence.deviceModel);
            run.StartWatch(where);
            if (sequence.prefix)
                sequence.prefix(run);
            run.ClearCalls();
            run.Arm(variant, n, healthy.records);
            sequence.body(run);
            ++report.faultPoints;

            const uint64_t fault = run.FaultTransfer();
            const std::optional<sim::TransferRecord> faultRecord =
                fault != 0 ? run.RecordOf(fault) : std::nullopt;
            const sim::TransferRecord* faulted = faultRecord ? &*faultRecord : nullptr;
            bool allHealthy = true;
            for (const CallRecord& call : run.calls()) {
                uint32_t when = kHealthy;
                // With the fault at 125, a call that ended at 120 is healthy, one that went from
                // 120 to 130 was hit, and one that began at 130 came after.
                if (fault != 0 && fault <= call.firstTransfer)
                    when = AfterWhen(variant);
                else if (fault != 0 && fault <= call.lastTransfer)
                    when = HitWhen(variant);
                if (std::string f = Judge(sequence.rules, call, when, faulted); !f.empty())
                    report.findings.push_back(where + ": " + f);
                if (call.virtualMs > kLongestCallMs)
                    report.findings.push_back(where + ": " + call.call + " took " +
                                              std::to_string(call.virtualMs) + " virtual ms");
                // Judged a second time as healthy, because the rules for a fault may allow an
                // error. Only if each call also passes as healthy must the output be right.
                allHealthy = allHealthy && Judge(sequence.rules, call, kHealthy).empty();
            }
            const bool compare =
                sequence.compareOutput == Compare::Always ||
                (sequence.compareOutput == Compare::SingleTransfer && HitWhen(variant) == kHitOnce);
            if (compare && allHealthy && run.output() != healthy.output)
                report.findings.push_back(where +
                                          ": every call succeeded but the output differs from "
                                          "a healthy run");
            // The order matters: the device is healed first, then the open scan is ended, and only
            // then is the body repeated, on a driver that should be at rest.
            const bool replugged = run.Heal();
            EndAttempt(sequence, run, where, healthy.liveBuffers, report);
            RunAgain(sequence, run, replugged, where, healthy, report);
            run.StopWatch();
        }
    }
    LimitFindings(report);
    return report;
}

const std::vector<DeviceFaultCase>& AllDeviceFaults() {
    static const std::vector<DeviceFaultCase> cases = [] {
        std::vector<DeviceFaultCase> all;
        sim::DeviceFaults f;
        f.lampDead = true;
        all.push_back({"lamp_dark", kLampDark, f});
        f = {};
        f.mechanics.motorJammed = true;
        all.push_back({"jammed_at_home", kJammedAtHome, f});
        // The same jam as in the case before, but with the carriage starting at 3000 full steps.
        all.push_back({"jammed_on_bed", kJammedOnBed, f, 3000});
        f = {};
        f.mechanics.homeSensorDead = true;
        all.push_back({"home_sensor_blind", kHomeSensorBlind, f});
        f = {};
        f.noScanData = true;
        all.push_back({"no_scan_lines", kNoScanLines, f});
        return all;
    }();
    return cases;
}

SweepReport SweepDeviceFaults(const Sequence& given, const std::vector<DeviceFaultCase>& cases) {
    // Only the device model has a lamp, a motor and a scan engine to break.
    Sequence sequence = given;
    sequence.deviceModel = true;
    SweepReport report;
    const Healthy healthy = RunHealthy(sequence, report);
    report.transfers = healthy.transfers;
    if (!report.findings.empty())
        return report;
    for (const DeviceFaultCase& c : cases) {
        const std::string where = sequence.name + " " + c.name;
        test::TestPlatformOptions options;
        // The starting position is an option of the platform, so it must be set before the run is
        // constructed, unlike the faults, which are switched on after the prefix.
        options.scanner.model.startFullSteps = c.startFullSteps;
        SweepRun run(options, true);
        run.StartWatch(where);
        if (sequence.prefix)
            sequence.prefix(run);
        run.ClearCalls();
        run.scanner().SetDeviceFaults(c.faults);
        sequence.body(run);
        ++report.faultPoints;
        for (const CallRecord& call : run.calls()) {
            // No transfer is at fault here, so the record is null and rules limited to transfer
            // classes do not apply. The device bit in c.kind selects the rules instead.
            if (std::string f = Judge(sequence.rules, call, kDeviceFault, nullptr, c.kind);
                !f.empty())
                report.findings.push_back(where + ": " + f);
            if (call.virtualMs > kDeviceFaultCallMs)
                report.findings.push_back(where + ": " + call.call + " took " +
                                          std::to_string(call.virtualMs) + " virtual ms");
        }
        run.scanner().SetDeviceFaults({});
        EndAttempt(sequence, run, where, healthy.liveBuffers, report);
        // The faults were switched off on the same scanner, so there is no replug and the prefix
        // is not repeated.
        RunAgain(sequence, run, false, where, healthy, report);
        run.StopWatch();
    }
    LimitFindings(report);
    return report;
}

// Lets each allocation of the body fail in turn, one per run, without any thinning out. The calls
// are judged by the sequence's allocationRules, not by the rules for transfers.
SweepReport SweepAllocations(const Sequence& sequence) {
    SweepReport report;
    const Healthy healthy = RunHealthy(sequence, report);
    report.transfers = healthy.transfers;
    if (!report.findings.empty())
        return report;
    for (uint64_t k = 1; k <= healthy.allocations; ++k) {
        const std::string where = sequence.name + " allocation " + std::to_string(k) + " fails";
        SweepRun run({}, sequence.deviceModel);
        run.StartWatch(where);
        if (sequence.prefix)
            sequence.prefix(run);
        run.ClearCalls();
        const uint64_t base = run.platform().memory.allocations();
        run.platform().memory.FailAllocation(static_cast<uint32_t>(k));
        sequence.body(run);
        // Withdraws the order to fail, so that a body which made fewer than k allocations does not
        // pass the failure on to the healthy rerun.
        run.platform().memory.FailAllocation(0);
        ++report.faultPoints;
        const uint64_t failed = base + k;
        for (const CallRecord& call : run.calls()) {
            uint32_t when = kHealthy;
            // With 10 allocations before the body and k = 3, number 13 fails. A call that went
            // from 12 to 14 was hit, and one that began at 14 came after.
            if (failed <= call.firstAllocation)
                when = kAfterOnce;
            else if (failed <= call.lastAllocation)
                when = kHitOnce;
            if (std::string f = Judge(sequence.allocationRules, call, when); !f.empty())
                report.findings.push_back(where + ": " + f);
        }
        EndAttempt(sequence, run, where, healthy.liveBuffers, report);
        RunAgain(sequence, run, false, where, healthy, report);
        run.StopWatch();
    }
    LimitFindings(report);
    return report;
}

}  // namespace s120::faults
