// SetMemberOfStructure with any record and value: the record is read through its first four
// bytes only (a record of exactly four bytes, so a read past them is caught), the value comes
// back in the result, and only a header with bits 8-11 clear asks for the gamma step to be
// switched off. A marlpit-hosted driver then sets up a scan with what was asked.
#include <cstdlib>
#include <memory>

#include "fuzz_input.h"
#include "support/test_platform.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    s120::fuzz::FuzzInput in(data, size);
    s120::test::TestPlatformOptions options;
    options.hostExecutable = "C:\\Tools\\MARLPIT.EXE";
    s120::test::TestPlatform platform(options);
    std::unique_ptr<s120::Driver> driver = platform.MakeDriver();
    Require(driver->InitializeDriver() == 1);

    bool asked = false;
    while (!in.empty()) {
        auto record = std::make_unique<uint8_t[]>(4);
        const std::vector<uint8_t> header = in.Bytes(4);
        std::memcpy(record.get(), header.data(), 4);
        const uint32_t value = in.Long();
        uint32_t result = ~value;
        const bool nullRecord = (in.Byte() & 0x0F) == 0;
        const bool nullResult = (in.Byte() & 0x0F) == 0;
        Require(driver->SetMemberOfStructure(in.Long(), in.Long(),
                                             nullRecord ? nullptr : record.get(), value,
                                             nullResult ? nullptr : &result) == 1);
        if (!nullResult)
            Require(result == value);
        if (!nullRecord && (header[1] & 0x0F) == 0)
            asked = true;
        Require((driver->context().gammaOffRequest != 0) == asked);
    }
    ScanRequest request{};
    request.wLeft = 300;
    request.wTop = 300;
    request.wWidth = 300;
    request.wLength = 300;
    request.wPixels = 300;
    request.wLines = 300;
    request.byMode = 2;
    request.byBits = 8;
    request.wXRes = request.wYRes = 300;
    Require(driver->SetScanParameter(&request) == 1);
    Require(driver->StopScan() == 1);
    return 0;
}
