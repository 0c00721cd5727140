// Random calls in random order on one driver instance, with device faults and time passing in
// between: every call keeps to its documented results, the status is always one the driver
// documents, and once the caller has stopped the scan and terminated the driver no thread,
// scan flag or lock is left behind.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "fuzz_input.h"
#include "model/driver_status.h"
#include "support/test_platform.h"

namespace {

// Aborts instead of using assert, so a broken check stops the run even in a build with NDEBUG set.
void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Looked up after every step of the loop, so a status outside this set ends the run at the call
// that left it.
const std::set<int32_t> kStatuses = {0,   7,   8,   129, 151, 152, 154, 157,
                                     158, 162, 173, 174, 177, 250, 2007};

constexpr int kMostCalls = 48;
// Used as a modulus, so the largest count passed is one less, 2097151.
constexpr uint32_t kLargestRead = 1u << 21;  // a little over two blocks

// Turns input bytes into a request. About one time in four the raw bytes stand as they are;
// otherwise the fields are pulled into range. Once the input has run out the choosing byte reads
// as 0, which keeps the raw request.
ScanRequest Request(s120::fuzz::FuzzInput& in) {
    ScanRequest r{};
    const std::vector<uint8_t> bytes = in.Bytes(sizeof r);
    std::memcpy(&r, bytes.data(), sizeof r);
    // Mostly a request the driver takes, so the scan path is reached.
    if ((in.Byte() & 3) != 0) {
        static constexpr uint16_t kDpi[] = {75, 100, 150, 200, 300, 600, 1200};
        const uint16_t dpi = kDpi[in.Byte() % std::size(kDpi)];
        r.wXRes = r.wYRes = dpi;
        r.byReserved = 0;
        r.byMode = static_cast<uint8_t>(in.Byte() % 5);
        // The bit depth follows the mode: 24 for mode 4, 1 for mode 0, and 8 or 16 for the rest.
        // Only the last case takes another byte from the input.
        r.byBits = r.byMode == 4 ? 24 : (r.byMode == 0 ? 1 : ((in.Byte() & 1) ? 16 : 8));
        r.wLeft = static_cast<uint16_t>(r.wLeft % 2000);
        r.wTop = static_cast<uint16_t>(r.wTop % 3000);
        r.wWidth = static_cast<uint16_t>(8 + r.wWidth % 300);
        r.wLength = static_cast<uint16_t>(4 + r.wLength % 120);
        // Pixels and lines are derived from the window, in units of 1/300 inch, so that they agree
        // with the resolution. A width of 100 at 75 dpi gives 25 pixels. The smallest window, 8 by
        // 4, still gives 2 pixels and 1 line, and the largest width, 307 at 1200 dpi, gives 1228.
        r.wPixels = static_cast<uint16_t>(r.wWidth * dpi / 300);
        r.wLines = static_cast<uint16_t>(r.wLength * dpi / 300);
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    s120::fuzz::FuzzInput in(data, size);
    s120::test::TestPlatform platform;
    // Declared after the platform, so on any return the driver is destroyed before the platform it
    // was made from.
    std::unique_ptr<s120::Driver> driver = platform.MakeDriver();
    s120::Driver& d = *driver;
    int powerOns = 0;

    // The input is tested only between calls. A call begun on the last byte still runs, with zeros
    // for its arguments.
    for (int call = 0; call < kMostCalls && !in.empty(); ++call) {
        const uint8_t op = in.Byte() % 30;
        // Steps that call no driver function leave this at 1 and so pass the result check below. A
        // call that may also answer 0 leaves alwaysOne false.
        int32_t result = 1;
        bool alwaysOne = false;
        switch (op) {
            case 0:
                result = d.InitializeDriver();
                break;
            case 1:
                result = d.TerminateDriver();
                alwaysOne = true;
                break;
            case 2:
                // InitializeScanner runs at most twice per input; later draws of this step do
                // nothing.
                if (powerOns++ < 2)
                    result = d.InitializeScanner();
                break;
            case 3: {
                // A heap object of exactly the size the driver is to fill, so a memory checker can
                // catch a write past its end.
                auto info = std::make_unique<AbilityInfo>();
                result = d.GetScannerAbility(info.get());
                alwaysOne = true;
                break;
            }
            case 4: {
                auto info = std::make_unique<AbilityInfoEx>();
                result = d.GetScannerAbilityEx(info.get());
                alwaysOne = true;
                break;
            }
            case 5:
                result = d.ResetScanner(in.Long());
                alwaysOne = true;
                break;
            case 6: {
                auto request = std::make_unique<ScanRequest>(Request(in));
                result = d.SetScanParameter(request.get());
                break;
            }
            case 7:
                result = d.StartScan();
                break;
            case 8: {
                const uint32_t count = in.Long() % kLargestRead;
                // A count of 0 still gets one byte, so the driver is handed a real buffer with
                // nothing to be written in it.
                auto buffer = std::make_unique<uint8_t[]>(std::max<uint32_t>(count, 1));
                result = d.ReadScan(in.Long(), buffer.get(), count);
                break;
            }
            case 9:
                result = d.StopScan();
                break;
            case 10: {
                const uint32_t count = in.Word() % 1024;
                const uint32_t channel = in.Byte();
                std::vector<uint8_t> table = in.Bytes(count);
                // The table is copied into an allocation of its own because an empty vector may
                // give a null pointer, and this step is about the count, not a missing table.
                // Counts run from 0 to 1023, so both wrong lengths and 256 can come up.
                auto exact = std::make_unique<uint8_t[]>(std::max<uint32_t>(count, 1));
                std::copy(table.begin(), table.end(), exact.get());
                result = d.SetGammaTable(exact.get(), channel, count);
                break;
            }
            case 11: {
                uint8_t a, b, c, status;
                result = d.GetScannerStatus(&a, &b, &c, &status);
                alwaysOne = true;
                break;
            }
            case 12:
                result = d.LampOn();
                break;
            case 13:
                result = d.LampOff();
                break;
            case 14:
                result = d.SetPowerSaveTime(in.Long());
                break;
            case 15:
                result = d.ResetPushButton();
                alwaysOne = true;
                break;
            case 16:
                result = d.CheckPushButton(in.Long());
                alwaysOne = true;
                break;
            case 17: {
                auto info = std::make_unique<ButtonInfo>();
                result = d.InitialButton(info.get());
                alwaysOne = true;
                break;
            }
            case 18: {
                auto report = std::make_unique<ButtonReport>();
                result = d.ReadPushButton(report.get());
                alwaysOne = true;
                Require(report->pressFlag == 0 || report->pressFlag == 0x81);
                Require(report->buttonCode <= 3);
                break;
            }
            case 19:
                result = d.ShadingCalibration(in.Long());
                break;
            case 20: {
                auto settings = std::make_unique<RawScanSettings>();
                const std::vector<uint8_t> bytes = in.Bytes(sizeof *settings);
                // Bytes returns the full length asked for, zero-filled past the end of the input,
                // so this copy stays inside the vector.
                std::memcpy(settings.get(), bytes.data(), sizeof *settings);
                result = d.SendRawDataControl(settings.get());
                alwaysOne = true;
                break;
            }
            case 21: {
                auto info = std::make_unique<FlashRamInfo>();
                result = d.ReadFlashRAMInfo(info.get());
                alwaysOne = true;
                break;
            }
            case 22: {
                const uint32_t count = in.Long() % kLargestRead;
                auto buffer = std::make_unique<uint8_t[]>(std::max<uint32_t>(count, 1));
                result = d.ReadFlashRAMData(buffer.get(), count, in.Long());
                alwaysOne = true;
                break;
            }
            case 23: {
                uint8_t light = 0;
                result = d.GetLightStatus(&light);
                alwaysOne = true;
                break;
            }
            case 24: {
                // Starts at a value that the check refuses: the driver must write 0 or 1 here even
                // when the call itself returns 0.
                uint32_t answer = 0xEEEEEEEE;
                result = d.SetModelNumber(in.Long(), &answer);
                Require(answer == 0 || answer == 1);
                break;
            }
            case 25: {
                auto record = std::make_unique<uint8_t[]>(4);
                const std::vector<uint8_t> bytes = in.Bytes(4);
                std::memcpy(record.get(), bytes.data(), 4);
                uint32_t answer = 0;
                const uint32_t value = in.Long();
                result = d.SetMemberOfStructure(0, 0, record.get(), value, &answer);
                Require(answer == value);
                alwaysOne = true;
                break;
            }
            case 26: {
                // The scanner goes wrong at one of its next transfers.
                static constexpr s120::sim::FaultAction kActions[] = {
                    s120::sim::FaultAction::Fail, s120::sim::FaultAction::Stall,
                    s120::sim::FaultAction::Short, s120::sim::FaultAction::Unplug};
                // Read in its own statement to fix its place in the input. The values inside the
                // braces below are then taken left to right, the word before the byte. The word
                // gives a number from 1 to 2000.
                const uint8_t how = in.Byte();
                platform.scanner->AddFault({std::nullopt, std::nullopt, 1u + in.Word() % 2000u,
                                            kActions[how % 4], static_cast<uint32_t>(in.Byte())});
                break;
            }
            case 27:
                // Faults and stalls go, but a scanner found unplugged is replaced only after the
                // loop.
                platform.scanner->ClearFaults();
                platform.scanner->ClearStalls();
                break;
            case 28:
                // Moves the test clock on by up to 19999 of its units between two calls.
                platform.clock.Sleep(in.Word() % 20000);
                break;
            default:
                platform.scanner->SetButtonsPressed(in.Byte() & 7);
                break;
        }
        // Checked after steps that only disturb the device too, so a status that changes without a
        // call is also seen.
        Require(result == 0 || result == 1);
        if (alwaysOne)
            Require(result == 1);
        Require(kStatuses.count(d.driverStatus()) == 1);
    }

    // The caller ends: stop the scan on a device that answers again, terminate the driver.
    platform.scanner->ClearFaults();
    platform.scanner->ClearStalls();
    // A new scanner must go into both platform.scanner and the USB slot, so that the test and the
    // driver's bus refer to the same device.
    if (!platform.scanner->plugged()) {
        platform.scanner = std::make_shared<s120::sim::VirtualScanner>(platform.clock);
        platform.usb.Place(0, platform.scanner);
    }
    // The first result is left open, since the scan may have been hit by an earlier fault. If the
    // scan flag is still set, the second stop has a working device and must succeed.
    d.StopScan();
    if (platform.shared().scanInProgress.load() != 0)
        Require(d.StopScan() == 1);
    Require(d.TerminateDriver() == 1);
    Require(platform.shared().scanInProgress.load() == 0);
    // Comes after TerminateDriver, which must have brought the clock's participants down to one.
    Require(platform.clock.ParticipantCount() == 1);
    // A second attachment under the driver's lock name tests the lock from outside. With a wait of
    // 0, a lock still held cannot be acquired and the check aborts.
    std::unique_ptr<s120::SharedSection> other =
        platform.sharedSections().Attach(platform.platform().lockName);
    Require(other->Lock().Acquire(0) == s120::LockWait::Acquired);
    other->Lock().Release();
    // Destroyed before the count, so that buffers released only by the driver's destructor are not
    // taken for leaks.
    driver.reset();
    Require(platform.memory.liveBuffers() == 0);
    return 0;
}
