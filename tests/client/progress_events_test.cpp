// The events a face's progress listener receives, in the order of the session's steps: a page
// scanned whole, a scan whose start fails (shading begun, never done; the scanner parked), and a
// power-on that fails (begun, never done).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_driver.h"
#include "recording_writer.h"
#include "scanner_session.h"

namespace s120::clienttest {
namespace {

using namespace s120client;

// Turns each callback into one string, so a whole run compares as a single list. Durations are
// checked in the callbacks but kept out of the strings, since they vary from run to run.
class RecordingListener final : public ProgressListener {
  public:
    void PhaseBegun(SessionPhase phase) override { events.push_back("begun " + Name(phase)); }
    void PhaseDone(SessionPhase phase, double seconds) override {
        EXPECT_GE(seconds, 0);
        events.push_back("done " + Name(phase));
    }
    void LinesReceived(uint32_t done, uint32_t total) override {
        events.push_back("lines " + std::to_string(done) + "/" + std::to_string(total));
    }
    void PageScanned(uint32_t lines, double readSeconds, double scanSeconds) override {
        EXPECT_LE(readSeconds, scanSeconds);  // reading began after shading did
        events.push_back("page " + std::to_string(lines));
    }

    std::vector<std::string> events;

  private:
    static std::string Name(SessionPhase phase) {
        switch (phase) {
            case SessionPhase::PowerOn:
                return "power-on";
            case SessionPhase::Shading:
                return "shading";
            case SessionPhase::Parking:
                return "parking";
        }
        // The switch has no default, so a compiler that warns on unhandled enumerators points out
        // a new phase.
        return "?";
    }
};

TEST(ProgressEvents, InTheOrderOfTheSessionsSteps) {
    // arrange is a plain function pointer, which a lambda fits only without captures; the cases
    // can still set up the driver because fake is global.
    struct Case {
        const char* name;
        void (*arrange)();
        std::vector<std::string> events;
    } cases[] = {
        {"a page of 37 lines, 10 per read",
         [] {},
         {"begun power-on", "done power-on", "begun shading", "done shading", "lines 0/37",
          "lines 10/37", "lines 20/37", "lines 30/37", "lines 37/37", "page 37", "begun parking",
          "done parking"}},
        {"the start fails",
         [] {
             fake.startScan = {0, 174};
         },
         {"begun power-on", "done power-on", "begun shading", "begun parking", "done parking"}},
        {"power-on fails",
         [] {
             fake.initializeScanner = {0, 174};
         },
         {"begun power-on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before arrange: the other way round would wipe the case's setup, and with no reset
        // one case's failure would carry into the next.
        fake = FakeDriver{};
        c.arrange();
        RecordingListener listener;
        ScannerSession session(kFakeApi, listener);
        RecordingWriter writer;
        const ScanPlan plan = SmallPlan();
        // Ten lines a read over 37 gives 10, 20, 30 and a last short read of 7. After a failed
        // power-on ScanPage is skipped, so no shading or parking is expected there.
        if (session.PowerOn().ok())
            session.ScanPage(plan, writer, plan.page.BytesPerLine() * 10);
        EXPECT_EQ(listener.events, c.events);
    }
}

}  // namespace
}  // namespace s120::clienttest
