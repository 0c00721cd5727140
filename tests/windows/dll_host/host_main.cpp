// The Windows test host: a console program that uses s120.dll the way a scanning
// application does. Run without --role it runs the tests; with --role=<name> --tag=<tag> it
// is a copy started by a test to act as another process. --dll=<path> names the DLL
// (default: s120.dll beside the program). The tests put the driver on the virtual scanner.
#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "driver_library.h"
#include "host_process.h"

namespace {

std::string OptionValue(int argc, char** argv, const char* option) {
    const size_t length = std::strlen(option);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], option, length) == 0)
            return argv[i] + length;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace s120::host;
    Settings().dllPath = OptionValue(argc, argv, "--dll=");
    if (Settings().dllPath.empty())
        Settings().dllPath = ProgramDirectory() + "s120.dll";
    SetEnvironmentVariableA("S120_DEVICE", "sim");

    const std::string role = OptionValue(argc, argv, "--role=");
    if (!role.empty())
        return RunRole(role, OptionValue(argc, argv, "--tag="));

    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
