// The transport over the still-image class driver, with a recording device standing in for
// the class driver (Wine has none), and the device search on the system's own calls.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/still_image_request.h"
#include "platform/win32/still_image_usb_bus.h"
#include "transport/usb_transport.h"

namespace s120::win32 {
namespace {

// One device call as the class driver would receive it.
struct IoCall {
    DWORD code;
    std::vector<uint8_t> input;
    ControlRequestBlock block{};  // when the input is a request block
    // Size of the output buffer offered with the call; the control writes are expected to offer
    // none.
    DWORD outputBytes;
    std::vector<uint8_t> pointed;  // for a control write: the bytes the block points at
};

// Device paths that open, with the descriptor each reports; every call recorded. Failures
// are armed with the last error they leave.
class RecordingDeviceApi final : public DeviceFileApi {
  public:
    // Also decides which devices exist: a path without an entry here does not open.
    std::map<std::string, std::vector<uint8_t>> descriptors;  // path -> 8 descriptor bytes
    // Successful opens only, in order. Closing removes nothing, because a handle's number is
    // derived from its position in this list.
    std::vector<std::string> openedPaths;
    std::vector<IoCall> ioCalls;
    // Sizes as requested, noted even when the call is then made to fail.
    std::vector<DWORD> readSizes, writeSizes;
    // Opens minus closes, so zero after an operation means that each handle it opened was closed.
    int openHandles = 0;
    DWORD lastOpenAccess = 0, lastOpenShare = 0, lastOpenDisposition = 0, lastOpenFlags = 0;

    std::vector<uint8_t> controlInReply;  // bytes a control read returns
    DWORD shortBy = 0;                    // reads and writes move this much less
    // Stays armed until the test resets it, so a single setting covers a run of IoControl, Read
    // and Write calls. Open and Close ignore it.
    DWORD failWithError = 0;              // non-zero: the next device call fails so
    DWORD lastError = 0;

    // The arguments are noted before the path is looked up, so a failed open overwrites them too.
    HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition,
                DWORD flags) override {
        lastOpenAccess = access;
        lastOpenShare = share;
        lastOpenDisposition = disposition;
        lastOpenFlags = flags;
        if (!descriptors.count(path)) {
            lastError = ERROR_FILE_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        openedPaths.push_back(path);
        ++openHandles;
        // The first open gives 0x101, the next 0x102, so a handle is neither null nor
        // INVALID_HANDLE_VALUE and PathOf can turn it back into a list position.
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x100 + openedPaths.size()));
    }
    // Records the request first, then either fails as armed or answers according to the control
    // code.
    BOOL IoControl(HANDLE handle, DWORD code, void* input, DWORD inputBytes, void* output,
                   DWORD outputBytes, DWORD* returned) override {
        IoCall call{code, {}, {}, outputBytes, {}};
        auto* in = static_cast<uint8_t*>(input);
        if (in)
            call.input.assign(in, in + inputBytes);
        if (inputBytes == sizeof(ControlRequestBlock))
            std::memcpy(&call.block, in, inputBytes);
        // The block carries the address as a 32-bit number, so it is widened to pointer size
        // before use.
        if (code == kIoctlWriteRegisters && call.block.data) {
            // Only valid while the request is made, so copied now.
            auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(call.block.data));
            // The length comes from the block, not from the caller's transfer, so bytes added by
            // widening are captured as well.
            call.pointed.assign(bytes, bytes + call.block.length);
        }
        // Recorded ahead of the failure check, so that failed requests can be inspected too.
        ioCalls.push_back(call);
        if (Failing())
            return FALSE;
        if (code == kIoctlGetDeviceDescriptor) {
            const std::vector<uint8_t>& d = descriptors[PathOf(handle)];
            std::memcpy(output, d.data(), std::min<size_t>(outputBytes, d.size()));
            *returned = static_cast<DWORD>(d.size());
        } else if (code == kIoctlReadRegisters) {
            // A reply shorter than the request still succeeds but reports the smaller count; three
            // reply bytes for a four-byte read make a short control read.
            std::memcpy(output, controlInReply.data(),
                        std::min<size_t>(outputBytes, controlInReply.size()));
            *returned = static_cast<DWORD>(std::min<size_t>(outputBytes, controlInReply.size()));
        } else {
            *returned = 0;
        }
        return TRUE;
    }
    // The whole buffer gets the pattern even when fewer bytes are reported. The min keeps the
    // count from wrapping below zero: 8 bytes with shortBy 1 report 7, and 0 bytes report 0.
    BOOL Read(HANDLE, void* buffer, DWORD bytes, DWORD* moved) override {
        readSizes.push_back(bytes);
        if (Failing())
            return FALSE;
        std::memset(buffer, 0x5A, bytes);
        *moved = bytes - std::min(bytes, shortBy);
        return TRUE;
    }
    BOOL Write(HANDLE, const void*, DWORD bytes, DWORD* moved) override {
        writeSizes.push_back(bytes);
        if (Failing())
            return FALSE;
        *moved = bytes - std::min(bytes, shortBy);
        return TRUE;
    }
    BOOL Close(HANDLE) override {
        --openHandles;
        return TRUE;
    }
    DWORD LastError() override { return lastError; }

  private:
    // Sets lastError together with the failure, as the code under test asks for the reason through
    // LastError afterwards.
    bool Failing() {
        if (!failWithError)
            return false;
        lastError = failWithError;
        return true;
    }
    std::string PathOf(HANDLE handle) {
        // Undoes the numbering of Open: 0x101 is position 0. It holds only while openedPaths is
        // not cleared under an open handle.
        return openedPaths[reinterpret_cast<uintptr_t>(handle) - 0x101];
    }
};

// The IDs are stored low byte first, so vendor 0x1234 becomes 0x34, 0x12. The last four bytes are
// the same for each device.
std::vector<uint8_t> Descriptor(uint16_t vendor, uint16_t product) {
    return {static_cast<uint8_t>(vendor),
            static_cast<uint8_t>(vendor >> 8),
            static_cast<uint8_t>(product),
            static_cast<uint8_t>(product >> 8),
            0x00,
            0x01,
            0x09,
            0x04};
}

class StillImageTransportTest : public testing::Test {
  protected:
    // The offset is added to the base product ID, which lets a test place other models, or
    // products the driver refuses.
    void PlaceScanner(uint32_t index, uint16_t productOffset = 0) {
        api.descriptors[StillImageDevicePath(index)] =
            Descriptor(kDefaultUsbIds.vendorId,
                       static_cast<uint16_t>(kDefaultUsbIds.baseProductId + productOffset));
    }
    // Runs the search, then drops its records so that a test counts only its own transfers.
    // Clearing openedPaths restarts the handle numbers, which needs the search to have closed its
    // handles.
    void FindAt(uint32_t index) {
        PlaceScanner(index);
        ASSERT_TRUE(transport.FindScanner());
        api.ioCalls.clear();
        api.openedPaths.clear();
    }

    // The order matters: the bus is built on the device API and the transport on the bus, and they
    // are destroyed in reverse.
    RecordingDeviceApi api;
    StillImageUsbBus bus{api};
    UsbTransport transport{bus, kDefaultUsbIds};
};

TEST_F(StillImageTransportTest, DevicesAreOpenedAsSharedExistingDevicesAndClosedAgain) {
    PlaceScanner(0);
    ASSERT_TRUE(transport.FindScanner());
    EXPECT_EQ(api.lastOpenAccess, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(api.lastOpenShare, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(api.lastOpenDisposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(api.lastOpenFlags, 0u);
    // The search keeps no handle; it remembers the path, and each transfer opens the device anew.
    EXPECT_EQ(api.openHandles, 0);

    uint8_t byte = 0x8B;
    EXPECT_EQ(transport.USBControlOut(0x90, 0, 1, &byte), kTransportOk);
    uint8_t buffer[4];
    api.controlInReply = {1, 2, 3, 4};
    EXPECT_EQ(transport.USBControlIn(0x07, 0, 4, buffer), kTransportOk);
    EXPECT_EQ(transport.USBBulkIn(buffer, 4), kTransportOk);
    EXPECT_EQ(transport.USBBulkOut(buffer, 4), kTransportOk);
    EXPECT_EQ(api.openHandles, 0) << "a transfer left its device open";
    EXPECT_EQ(api.openedPaths.size(), 5u);  // the search and one open per transfer
}

TEST_F(StillImageTransportTest, TheSearchWalksTheClassDriverPathsAndTakesTheFirstScanner) {
    // Right product, wrong vendor: both IDs have to match.
    api.descriptors[StillImageDevicePath(2)] = Descriptor(0x1234, kDefaultUsbIds.baseProductId);
    PlaceScanner(3, 8);  // a product this driver does not take
    PlaceScanner(5, 10);
    PlaceScanner(9, 0);
    ASSERT_TRUE(transport.FindScanner());
    EXPECT_EQ(transport.DevicePath(), "\\\\.\\usbscan5");
    // Product offset 10 gives model index 7, so the index is not simply the offset.
    EXPECT_EQ(transport.ModelIndex(), 7);
    for (const IoCall& call : api.ioCalls) {
        EXPECT_EQ(call.code, kIoctlGetDeviceDescriptor);
        EXPECT_EQ(call.outputBytes, kClassDeviceDescriptorBytes);
    }
    // Descriptors were read at paths 2, 3 and 5 only. Paths that do not open cause no request and
    // do not stop the search, and path 9 is never reached once 5 matches.
    EXPECT_EQ(api.ioCalls.size(), 3u);
    EXPECT_EQ(api.openHandles, 0);
}

// Writes of one or two bytes are repeated until they fill four, and the block then states length
// 4; the six-byte list goes out unchanged. A read keeps its own length.
TEST_F(StillImageTransportTest, ControlTransfersSendTheRequestBlock) {
    FindAt(4);
    const uint8_t pair[2] = {0x12, 0x34};
    const uint8_t list[6] = {0x5F, 0x01, 0x68, 0xC8, 0x60, 0x00};
    uint8_t reply[3];
    api.controlInReply = {0xA1, 0xA2, 0xA3};
    // The length is what the caller passes, blockLength what the request block must state; they
    // differ for the widened writes.
    struct Case {
        const char* what;
        bool in;
        uint16_t request, index, length;
        const uint8_t* data;
        DWORD code;
        std::vector<uint8_t> sent;  // bytes the block's pointer shows (out only)
        uint32_t blockLength;
    };
    const Case cases[] = {
        {"one byte, widened",
         false,
         0x90,
         0x0000,
         1,
         list + 3,
         kIoctlWriteRegisters,
         {0xC8, 0xC8, 0xC8, 0xC8},
         4},
        {"two bytes, widened",
         false,
         0x0A,
         0x0002,
         2,
         pair,
         kIoctlWriteRegisters,
         {0x12, 0x34, 0x12, 0x34},
         4},
        {"register list",
         false,
         0xB0,
         0x0000,
         6,
         list,
         kIoctlWriteRegisters,
         {0x5F, 0x01, 0x68, 0xC8, 0x60, 0x00},
         6},
        {"read", true, 0x07, 0x00AB, 3, nullptr, kIoctlReadRegisters, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves exactly one recorded call per case, which the size check below relies on.
        api.ioCalls.clear();
        // The block points at the bytes while the request is made; look at them then.
        TransportResult result =
            c.in ? transport.USBControlIn(c.request, c.index, c.length, reply)
                 : transport.USBControlOut(c.request, c.index, c.length, c.data);
        EXPECT_EQ(result, kTransportOk);
        ASSERT_EQ(api.ioCalls.size(), 1u);
        const IoCall& call = api.ioCalls[0];
        EXPECT_EQ(call.code, c.code);
        ASSERT_EQ(call.input.size(), 16u);
        // The request number travels in the block's offset field.
        EXPECT_EQ(call.block.offset, c.request);
        EXPECT_EQ(call.block.length, c.blockLength);
        EXPECT_EQ(call.block.index, c.index);
        EXPECT_NE(call.block.data, 0u);
        EXPECT_EQ(call.outputBytes, c.in ? c.length : 0u);
        if (!c.in) {
            EXPECT_EQ(call.pointed, c.sent);
        } else {
            // A read names the caller's own buffer in the block. A widened write cannot, since the
            // caller's memory does not hold the repeated bytes.
            EXPECT_EQ(call.block.data, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reply)));
            EXPECT_EQ(std::vector<uint8_t>(reply, reply + 3), api.controlInReply);
        }
    }
}

// One piece is at most 0xFC00 bytes. 0x20000 bytes take two full pieces (0x1F800) and a rest of
// 0x800; 0x10000 bytes leave 0x400 after one piece.
TEST_F(StillImageTransportTest, BulkTransfersGoInPiecesOfTheClassDriverLimit) {
    FindAt(0);
    std::vector<uint8_t> buffer(0x20000);
    EXPECT_EQ(transport.USBBulkIn(buffer.data(), 0x20000), kTransportOk);
    EXPECT_EQ(api.readSizes, (std::vector<DWORD>{0xFC00, 0xFC00, 0x800}));
    // The buffer began as zeros, so the pattern in its last byte shows that the pieces advance
    // through it.
    EXPECT_EQ(buffer.back(), 0x5A);
    EXPECT_EQ(transport.USBBulkOut(buffer.data(), 0x10000), kTransportOk);
    EXPECT_EQ(api.writeSizes, (std::vector<DWORD>{0xFC00, 0x400}));
    api.readSizes.clear();
    // A transfer of zero bytes succeeds without any read reaching the device.
    EXPECT_EQ(transport.USBBulkIn(buffer.data(), 0), kTransportOk);
    EXPECT_TRUE(api.readSizes.empty());
}

// Failures map to the transfer results: error 31 means the device is not functioning (3),
// anything else is a failed request (12); a device path that does not open gives 3.
TEST_F(StillImageTransportTest, FailuresGiveTheTransportResults) {
    FindAt(0);
    uint8_t buffer[8] = {};
    struct Case {
        const char* what;
        DWORD error;
        TransportResult expected;
    };
    // ERROR_GEN_FAILURE is 31, so the second case is its direct neighbour, 32, and shows that only
    // the exact code means a missing scanner.
    const Case cases[] = {
        {"not functioning", kErrorDeviceNotFunctioning, TERR_SCANNER_NOT_FOUND},
        {"stalled", ERROR_GEN_FAILURE + 1, kTransportFailed},
        {"timed out", ERROR_SEM_TIMEOUT, kTransportFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        api.failWithError = c.error;
        EXPECT_EQ(transport.USBControlOut(0x90, 0, 4, buffer), c.expected);
        EXPECT_EQ(transport.USBControlIn(0x07, 0, 4, buffer), c.expected);
        EXPECT_EQ(transport.USBBulkIn(buffer, 8), c.expected);
        EXPECT_EQ(transport.USBBulkOut(buffer, 8), c.expected);
        // The handle has to be closed on the failure paths as well.
        EXPECT_EQ(api.openHandles, 0);
    }
    api.failWithError = 0;

    // Short moves.
    api.shortBy = 1;
    // shortBy affects only bulk transfers; the control read is made short by a reply of three
    // bytes where four are asked for.
    api.controlInReply = {1, 2, 3};
    EXPECT_EQ(transport.USBControlIn(0x07, 0, 4, buffer), kTransportFailed);
    // The device call itself succeeds but moves 7 of 8 bytes; the transport must report that as a
    // failure, not as a partial success.
    EXPECT_EQ(transport.USBBulkIn(buffer, 8), kTransportFailed);
    EXPECT_EQ(transport.USBBulkOut(buffer, 8), kTransportFailed);
    api.shortBy = 0;

    // Unplugged after the search: the path no longer opens.
    api.descriptors.clear();
    // The transport still holds the path from the search, so it is the open inside the transfer
    // that fails.
    EXPECT_EQ(transport.USBControlOut(0x90, 0, 4, buffer), TERR_SCANNER_NOT_FOUND);
    EXPECT_EQ(transport.USBBulkIn(buffer, 8), TERR_SCANNER_NOT_FOUND);
}

// The path opens but its descriptor request fails. The search must close that handle and carry on,
// and with no other device it ends without a scanner.
TEST_F(StillImageTransportTest, ADeviceWhoseDescriptorCannotBeReadIsPassedOver) {
    PlaceScanner(1);
    api.failWithError = ERROR_GEN_FAILURE;
    EXPECT_FALSE(transport.FindScanner());
    EXPECT_EQ(api.openHandles, 0);
}

TEST(StillImageSystemTest, WithoutAClassDriverEveryPathIsTriedAndNothingIsFound) {
    // The system's own calls: under Wine no "\\.\usbscanN" exists.
    StillImageUsbBus bus;
    // A null device has to come with a reason, so the error starts as None and must have changed.
    OpenError error = OpenError::None;
    EXPECT_EQ(bus.Open(0, &error), nullptr);
    EXPECT_NE(error, OpenError::None);
    UsbTransport transport(bus, kDefaultUsbIds);
    EXPECT_FALSE(transport.FindScanner());
}

TEST(StillImageRequestTest, PathsAndBlockLayout) {
    EXPECT_EQ(StillImageDevicePath(0), "\\\\.\\usbscan0");
    // The number is appended in plain decimal, without padding.
    EXPECT_EQ(StillImageDevicePath(126), "\\\\.\\usbscan126");
    ControlRequestBlock block = MakeControlRequestBlock(0xB0, 0x1234, 64, 0xCAFEF00D);
    uint8_t bytes[16];
    std::memcpy(bytes, &block, sizeof bytes);
    // Four 32-bit words, low byte first: offset 0xB0, length 64, data 0xCAFEF00D, index 0x1234.
    // The data address stands before the index, although the index is passed earlier.
    const uint8_t expected[16] = {0xB0, 0,    0,    0,    64,   0,    0, 0,
                                  0x0D, 0xF0, 0xFE, 0xCA, 0x34, 0x12, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
}

}  // namespace
}  // namespace s120::win32
