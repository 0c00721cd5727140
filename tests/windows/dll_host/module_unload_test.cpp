// Unloading the DLL while, or just after, its own threads run: the unload must neither pull
// the code from under a running thread nor wait for a thread's end under the loader's lock.
#include <gtest/gtest.h>

#include <string>

#include "driver_library.h"
#include "host_process.h"

namespace s120::host {
namespace {

TEST(ModuleUnloadTest, AProcessThatUnloadsTheDriverEndsNormally) {
    for (const char* role : {"unload-terminated", "unload-polling"}) {
        HostProcess process(role, role);
        ASSERT_TRUE(process.started()) << role;
        EXPECT_EQ(process.Finish(), 0u) << role;
    }
}

}  // namespace
}  // namespace s120::host
