/*
 * Assembles a Platform for driver tests from virtual parts, with shared sections and a scanner
 * that the options may supply or leave out.
 */
#include "support/test_platform.h"

#include <gtest/gtest.h>
#include <atomic>

namespace s120::test {

namespace {

std::string PrivateLockName() {
    // Each platform without a given lock name gets its own, so drivers of separate tests do not
    // share one.
    static std::atomic<uint32_t> counter{0};
    return "Test\\lock-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

TestPlatform::TestPlatform(TestPlatformOptions options) {
    if (options.sharedSections) {
        sharedSections_ = options.sharedSections;
    } else {
        // Owned here only when the caller passes none; a passed service must outlive this
        // platform.
        ownSharedSections_ = std::make_unique<VirtualSharedSectionService>(clock);
        sharedSections_ = ownSharedSections_.get();
    }
    if (options.scannerPresent) {
        scanner = std::make_shared<sim::VirtualScanner>(clock, options.scanner);
        usb.Place(0, scanner);
    }
    // Braces: clang before 16 cannot build an aggregate from parentheses (the fuzz build).
    platform_ = std::make_unique<Platform>(
        Platform{clock, threads, *sharedSections_, settings, memory, usb, options.hostExecutable,
                 options.lockName.empty() ? PrivateLockName() : options.lockName, kDefaultUsbIds});
}

TestPlatform::~TestPlatform() = default;

std::unique_ptr<Driver> TestPlatform::MakeInitializedDriver() {
    std::unique_ptr<Driver> driver = MakeDriver();
    // A failed start is recorded, yet the driver is still returned.
    EXPECT_EQ(driver->InitializeDriver(), 1);
    return driver;
}

}  // namespace s120::test
