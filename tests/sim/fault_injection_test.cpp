/*
 * Plants fault rules in a simulated scanner, then sends raw host transfers and checks which one is
 * hit, what status the host gets and what state the device keeps. A rule selects by transfer kind,
 * by request value, by both or by neither, and its number counts the matching transfers from the
 * moment it is added. Faults left in a scanner carry over to the next steps of the same test, so
 * the order of adding, sending and clearing matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/sim_usb_bus.h"
#include "sim/virtual_clock.h"
#include "sim/virtual_scanner.h"
#include "tests/sim/host_requests.h"

namespace s120::sim {
namespace {

using Status = UsbResult::Status;
using testing::Host;

class FaultTest : public ::testing::Test {
  protected:
    // Members are initialised in this order: the scanner is built on the clock and the host on the
    // scanner, so the clock has to stay first.
    VirtualClock clock_;
    VirtualScanner scanner_{clock_};
    Host host_{scanner_};

    // Statuses of: register list, register read, bus speed, register list.
    std::vector<Status> RunFour() {
        std::vector<Status> out;
        out.push_back(host_.Out(0xB0, {0x60, 0x01}).status);
        uint8_t value;
        out.push_back(scanner_.Control(testing::VendorSetup(true, 0x07, 1), &value).status);
        out.push_back(scanner_.Control(testing::VendorSetup(true, 0xD0, 1), &value).status);
        out.push_back(host_.Out(0xB0, {0x61, 0x01}).status);
        return out;
    }
};

TEST_F(FaultTest, FailsTheChosenTransfer) {
    struct Case {
        const char* what;
        FaultRule rule;
        std::vector<Status> expected;
    };
    const Status ok = Status::Ok;
    const Status failed = Status::Failed;
    // The transfers run control out, control in, control in, control out. The second control out
    // is therefore the fourth transfer, and the bus-speed read is the third overall but the first
    // with value 0xD0. The ok after each failure also shows that a rule fires once.
    const Case cases[] = {
        {"third overall", {std::nullopt, std::nullopt, 3}, {ok, ok, failed, ok}},
        {"second control out", {TransferKind::ControlOut, std::nullopt, 2}, {ok, ok, ok, failed}},
        {"first control in", {TransferKind::ControlIn, std::nullopt, 1}, {ok, failed, ok, ok}},
        {"first bus-speed read",
         {TransferKind::ControlIn, uint16_t{0xD0}, 1},
         {ok, ok, failed, ok}},
        {"first register list", {std::nullopt, uint16_t{0xB0}, 1}, {failed, ok, ok, ok}},
        {"a bulk kind never seen", {TransferKind::BulkIn, std::nullopt, 1}, {ok, ok, ok, ok}},
    };
    for (const Case& c : cases) {
        // The bulk-in rule never fires, and a rule left over could hit a later case.
        scanner_.ClearFaults();
        scanner_.AddFault(c.rule);
        EXPECT_EQ(RunFour(), c.expected) << c.what;
    }
}

TEST_F(FaultTest, AFailedTransferIsNotActedOn) {
    scanner_.AddFault({TransferKind::BulkOut, std::nullopt, 1});
    host_.SetAddress(0, 0);
    ASSERT_TRUE(host_.Count(0x02, 2).ok());
    const uint8_t data[2] = {7, 7};
    EXPECT_EQ(scanner_.BulkOut(data, 2).status, Status::Failed);
    EXPECT_EQ(scanner_.PeekMemory(0, 0, 2), (std::vector<uint8_t>{0, 0}));
    // The failed attempt used up none of the two announced bytes, so the same data go through
    // without a new count.
    EXPECT_TRUE(scanner_.BulkOut(data, 2).ok()) << "the announcement is still open";

    scanner_.AddFault({std::nullopt, uint16_t{0xB0}, 1});
    EXPECT_FALSE(host_.WriteRegisters({{0x62, 9}}));
    EXPECT_EQ(scanner_.Register(0x62), 0);
}

TEST_F(FaultTest, ShortTransfersDeliverFewerBytes) {
    host_.WriteMemory(0, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    scanner_.AddFault({TransferKind::BulkIn, std::nullopt, 1, FaultAction::Short, 3});
    host_.SetAddress(0, 0);
    ASSERT_TRUE(host_.WriteRegisters({{0x79, 0x50}}));
    ASSERT_TRUE(host_.Count(0x03, 8).ok());
    std::vector<uint8_t> data(8, 0);
    UsbResult result = scanner_.BulkIn(data.data(), 8);
    EXPECT_TRUE(result.ok());
    // A short transfer still reports success; only the transferred count, 3 of 8, tells the host
    // that 5 bytes remain.
    EXPECT_EQ(result.transferred, 3u);
    // The rest of the announcement follows on from where the short piece stopped.
    result = scanner_.BulkIn(data.data() + 3, 5);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.transferred, 5u);
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    scanner_.AddFault({TransferKind::ControlIn, uint16_t{0x07}, 1, FaultAction::Short, 0});
    uint8_t value = 0xEE;
    result = scanner_.Control(testing::VendorSetup(true, 0x07, 1), &value);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.transferred, 0u);
    // The line begins with the transfer's number, which depends on the traffic before it, so the
    // comparison starts after the first space.
    const std::string line = FormatTransferLine(scanner_.Records().back());
    EXPECT_EQ(line.substr(line.find(' ') + 1), "CI c0 0c 0007 0000 1") << "nothing delivered";
}

TEST_F(FaultTest, StallPersistsUntilCleared) {
    // The first read passes and the second stalls; the third fails too, although its number is
    // past the rule's.
    scanner_.AddFault({TransferKind::ControlIn, uint16_t{0x07}, 2, FaultAction::Stall});
    uint8_t value;
    EXPECT_TRUE(host_.ReadRegister(0x1C, value));
    EXPECT_FALSE(host_.ReadRegister(0x1C, value));
    EXPECT_FALSE(host_.ReadRegister(0x1C, value));
    EXPECT_TRUE(host_.In(0xD0, value)) << "other requests go through";
    scanner_.ClearStalls();
    EXPECT_TRUE(host_.ReadRegister(0x1C, value));
}

TEST_F(FaultTest, UnplugEndsEverything) {
    SimUsbBus bus;
    auto scanner = std::make_shared<VirtualScanner>(clock_);
    bus.Place(3, scanner);
    auto device = bus.Open(3);
    ASSERT_NE(device, nullptr);
    scanner->AddFault({TransferKind::ControlIn, std::nullopt, 2, FaultAction::Unplug});
    uint8_t value;
    EXPECT_TRUE(device->Control(testing::VendorSetup(true, 0xD0, 1), &value).ok());
    EXPECT_EQ(device->Control(testing::VendorSetup(true, 0xD0, 1), &value).status,
              Status::DeviceGone);
    EXPECT_EQ(device->BulkIn(&value, 1).status, Status::DeviceGone);
    uint8_t pair[2] = {0x60, 0x01};
    EXPECT_EQ(device->Control(testing::VendorSetup(false, 0xB0, 2), pair).status,
              Status::DeviceGone);
    DeviceDescriptor descriptor;
    EXPECT_FALSE(device->ReadDeviceDescriptor(descriptor));
    OpenError error = OpenError::None;
    EXPECT_EQ(bus.Open(3, &error), nullptr);
    EXPECT_EQ(error, OpenError::NoDevice);
    // The two control-ins, the bulk-in and the control-out are recorded, failed or not; the
    // descriptor read and the refused open add nothing.
    const auto records = scanner->Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(FormatTransferLine(records[3]), "4 CO 40 04 00b0 0000 2 6001 FAIL");
}

}  // namespace
}  // namespace s120::sim
