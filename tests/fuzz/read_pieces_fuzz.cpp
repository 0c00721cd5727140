// ReadScan against a running scan in pieces of any size from 0 to a little over two blocks:
// the bytes delivered must be the image a single read delivers, whatever the pieces, and the
// scan must end cleanly. Input: 3 bytes per piece size; the pieces repeat until the image has
// been read.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "faults/sequences.h"
#include "fuzz_input.h"
#include "scan_path/scan_engine.h"
#include "support/test_platform.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Grey, 300 dpi, two inches by one: several blocks of 192 lines.
ScanRequest Request() {
    return s120::faults::MakeRequest(2, 8, 300, 300, 300, 600, 300);
}

struct Scan {
    s120::test::TestPlatform platform;
    std::unique_ptr<s120::Driver> driver;
    Scan() {
        platform.scanner->SetEngine(s120::test::MakeScanEngine(platform.clock));
        driver = platform.MakeDriver();
        Require(driver->InitializeDriver() == 1);
        Require(driver->InitializeScanner() == 1);
        ScanRequest r = Request();
        Require(driver->SetScanParameter(&r) == 1);
        Require(driver->StartScan() == 1);
    }
};

const std::vector<uint8_t>& Reference() {
    static const std::vector<uint8_t> image = [] {
        Scan scan;
        const ScanRequest r = Request();
        std::vector<uint8_t> bytes(s120::faults::LineBytes(r) * r.wLines);
        Require(scan.driver->ReadScan(0, bytes.data(), static_cast<uint32_t>(bytes.size())) == 1);
        Require(scan.driver->StopScan() == 1);
        return bytes;
    }();
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t>& reference = Reference();
    std::vector<uint32_t> sizes;
    s120::fuzz::FuzzInput in(data, size);
    while (!in.empty() && sizes.size() < 64) {
        const uint32_t v = in.Byte() | in.Byte() << 8 | in.Byte() << 16;
        sizes.push_back(v % (2 * 0x80000 + 4096));
    }
    if (sizes.empty() || std::all_of(sizes.begin(), sizes.end(), [](uint32_t s) { return s == 0; }))
        sizes.push_back(4096);

    Scan scan;
    s120::Driver& d = *scan.driver;
    std::vector<uint8_t> got;
    got.reserve(reference.size());
    for (size_t i = 0; got.size() < reference.size(); ++i) {
        const uint32_t want = std::min<uint32_t>(
            sizes[i % sizes.size()], static_cast<uint32_t>(reference.size() - got.size()));
        auto piece = std::make_unique<uint8_t[]>(want == 0 ? 1 : want);
        Require(d.ReadScan(0, piece.get(), want) == 1);
        got.insert(got.end(), piece.get(), piece.get() + want);
    }
    Require(got == reference);
    Require(d.StopScan() == 1);
    Require(scan.platform.shared().scanInProgress.load() == 0);
    Require(d.TerminateDriver() == 1);
    Require(scan.platform.clock.ParticipantCount() == 1);
    return 0;
}
