// The exports that take no device lock, run at the same time as the exports they meet in a
// threaded application. The thread sanitizer build judges them: any unsynchronised access to
// the state they share is a failure there.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "driver/driver.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

struct Pair {
    const char* what;
    std::function<void(Driver&)> one;
    std::function<void(Driver&)> other;
};

TEST(LockFreeExports, RunAtOnceWithTheExportsTheyMeet) {
    uint8_t rising[256];
    uint8_t falling[256];
    for (int i = 0; i < 256; ++i) {
        rising[i] = static_cast<uint8_t>(i);
        falling[i] = static_cast<uint8_t>(255 - i);
    }
    const uint8_t gammaOff[4] = {0, 0, 0, 0};
    const Pair pairs[] = {
        {"SetGammaTable with itself", [&](Driver& d) { d.SetGammaTable(rising, 0, 256); },
         [&](Driver& d) { d.SetGammaTable(falling, 2, 256); }},
        {"FindScanner with GetScannerAbility", [](Driver& d) { d.InitializeDriver(); },
         [](Driver& d) {
             AbilityInfo info{};
             AbilityInfoEx extended{};
             d.GetScannerAbility(&info);
             d.GetScannerAbilityEx(&extended);
         }},
        {"SetMemberOfStructure with SetScanParameter",
         [&](Driver& d) {
             uint32_t result = 0;
             d.SetMemberOfStructure(0, 0, gammaOff, 1, &result);
         },
         [](Driver& d) {
             ScanRequest request{};
             request.wXRes = request.wYRes = 300;
             d.SetScanParameter(&request);
             d.StopScan();
         }},
    };
    constexpr int kRounds = 200;
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.what);
        test::TestPlatformOptions options;
        options.hostExecutable = "/opt/tools/marlpit.exe";  // the tool whose gamma request counts
        test::TestPlatform platform(options);
        std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
        std::unique_ptr<Thread> thread = platform.threads.Start(
            [&] {
                for (int i = 0; i < kRounds; ++i)
                    pair.one(*driver);
            },
            ThreadPriority::Normal);
        for (int i = 0; i < kRounds; ++i)
            pair.other(*driver);
        BlockingScope blocked(platform.clock);
        thread->Join();
    }
}

}  // namespace
}  // namespace s120
