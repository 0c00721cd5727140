// A platform for tests: a virtual clock and threads, a virtual scanner at USB index 0, settings
// in memory, allocations that can fail, and a lock and shared data private to this platform
// (or shared with the platforms given the same lock name, as processes share them).
#pragma once

#include <memory>
#include <string>

#include "driver/driver.h"
#include "platform/platform.h"
#include "sim/sim_usb_bus.h"
#include "sim/virtual_clock.h"
#include "sim/virtual_scanner.h"
#include "sim/virtual_threads.h"
#include "support/failing_memory.h"
#include "support/memory_settings_store.h"
#include "support/virtual_shared_section.h"

namespace s120::test {

struct TestPlatformOptions {
    bool scannerPresent = true;
    sim::VirtualScannerOptions scanner{};
    std::string hostExecutable = "/usr/bin/s120-tests";
    // Empty: a name of this platform's own.
    std::string lockName;
    // Platforms that pass the same service share their lock and shared data, like processes
    // of one machine. Null: a service of this platform's own.
    VirtualSharedSectionService* sharedSections = nullptr;
};

class TestPlatform {
  public:
    explicit TestPlatform(TestPlatformOptions options = {});
    ~TestPlatform();

    Platform& platform() { return *platform_; }
    // A driver on this platform; the module-load steps have run.
    std::unique_ptr<Driver> MakeDriver() { return std::make_unique<Driver>(*platform_); }
    // A driver on which InitializeDriver has succeeded.
    std::unique_ptr<Driver> MakeInitializedDriver();

    sim::VirtualClock clock;
    sim::VirtualThreads threads{clock};
    MemorySettingsStore settings;
    FailingMemory memory;
    sim::SimUsbBus usb;
    std::shared_ptr<sim::VirtualScanner> scanner;  // at index 0 unless absent

    VirtualSharedSectionService& sharedSections() { return *sharedSections_; }
    SharedData& shared() { return sharedSections_->Data(platform_->lockName); }

  private:
    std::unique_ptr<VirtualSharedSectionService> ownSharedSections_;
    VirtualSharedSectionService* sharedSections_;
    std::unique_ptr<Platform> platform_;
};

}  // namespace s120::test
