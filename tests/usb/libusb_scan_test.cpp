// Whole scans through the unmodified libusb on an emulated usbfs node: power-on, a colour and
// a grey scan read in pieces, and their stops; the driver and the scanner on one virtual clock.
//
// The scanner here is the stand-in engine that has its data ready at once: libusb waits for a
// transfer in real time, so a device model that delivers lines as virtual time passes would
// have the virtual clock run ahead of (or stop for) the transfer. The image itself is judged on
// the device model in process (tests/scan_path).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "scan_path/scan_engine.h"
#include "sim/virtual_threads.h"
#include "support/failing_memory.h"
#include "support/memory_settings_store.h"
#include "support/virtual_shared_section.h"
#include "tests/usb/libusb_test_fixture.h"

namespace s120::test {
namespace {

class LibusbScan : public LibusbTest {
  protected:
    std::unique_ptr<Driver> MakeDriver() {
        platform =
            std::make_unique<Platform>(clock, threads, sections, settings, memory, Bus(),
                                       "/usr/bin/s120-tests", "Test\\libusb-scan", kDefaultUsbIds);
        return std::make_unique<Driver>(*platform);
    }

    sim::VirtualThreads threads{clock};
    VirtualSharedSectionService sections{clock};
    MemorySettingsStore settings;
    FailingMemory memory;
    std::unique_ptr<Platform> platform;
};

ScanRequest Request(uint8_t mode, uint16_t dpi) {
    ScanRequest r{};
    r.wLeft = 150;
    r.wTop = 150;
    r.wWidth = 600;
    r.wLength = 300;
    r.wPixels = static_cast<uint16_t>(600u * dpi / 300u);
    r.wLines = static_cast<uint16_t>(300u * dpi / 300u);
    r.byMode = mode;
    r.byBits = 8;
    r.byChannel = 2;
    r.wXRes = dpi;
    r.wYRes = dpi;
    return r;
}

TEST_F(LibusbScan, AColourAndAGreyScanReachTheCallerWhole) {
    EmulatedDevice& device = Plug();
    device.scanner->SetEngine(MakeScanEngine(clock));
    std::unique_ptr<Driver> driver = MakeDriver();
    ASSERT_EQ(driver->InitializeDriver(), 1);
    ASSERT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
    for (const ScanRequest& base : {Request(3, 300), Request(2, 150)}) {
        ScanRequest r = base;
        SCOPED_TRACE(r.byMode == 3 ? "colour" : "grey");
        ASSERT_EQ(driver->SetScanParameter(&r), 1);
        ASSERT_EQ(driver->StartScan(), 1) << driver->driverStatus();
        const uint32_t lineBytes = r.wPixels * (r.byMode == 3 ? 3u : 1u);
        std::vector<uint8_t> image(size_t{lineBytes} * r.wLines);
        size_t got = 0;
        while (got < image.size()) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(100000, image.size() - got));
            ASSERT_EQ(driver->ReadScan(0, image.data() + got, n), 1) << got;
            got += n;
        }
        ASSERT_EQ(driver->StopScan(), 1) << driver->driverStatus();
        EXPECT_TRUE(device.scanner->ProtocolErrors().empty());
    }
}

}  // namespace
}  // namespace s120::test
