/*
 * Checks which vendor control requests the scanner accepts, first on the checking function alone
 * and then on a whole scanner. Two tables of setup packets drive the tests, one of malformed
 * requests and one of well-formed ones. The refused table is used twice: the function must give no
 * code for an entry, and the scanner must stall it and leave its registers alone.
 */
#include "sim/vendor_request.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/virtual_clock.h"
#include "sim/virtual_scanner.h"

namespace s120::sim {
namespace {

// One setup packet, its fields in the order request type, bRequest, wValue, wIndex, length. The
// text names the case when a check fails.
struct SetupCase {
    const char* what;
    SetupPacket setup;
};

// Each differs from an accepted request in one point.
const SetupCase kRefused[] = {
    {"standard request type", {0x00, 0x04, 0xB0, 0, 4}},
    {"class request type", {0x21, 0x04, 0xB0, 0, 4}},
    {"vendor type to an interface", {0x41, 0x04, 0xB0, 0, 4}},
    {"multi-byte data with bRequest 0x0c", {0x40, 0x0C, 0xB0, 0, 4}},
    {"one byte with bRequest 0x04", {0xC0, 0x04, 0x07, 0, 1}},
    {"non-zero wIndex", {0x40, 0x04, 0xB0, 1, 4}},
    {"unknown code", {0x40, 0x04, 0x06, 0, 4}},
    {"in-only code sent out", {0x40, 0x0C, 0x07, 0, 1}},
    {"out-only code sent in", {0xC0, 0x04, 0xB0, 0, 4}},
    {"write count of 2 bytes", {0x40, 0x04, 0x02, 0, 2}},
    {"read count of 8 bytes", {0x40, 0x04, 0x03, 0, 8}},
    {"end of write not widened", {0x40, 0x0C, 0x05, 0, 1}},
    {"end confirm not widened", {0x40, 0x0C, 0xC0, 0, 1}},
    {"port byte not widened", {0x40, 0x0C, 0x90, 0, 1}},
    {"host state of 15 bytes", {0x40, 0x04, 0x0A, 0, 15}},
    {"register read of 2 bytes", {0xC0, 0x04, 0x07, 0, 2}},
    {"register read of no bytes", {0xC0, 0x0C, 0x07, 0, 0}},
    {"bus speed of 4 bytes", {0xC0, 0x04, 0xD0, 0, 4}},
    {"register list of 66 bytes", {0x40, 0x04, 0xB0, 0, 66}},
    {"register list of odd length", {0x40, 0x04, 0xB0, 0, 5}},
    {"register list of one byte", {0x40, 0x0C, 0xB0, 0, 1}},
    {"register list of no bytes", {0x40, 0x0C, 0xB0, 0, 0}},
};

// Type 0x40 sends data out and 0xC0 brings data in. One-byte transfers use bRequest 0x0C and
// longer ones 0x04. The register list appears at both ends of its range, 2 and 64 bytes; the
// refused table has 0 and 66, and the odd lengths 1 and 5.
const SetupCase kAccepted[] = {
    {"write count", {0x40, 0x04, 0x02, 0, 4}},
    {"read count", {0x40, 0x04, 0x03, 0, 4}},
    {"end of write", {0x40, 0x04, 0x05, 0, 4}},
    {"register read", {0xC0, 0x0C, 0x07, 0, 1}},
    {"host state", {0x40, 0x04, 0x0A, 0, 16}},
    {"port byte", {0x40, 0x04, 0x90, 0, 4}},
    {"shortest register list", {0x40, 0x04, 0xB0, 0, 2}},
    {"longest register list", {0x40, 0x04, 0xB0, 0, 64}},
    {"end confirm", {0x40, 0x04, 0xC0, 0, 4}},
    {"bus speed", {0xC0, 0x0C, 0xD0, 0, 1}},
};

TEST(VendorRequest, RefusesEveryMalformedSetup) {
    for (const SetupCase& c : kRefused) {
        EXPECT_FALSE(AcceptedRequest(c.setup).has_value()) << c.what;
    }
}

TEST(VendorRequest, AcceptsEachRequestInItsOwnForm) {
    for (const SetupCase& c : kAccepted) {
        const auto code = AcceptedRequest(c.setup);
        // Must be an ASSERT: the next line dereferences the optional, which is undefined when it
        // is empty.
        ASSERT_TRUE(code.has_value()) << c.what;
        // The accepted code is the packet's wValue, by which the requests are told apart.
        EXPECT_EQ(*code, c.setup.value) << c.what;
    }
}

// A refused request stalls and the device does not act on it.
TEST(VendorRequest, ScannerStallsARefusedRequestWithoutActingOnIt) {
    VirtualClock clock;
    VirtualScanner scanner(clock);
    for (const SetupCase& c : kRefused) {
        // The buffer is as long as the setup says. With 0x79 as both address and value, any pair
        // of bytes taken as a register write would show up in register 0x79.
        std::vector<uint8_t> data(c.setup.length, 0x79);  // would write 0x79 = 0x79
        const UsbResult result = scanner.Control(c.setup, data.data());
        EXPECT_EQ(result.status, UsbResult::Status::Failed) << c.what;
        EXPECT_EQ(result.transferred, 0u) << c.what;
    }
    EXPECT_FALSE(scanner.Register(0x79) == 0x79);
    EXPECT_TRUE(scanner.RegisterWrites().empty());
    // A refused request is still seen: each one leaves one protocol error and one transfer record.
    EXPECT_EQ(scanner.ProtocolErrors().size(), std::size(kRefused));
    EXPECT_EQ(scanner.Records().size(), std::size(kRefused));
}

}  // namespace
}  // namespace s120::sim
