// s120-scan: the command-line tool for scanners on the s120 controller.
//
// It drives the scanner only through the driver's exported functions, as any scanning
// application does.
#include <s120/s120.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The caller picks the stream: standard output for a requested help text, standard error after an
// unknown option.
void PrintUsage(FILE* out) {
    std::fputs(
        "usage: s120-scan [--info]\n"
        "  --info   find the scanner and report its model and abilities (default)\n"
        "\n"
        "Environment: S120_DEVICE=sim uses the virtual scanner instead of USB hardware.\n",
        out);
}

// GetScannerStatus fills four bytes and only the fourth is passed on. After a failed start,
// ReportInfo calls this before TerminateDriver, so the status is read ahead of the shutdown.
uint8_t TakeStatus() {
    uint8_t a = 0, b = 0, c = 0, status = 0;
    GetScannerStatus(&a, &b, &c, &status);
    return status;
}

// The length is capped at size, so a field that fills its array with no terminator is not read
// past its end: a full 8-byte field gives 8 characters, one with a null at index 3 gives 3.
std::string Text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

int ReportInfo() {
    if (!InitializeDriver()) {
        uint8_t status = TakeStatus();
        if (status == 129) {
            std::fprintf(stderr,
                         "s120-scan: no scanner found (status 129). Is it plugged in and "
                         "switched on, and may this user open its USB device?\n");
        } else {
            std::fprintf(stderr, "s120-scan: the driver could not start (status %u)\n", status);
        }
        TerminateDriver();
        return 1;
    }
    // Zeroed first, so a member the driver leaves alone prints as empty text or 0.
    AbilityInfo ability{};
    AbilityInfoEx abilityEx{};
    GetScannerAbility(&ability);
    GetScannerAbilityEx(&abilityEx);
    std::printf("vendor:      %s\n", Text(abilityEx.vendor, sizeof abilityEx.vendor).c_str());
    std::printf("model:       %s\n", Text(ability.modelName, sizeof ability.modelName).c_str());
    std::printf("driver:      %s\n", Text(ability.version, sizeof ability.version).c_str());
    std::printf("interface:   %s\n",
                Text(abilityEx.interfaceName, sizeof abilityEx.interfaceName).c_str());
    std::printf("optical:     %u dpi\n", ability.opticalResolution);
    std::printf("resolution:  up to %u x %u dpi\n", ability.maxXResolution, ability.maxYResolution);
    // Dividing by 300.0 keeps the fraction: a width of 2552 prints as 8.51 in.
    std::printf("bed:         %.2f x %.2f in (%u x %u in 1/300 inch)\n", ability.maxWidth / 300.0,
                ability.maxLength / 300.0, ability.maxWidth, ability.maxLength);
    std::printf("status:      %u\n", TakeStatus());
    TerminateDriver();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments are checked in order before the driver is touched: --help after --info still
    // prints the help, but an unknown option before --help ends with 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--info") != 0) {
            std::fprintf(stderr, "s120-scan: unknown option '%s'\n", argv[i]);
            PrintUsage(stderr);
            return 2;
        }
    }
    return ReportInfo();
}
