/*
 * Checks how the transport finds its scanner and how it carries out single control and bulk
 * transfers. The search tests put virtual devices on numbered paths of an otherwise empty bus and
 * look at which paths were opened and which device was taken. The transfer tests start from a
 * transport that has already found its scanner, since without one a control transfer only reports
 * that it is missing. They add a fault, run a transfer, and compare the returned status and the
 * recorded piece lengths.
 */
#include "transport/usb_transport.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_platform.h"
#include "transport/transport_test_support.h"

namespace s120 {
namespace {

using sim::FaultAction;
using sim::FaultRule;
using sim::TransferKind;
using sim::VirtualScanner;
using sim::VirtualScannerOptions;
using test::TestPlatform;
using test::TestPlatformOptions;
using test::WireLines;

// The offset is added to the base product id, so -1 gives an id just below the accepted range. The
// device shares the platform's clock.
std::shared_ptr<VirtualScanner> ScannerWithProduct(TestPlatform& platform, int offset,
                                                   uint16_t vendor = kDefaultUsbIds.vendorId) {
    VirtualScannerOptions options;
    options.vendorId = vendor;
    options.productId = static_cast<uint16_t>(kDefaultUsbIds.baseProductId + offset);
    return std::make_shared<VirtualScanner>(platform.clock, options);
}

TestPlatform EmptyBus() {
    TestPlatformOptions options;
    options.scannerPresent = false;
    // Returned as a temporary, so the platform is built directly in the caller's variable without
    // a copy or move.
    return TestPlatform(options);
}

TEST(ModelIndex, ProductOffsetsMapToModels) {
    // Offsets and models agree only up to 6. Offsets 7 to 9 are unused, and 10 and 11 continue
    // with models 7 and 8.
    const std::pair<int, int> accepted[] = {{0, 0}, {1, 1}, {2, 2},  {3, 3}, {4, 4},
                                            {5, 5}, {6, 6}, {10, 7}, {11, 8}};
    for (auto [offset, model] : accepted) {
        EXPECT_EQ(ModelIndexForProductOffset(offset), model) << offset;
    }
    for (int offset : {-1, 7, 8, 9, 12, 255, -0x7000}) {
        // This asks whether there is a model at all; offset 0 is valid although its model index is
        // 0.
        EXPECT_FALSE(ModelIndexForProductOffset(offset)) << offset;
    }
}

TEST(FindScanner, WithNothingPresentTriesAll127Paths) {
    TestPlatform platform = EmptyBus();
    UsbTransport transport(platform.usb, kDefaultUsbIds);
    EXPECT_FALSE(transport.FindScanner());
    std::vector<uint32_t> attempts = platform.usb.OpenAttempts();
    ASSERT_EQ(attempts.size(), 127u);
    EXPECT_EQ(attempts.front(), 0u);
    EXPECT_EQ(attempts.back(), 126u);
    // A bulk transfer of length zero succeeds even without a device, because there is nothing to
    // send. The control transfer below does need one.
    EXPECT_EQ(transport.USBBulkIn(nullptr, 0), kTransportOk);
    uint8_t byte = 1;
    EXPECT_EQ(transport.USBControlOut(0x90, 0, 1, &byte), TERR_SCANNER_NOT_FOUND);
}

TEST(FindScanner, SkipsForeignAndUnknownDevicesAndTakesTheLowestMatch) {
    TestPlatform platform = EmptyBus();
    platform.usb.Place(2, ScannerWithProduct(platform, 8));          // not a model
    platform.usb.Place(3, ScannerWithProduct(platform, 0, 0x1234));  // other vendor
    platform.usb.Place(5, ScannerWithProduct(platform, -1));         // below the base
    VirtualScannerOptions unreadable;
    // A device that opens but whose descriptor cannot be read must not end the search; the match
    // is on a later path.
    unreadable.descriptorReadable = false;
    platform.usb.Place(6, std::make_shared<VirtualScanner>(platform.clock, unreadable));
    platform.usb.Place(9, ScannerWithProduct(platform, 10));  // QL-80
    platform.usb.Place(12, ScannerWithProduct(platform, 4));
    UsbTransport transport(platform.usb, kDefaultUsbIds);
    ASSERT_TRUE(transport.FindScanner());
    EXPECT_EQ(transport.DevicePath(), "\\\\.\\usbscan9");
    // Product offset 10 on path 9 gives model 7. The scanner on path 12 would match too but is
    // never opened.
    EXPECT_EQ(transport.ModelIndex(), 7);
    // The first match ends the search.
    EXPECT_EQ(platform.usb.OpenAttempts().back(), 9u);
}

TEST(FindScanner, AScannerThatCannotBeOpenedIsReportedAsSuch) {
    TestPlatform platform = EmptyBus();
    platform.usb.Place(4, ScannerWithProduct(platform, 0));
    platform.usb.SetOpenError(4, OpenError::AccessDenied);
    UsbTransport transport(platform.usb, kDefaultUsbIds);
    EXPECT_FALSE(transport.FindScanner());
    // The reason is kept after the search has failed, so a caller can tell a blocked scanner from
    // an empty bus.
    EXPECT_EQ(transport.LastDiscoveryError(), OpenError::AccessDenied);
}

class TransportOnScanner : public ::testing::Test {
  protected:
    // A fatal assertion in SetUp keeps the test body from running, so the tests below can rely on
    // a connected transport.
    void SetUp() override { ASSERT_TRUE(transport.FindScanner()); }
    VirtualScanner& scanner() { return *platform.scanner; }

    TestPlatform platform;
    // Must stay below platform, since its initializer uses platform.usb and members are built in
    // declaration order.
    UsbTransport transport{platform.usb, kDefaultUsbIds};
};

TEST_F(TransportOnScanner, ShortControlPayloadsAreWidenedToFourBytes) {
    const uint8_t one[] = {0x8B};
    const uint8_t two[] = {0x12, 0x34};
    const uint8_t four[] = {0x02, 0x00, 0x10, 0x00};
    EXPECT_EQ(transport.USBControlOut(0x90, 0, 1, one), kTransportOk);
    EXPECT_EQ(transport.USBControlOut(0xB0, 0, 2, two), kTransportOk);
    EXPECT_EQ(transport.USBControlOut(0x03, 0, 4, four), kTransportOk);
    uint8_t in = 0;
    EXPECT_EQ(transport.USBControlIn(0xD0, 0, 1, &in), kTransportOk);
    // One byte is repeated four times and two bytes twice, while four go out unchanged. Reads are
    // not widened: the length on the wire stays 1.
    EXPECT_EQ(WireLines(scanner()), (std::vector<std::string>{
                                        "CO 40 04 0090 0000 4 8b8b8b8b",
                                        "CO 40 04 00b0 0000 4 12341234",
                                        "CO 40 04 0003 0000 4 02001000",
                                        "CI c0 0c 00d0 0000 1 01",
                                    }));
}

TEST_F(TransportOnScanner, ShortControlReadFails) {
    // The rule delivers 0 of the 1 byte asked for, which counts as a failure. It applies once, so
    // the second read succeeds.
    scanner().AddFault({TransferKind::ControlIn, std::nullopt, 1, FaultAction::Short, 0});
    uint8_t byte = 0;
    EXPECT_EQ(transport.USBControlIn(0x07, 0, 1, &byte), kTransportFailed);
    EXPECT_EQ(transport.USBControlIn(0x07, 0, 1, &byte), kTransportOk);
}

TEST_F(TransportOnScanner, BulkInComesInPiecesAndAShortPieceStillReadsTheRest) {
    // Let the scanner serve 0x20000 bytes of image memory.
    const uint8_t announce[] = {0x00, 0x00, 0x02, 0x00};
    ASSERT_EQ(transport.USBControlOut(0x03, 0, 4, announce), kTransportOk);
    std::vector<uint8_t> buffer(0x20000);
    EXPECT_EQ(transport.USBBulkIn(buffer.data(), 0x20000), kTransportOk);
    std::vector<uint32_t> pieces;
    for (const auto& record : scanner().Records()) {
        if (record.kind == TransferKind::BulkIn)
            pieces.push_back(record.length);
    }
    // Two full pieces of 0xFC00 make 0x1F800, which leaves 0x800 of the 0x20000.
    EXPECT_EQ(pieces, (std::vector<uint32_t>{0xFC00, 0xFC00, 0x800}));

    scanner().ClearRecords();
    ASSERT_EQ(transport.USBControlOut(0x03, 0, 4, announce), kTransportOk);
    // Only 0x100 of the first 0xFC00 bytes arrive, so 0x1FF00 remain: two full pieces and 0x700.
    // The records show the length asked for, not the length delivered, and the result stays a
    // failure although the rest was read.
    scanner().AddFault({TransferKind::BulkIn, std::nullopt, 1, FaultAction::Short, 0x100});
    EXPECT_EQ(transport.USBBulkIn(buffer.data(), 0x20000), kTransportFailed);
    pieces.clear();
    for (const auto& record : scanner().Records()) {
        if (record.kind == TransferKind::BulkIn)
            pieces.push_back(record.length);
    }
    // The rest follows on from what was delivered.
    EXPECT_EQ(pieces, (std::vector<uint32_t>{0xFC00, 0xFC00, 0xFC00, 0x700}));

    // A read that delivers nothing ends the transfer instead of asking again forever.
    scanner().ClearRecords();
    ASSERT_EQ(transport.USBControlOut(0x03, 0, 4, announce), kTransportOk);
    scanner().AddFault({TransferKind::BulkIn, std::nullopt, 1, FaultAction::Short, 0});
    EXPECT_EQ(transport.USBBulkIn(buffer.data(), 0x20000), kTransportFailed);
    pieces.clear();
    for (const auto& record : scanner().Records()) {
        if (record.kind == TransferKind::BulkIn)
            pieces.push_back(record.length);
    }
    EXPECT_EQ(pieces, (std::vector<uint32_t>{0xFC00}));
}

TEST_F(TransportOnScanner, BulkOutGoesOnAfterAShortPiece) {
    const uint8_t announce[] = {0x00, 0x00, 0x02, 0x00};
    ASSERT_EQ(transport.USBControlOut(0x02, 0, 4, announce), kTransportOk);
    scanner().AddFault({TransferKind::BulkOut, std::nullopt, 1, FaultAction::Short, 0x10});
    std::vector<uint8_t> data(0x20000, 0x5A);
    EXPECT_EQ(transport.USBBulkOut(data.data(), 0x20000), kTransportFailed);
    std::vector<uint32_t> pieces;
    for (const auto& record : scanner().Records()) {
        if (record.kind == TransferKind::BulkOut)
            pieces.push_back(record.length);
    }
    // Unlike a read, a write moves on by the full piece after a short one, so the lengths are the
    // same as without a fault. Only the returned status tells of the short piece.
    EXPECT_EQ(pieces, (std::vector<uint32_t>{0xFC00, 0xFC00, 0x800}));
}

TEST_F(TransportOnScanner, ZeroLengthBulkTransfersSendNothing) {
    // A null buffer is allowed here because the length is zero, and no record appears in the
    // scanner.
    EXPECT_EQ(transport.USBBulkIn(nullptr, 0), kTransportOk);
    EXPECT_EQ(transport.USBBulkOut(nullptr, 0), kTransportOk);
    EXPECT_TRUE(scanner().Records().empty());
}

TEST_F(TransportOnScanner, FailuresGive12AndAnUnpluggedScanner3) {
    // The fault hits one transfer and leaves the connection usable, as the repeated call shows.
    scanner().AddFault({TransferKind::ControlOut, std::nullopt, 1, FaultAction::Fail, 0});
    const uint8_t pair[] = {0x5F, 0x00};
    EXPECT_EQ(transport.USBControlOut(0xB0, 0, 2, pair), kTransportFailed);
    EXPECT_EQ(transport.USBControlOut(0xB0, 0, 2, pair), kTransportOk);
    // From here on each of the four transfer kinds reports the missing scanner instead of an
    // ordinary failure.
    scanner().Unplug();
    uint8_t byte = 0;
    std::vector<uint8_t> buffer(16);
    EXPECT_EQ(transport.USBControlOut(0xB0, 0, 2, pair), TERR_SCANNER_NOT_FOUND);
    EXPECT_EQ(transport.USBControlIn(0x07, 0, 1, &byte), TERR_SCANNER_NOT_FOUND);
    EXPECT_EQ(transport.USBBulkIn(buffer.data(), 16), TERR_SCANNER_NOT_FOUND);
    EXPECT_EQ(transport.USBBulkOut(buffer.data(), 16), TERR_SCANNER_NOT_FOUND);
}

}  // namespace
}  // namespace s120
