// libs120.so: what it exports, and that loading and unloading it attach and detach.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix/posix_shared_section.h"
#include "private_lock_name.h"

namespace s120::posix {
namespace {

// Checks the built library from outside: once through the symbol table that nm prints, and once by
// loading it into the test process. The export test compares that table with this set as a whole,
// so a missing name fails just as an extra one does. The load test keeps its own attachment to the
// section the library uses and reads the attach count while the library is loaded and after it is
// gone.
const std::set<std::string> kExports = {
    "InitializeDriver",
    "TerminateDriver",
    "InitializeScanner",
    "GetScannerAbility",
    "GetScannerAbilityEx",
    "ResetScanner",
    "SetScanParameter",
    "StartScan",
    "ReadScan",
    "StopScan",
    "SetGammaTable",
    "GetScannerStatus",
    "LampOn",
    "LampOff",
    "SetPowerSaveTime",
    "ResetPushButton",
    "CheckPushButton",
    "InitialButton",
    "ReadPushButton",
    "ShadingCalibration",
    "SendRawDataControl",
    "ReadFlashRAMInfo",
    "ReadFlashRAMData",
    "GetLightStatus",
    "SetModelNumber",
    "SetMemberOfStructure",
};

// Sets an environment variable for the life of the scope.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the string getenv returned.
        // A variable that was not set leaves previous_ empty, so the destructor removes it instead
        // of setting it to an empty string.
        if (const char* old = getenv(name))
            previous_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (previous_) {
            setenv(name_, previous_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Held as a pointer, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(SharedLibraryTest, ExportsTheDriverFunctionsAndNothingElse) {
    FILE* pipe = popen("nm -D --defined-only --format=posix " S120_SHARED_LIBRARY, "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string entry(line);
        // In the posix format a line starts with the name, a space and the type letter. T marks a
        // global symbol in the code section, so exported data would fail here.
        std::string name = entry.substr(0, entry.find(' '));
        std::string type = entry.substr(name.size() + 1, 1);
        EXPECT_EQ(type, "T") << name << " must be a function";
        exported.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(exported, kExports);
}

TEST(SharedLibraryTest, LoadAttachesAndUnloadDetaches) {
    test::PrivateLockName lockName;
    ScopedVariable lock("S120_LOCK_NAME", lockName.str());
    ScopedVariable device("S120_DEVICE", "sim");
    ScopedVariable settings("S120_SETTINGS", "/nonexistent/settings.reg");

    PosixSharedSectionService service;
    // Attached before the load, this watcher counts as 1 and keeps the section alive after the
    // unload. The library must therefore bring the count to 2 and leave it at 1.
    auto watcher = service.Attach(lockName.str());
    ASSERT_NE(watcher, nullptr);

    void* library = dlopen(S120_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(watcher->AttachCount(), 2);

    using NoArguments = int32_t (*)();
    using Status = int32_t (*)(uint8_t*, uint8_t*, uint8_t*, uint8_t*);
    auto initializeDriver = reinterpret_cast<NoArguments>(dlsym(library, "InitializeDriver"));
    auto getScannerStatus = reinterpret_cast<Status>(dlsym(library, "GetScannerStatus"));
    ASSERT_NE(initializeDriver, nullptr);
    ASSERT_NE(getScannerStatus, nullptr);
    EXPECT_EQ(initializeDriver(), 1) << "the virtual scanner is found";
    // All four start at 1, so the 0 expected in status must have been written by the call.
    uint8_t a = 1, b = 1, c = 1, status = 1;
    EXPECT_EQ(getScannerStatus(&a, &b, &c, &status), 1);
    EXPECT_EQ(status, 0);

    ASSERT_EQ(dlclose(library), 0);
    EXPECT_EQ(watcher->AttachCount(), 1);
}

}  // namespace
}  // namespace s120::posix
