// The sweep machinery on small sequences of command primitives whose faults are known: a
// sweep must find each planted fault (a failure reported as success, damaged data taken as
// good, a thread left running, a wait that runs too long) and pass an honest sequence.
#include <gtest/gtest.h>

#include <algorithm>

#include "faults/fault_sweep.h"
#include "model/driver_status.h"

namespace s120::faults {
namespace {

constexpr uint32_t kBytes = 3000;

// A memory round trip under the device lock, as the power-on memory test makes one; `honest`
// says whether a failed read is reported.
int32_t RoundTrip(Driver& d, bool honest, std::vector<uint8_t>* out) {
    DeviceLockHold hold(d.shared());
    std::vector<uint8_t> data(kBytes), back(kBytes);
    for (uint32_t i = 0; i < kBytes; ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    TransportResult r = d.commands().WriteMemory(0, data.data(), kBytes, MemoryArea::Image);
    if (r == kTransportOk)
        r = d.commands().ReadMemory(0, back.data(), kBytes, MemoryArea::Image);
    if (out)
        *out = back;
    if (r != kTransportOk && honest) {
        d.setDriverStatus(status::kDeviceFailed);
        return 0;
    }
    return 1;
}

Sequence RoundTripSequence(bool honest) {
    Sequence s;
    s.name = honest ? "round_trip" : "round_trip_lying";
    s.prefix = [](SweepRun& run) {
        run.Call("InitializeDriver", [](Driver& d) { return d.InitializeDriver(); });
    };
    s.body = [honest](SweepRun& run) {
        std::vector<uint8_t> back;
        run.Call("RoundTrip", [&](Driver& d) { return RoundTrip(d, honest, &back); });
        run.output() = back;
    };
    s.rules = {
        {"InitializeDriver", kAny, FlagBefore::Any, {{1, 0}}},
        {"RoundTrip", kHealthy, FlagBefore::Any, {{1, 0}}},
        {"RoundTrip", kHit, FlagBefore::Any, {{0, status::kDeviceFailed}}},
    };
    s.compareOutput = Compare::Always;
    return s;
}

TEST(SweepMachinery, PassesAnHonestSequenceOverEveryPointAndKind) {
    const Sequence s = RoundTripSequence(true);
    const SweepReport report = SweepTransfers(s, AllVariants());
    EXPECT_GT(report.transfers, 4u);
    EXPECT_EQ(report.faultPoints, report.distinct * AllVariants().size());
    for (const std::string& f : report.findings)
        ADD_FAILURE() << f;
}

TEST(SweepMachinery, FindsAFailureReportedAsSuccess) {
    const SweepReport report = SweepTransfers(RoundTripSequence(false), AllVariants());
    ASSERT_FALSE(report.findings.empty());
    EXPECT_NE(report.findings.front().find("RoundTrip"), std::string::npos)
        << report.findings.front();
}

TEST(SweepMachinery, FindsDamagedDataTakenAsGood) {
    // Hides a failed read when the data came back damaged: damaged data with every call
    // answering as if healthy.
    Sequence s = RoundTripSequence(true);
    s.body = [](SweepRun& run) {
        std::vector<uint8_t> back;
        run.Call("RoundTrip", [&](Driver& d) {
            const int32_t result = RoundTrip(d, true, &back);
            if (result == 0 && back[1] != 7) {
                d.setDriverStatus(0);
                return 1;
            }
            return result;
        });
        run.output() = back;
    };
    s.rules[2].allowed.push_back({1, 0});
    const SweepReport report = SweepTransfers(s, {{FaultKind::Fail, Persistence::Once}});
    ASSERT_FALSE(report.findings.empty());
    EXPECT_NE(report.findings.front().find("output differs"), std::string::npos)
        << report.findings.front();
}

TEST(SweepMachinery, FindsACallThatWaitsTooLong) {
    // Retries a failed round trip once a second for 100 s: no hang, but far longer than any
    // wait the driver may make.
    Sequence s = RoundTripSequence(true);
    s.body = [](SweepRun& run) {
        run.Call("RoundTrip", [&](Driver& d) {
            for (int attempt = 0; attempt < 100; ++attempt) {
                if (RoundTrip(d, true, nullptr) == 1)
                    return 1;
                d.platform().clock.Sleep(1000);
            }
            return 0;
        });
    };
    s.compareOutput = Compare::Never;
    const SweepReport report =
        SweepTransfers(s, {{FaultKind::Fail, Persistence::FromHereOn}}, 1000);
    ASSERT_FALSE(report.findings.empty());
    EXPECT_NE(report.findings.front().find("virtual ms"), std::string::npos)
        << report.findings.front();
}

TEST(SweepMachinery, SeesWhatAnAttemptLeftBehind) {
    struct Case {
        const char* what;
        const char* expected;
        std::function<std::function<void()>(SweepRun&)> leave;  // returns the clean-up
    };
    const Case cases[] = {
        {"a thread", "thread(s) still running",
         [](SweepRun& run) -> std::function<void()> {
             auto stop = std::make_shared<std::atomic<bool>>(false);
             Platform& p = run.driver().platform();
             std::shared_ptr<Thread> t = p.threads.Start(
                 [&p, stop] {
                     while (!stop->load())
                         p.clock.Sleep(10);
                 },
                 ThreadPriority::Normal);
             return [&p, stop, t] {
                 stop->store(true);
                 BlockingScope blocked(p.clock);
                 t->Join();
             };
         }},
        {"the scan flag", "scan flag still set",
         [](SweepRun& run) -> std::function<void()> {
             run.platform().shared().scanInProgress.store(1);
             return [&run] { run.platform().shared().scanInProgress.store(0); };
         }},
        {"the device lock", "device lock not free",
         [](SweepRun& run) -> std::function<void()> {
             run.driver().AcquireLock();
             return [&run] { run.driver().ReleaseLock(); };
         }},
        {"a work buffer", "work buffer(s) more",
         [](SweepRun& run) -> std::function<void()> {
             auto kept = std::make_shared<WorkBuffer>(run.platform().memory.Allocate(64));
             return [kept] { kept->reset(); };
         }},
    };
    for (const Case& c : cases) {
        SweepRun run;
        EXPECT_EQ(CheckQuiet(run, 0), "") << c.what;
        std::function<void()> cleanUp = c.leave(run);
        EXPECT_NE(CheckQuiet(run, 0).find(c.expected), std::string::npos)
            << c.what << ": " << CheckQuiet(run, 0);
        cleanUp();
        EXPECT_EQ(CheckQuiet(run, 0), "") << c.what;
    }
}

}  // namespace
}  // namespace s120::faults
