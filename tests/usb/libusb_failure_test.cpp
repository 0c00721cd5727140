// Unplugged, stalled and silent devices through real libusb: each ends in the result the
// driver expects (3 for a device that is gone, 12 for any other failure), never in a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "sim/fault_plan.h"
#include "tests/usb/libusb_test_fixture.h"

namespace s120::test {
namespace {

using sim::FaultAction;
using sim::FaultRule;
using sim::TransferKind;

// One transfer of each kind, in a form the virtual scanner accepts: bulk transfers are
// announced first, as the controller requires.
struct Transfer {
    const char* name;
    TransferKind kind;
    std::function<TransportResult(UsbTransport&)> run;
};

TransportResult Announce(UsbTransport& usb, uint16_t request, uint32_t bytes) {
    const uint8_t count[4] = {uint8_t(bytes), uint8_t(bytes >> 8), uint8_t(bytes >> 16),
                              uint8_t(bytes >> 24)};
    return usb.USBControlOut(request, 0, 4, count);
}

const Transfer kTransfers[] = {
    {"ControlOut", TransferKind::ControlOut,
     [](UsbTransport& usb) {
         const uint8_t port = 0x64;
         return usb.USBControlOut(0x90, 0, 1, &port);
     }},
    {"ControlIn", TransferKind::ControlIn,
     [](UsbTransport& usb) {
         uint8_t value = 0;
         return usb.USBControlIn(0x07, 0, 1, &value);
     }},
    {"BulkIn", TransferKind::BulkIn,
     [](UsbTransport& usb) {
         std::vector<uint8_t> data(0x1000);
         TransportResult announced = Announce(usb, 0x03, 0x1000);
         return announced != kTransportOk ? announced : usb.USBBulkIn(data.data(), 0x1000);
     }},
    {"BulkOut", TransferKind::BulkOut,
     [](UsbTransport& usb) {
         std::vector<uint8_t> data(0x1000, 0x5A);
         TransportResult announced = Announce(usb, 0x02, 0x1000);
         return announced != kTransportOk ? announced : usb.USBBulkOut(data.data(), 0x1000);
     }},
};

class EachTransfer : public LibusbTest, public ::testing::WithParamInterface<Transfer> {};

TEST_P(EachTransfer, AfterUnplugFailsWithDeviceGone) {
    EmulatedDevice& device = Plug();
    ASSERT_TRUE(Transport().FindScanner());
    ASSERT_EQ(GetParam().run(Transport()), kTransportOk);

    testbed.Unplug(device);
    EXPECT_EQ(GetParam().run(Transport()), TERR_SCANNER_NOT_FOUND);
    EXPECT_EQ(GetParam().run(Transport()), TERR_SCANNER_NOT_FOUND);
    OpenError error = OpenError::None;
    EXPECT_EQ(Bus().Open(0, &error), nullptr);
    EXPECT_EQ(error, OpenError::NoDevice);
}

TEST_P(EachTransfer, StallFailsAndThePipeRecovers) {
    EmulatedDevice& device = Plug();
    ASSERT_TRUE(Transport().FindScanner());
    device.scanner->AddFault(FaultRule{GetParam().kind, std::nullopt, 1, FaultAction::Stall, 0});
    EXPECT_EQ(GetParam().run(Transport()), kTransportFailed);
    EXPECT_EQ(GetParam().run(Transport()), kTransportFailed);

    device.scanner->ClearStalls();
    device.scanner->ClearFaults();
    EXPECT_EQ(GetParam().run(Transport()), kTransportOk);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachTransfer, ::testing::ValuesIn(kTransfers),
                         [](const auto& info) { return info.param.name; });

class Failures : public LibusbTest {};

TEST_F(Failures, UnplugInTheMiddleOfABulkRead) {
    EmulatedDevice& device = Plug();
    ASSERT_TRUE(Transport().FindScanner());
    // The second of three 0xFC00-byte pieces finds the device gone.
    device.scanner->AddFault(
        FaultRule{TransferKind::BulkIn, std::nullopt, 2, FaultAction::Unplug, 0});
    std::vector<uint8_t> data(0x20000);
    ASSERT_EQ(Announce(Transport(), 0x03, 0x20000), kTransportOk);
    EXPECT_EQ(Transport().USBBulkIn(data.data(), 0x20000), TERR_SCANNER_NOT_FOUND);
    EXPECT_EQ(kTransfers[0].run(Transport()), TERR_SCANNER_NOT_FOUND);
}

TEST_F(Failures, UnplugWhileAReadIsPending) {
    EmulatedDevice& device = Plug();
    ASSERT_TRUE(Transport().FindScanner());
    ASSERT_EQ(Announce(Transport(), 0x03, 0xFC00), kTransportOk);
    device.emulator->SilenceNextBulkIn(0x100);

    TransportResult result = kTransportOk;
    std::thread reader([&] {
        std::vector<uint8_t> data(0xFC00);
        result = Transport().USBBulkIn(data.data(), 0xFC00);
    });
    // Wait for the state, not for a time: the URB is with the device.
    while (!device.emulator->pending())
        std::this_thread::yield();
    testbed.Unplug(device);
    reader.join();
    EXPECT_EQ(result, TERR_SCANNER_NOT_FOUND);
}

TEST_F(Failures, ShortControlReadFails) {
    EmulatedDevice& device = Plug();
    ASSERT_TRUE(Transport().FindScanner());
    device.scanner->AddFault(
        FaultRule{TransferKind::ControlIn, std::nullopt, 1, FaultAction::Short, 0});
    uint8_t value = 0;
    EXPECT_EQ(Transport().USBControlIn(0x07, 0, 1, &value), kTransportFailed);
}

// A bulk read that the device never finishes ends by the time-out, with or without part of
// its data; the handle stays usable.
struct SilentCase {
    const char* name;
    uint32_t delivered;
};

class SilentRead : public LibusbTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentRead, EndsByTheTimeout) {
    options.timeouts.bulkMs = 100;
    EmulatedDevice& device = Plug();
    ASSERT_TRUE(Transport().FindScanner());
    ASSERT_EQ(Announce(Transport(), 0x03, 0x4000), kTransportOk);
    device.emulator->SilenceNextBulkIn(GetParam().delivered);
    std::vector<uint8_t> data(0x4000);
    EXPECT_EQ(Transport().USBBulkIn(data.data(), 0x4000), kTransportFailed);
    EXPECT_EQ(device.emulator->discarded(), 1u);

    EXPECT_EQ(kTransfers[1].run(Transport()), kTransportOk);
}

INSTANTIATE_TEST_SUITE_P(Delivered, SilentRead,
                         ::testing::Values(SilentCase{"Nothing", 0}, SilentCase{"Part", 0x1000}),
                         [](const auto& info) { return info.param.name; });

// After an unplug the index never reaches the old device's handle again: a device of the
// same kind plugged in again takes the index with a fresh handle; another kind does not.
struct ReplugCase {
    const char* name;
    uint16_t vendorId;
    TransportResult afterReplug;
};

class Replug : public LibusbTest, public ::testing::WithParamInterface<ReplugCase> {};

TEST_P(Replug, NothingStale) {
    EmulatedDevice& first = Plug();
    ASSERT_TRUE(Transport().FindScanner());
    ASSERT_EQ(kTransfers[0].run(Transport()), kTransportOk);
    testbed.Unplug(first);
    EXPECT_EQ(kTransfers[0].run(Transport()), TERR_SCANNER_NOT_FOUND);

    EmulatedDevice& second = Plug(GetParam().vendorId, 0);
    EXPECT_EQ(kTransfers[0].run(Transport()), GetParam().afterReplug);
    EXPECT_EQ(second.scanner->PortBytes().size(), GetParam().afterReplug == kTransportOk ? 1u : 0u);
    EXPECT_EQ(first.scanner->PortBytes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Devices, Replug,
                         ::testing::Values(ReplugCase{"SameKind", kDefaultUsbIds.vendorId,
                                                      kTransportOk},
                                           ReplugCase{"OtherKind", 0x046D, TERR_SCANNER_NOT_FOUND}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace s120::test
