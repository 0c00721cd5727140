// The raw service scan with any 32-byte settings record: SendRawDataControl, the size it
// reports, and the raw data read back, on a virtual scanner. Whatever the
// resolution, the calls keep their results and the driver stays usable.
#include <cstdlib>
#include <memory>

#include "fuzz_input.h"
#include "support/test_platform.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

constexpr uint32_t kLargestRead = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    s120::fuzz::FuzzInput in(data, size);
    s120::test::TestPlatform platform;
    std::unique_ptr<s120::Driver> driver = platform.MakeDriver();
    Require(driver->InitializeDriver() == 1);
    for (int round = 0; round < 3 && !in.empty(); ++round) {
        auto settings = std::make_unique<RawScanSettings>();
        const std::vector<uint8_t> bytes = in.Bytes(sizeof(RawScanSettings));
        std::memcpy(settings.get(), bytes.data(), sizeof(RawScanSettings));
        const uint16_t w = settings->resolution;
        Require(driver->SendRawDataControl(settings.get()) == 1);
        FlashRamInfo info{};
        Require(driver->ReadFlashRAMInfo(&info) == 1);
        Require(info.field0 == 1 && info.field1 == 4);
        Require(info.rawBytes == (uint32_t{w} * 1353 / 300) * 3);
        // The caller's buffer is exactly as long as the count it passes.
        const uint32_t count = std::min(in.Long() % (info.rawBytes + 64 + 1), kLargestRead);
        auto buffer = std::make_unique<uint8_t[]>(count == 0 ? 1 : count);
        Require(driver->ReadFlashRAMData(buffer.get(), count, in.Long()) == 1);
    }
    uint8_t a, b, c, status;
    Require(driver->GetScannerStatus(&a, &b, &c, &status) == 1);
    return 0;
}
