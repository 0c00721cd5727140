/*
 * Checks the one-line text form of a USB transfer and the places where it turns up. Hand-made
 * records fix the format for each kind of transfer, then a live scanner is driven so that its
 * stored records can be compared with the trace it writes. The last test follows the trace into a
 * file, where a line must be readable as soon as its transfer is done.
 */
#include "sim/transfer_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/process_sim.h"
#include "sim/virtual_clock.h"
#include "tests/sim/host_requests.h"

namespace s120::sim {
namespace {

// Builds a record without a scanner. Nothing ties length to the size of data, so a failed read can
// ask for 8 bytes and carry none.
TransferRecord Make(uint64_t n, TransferKind kind, SetupPacket setup, uint32_t length,
                    std::vector<uint8_t> data, bool ok) {
    TransferRecord r;
    r.number = n;
    r.kind = kind;
    r.setup = setup;
    r.length = length;
    r.data = std::move(data);
    r.result.status = ok ? UsbResult::Status::Ok : UsbResult::Status::Failed;
    return r;
}

TEST(TransferRecord, FormatsOneLinePerKind) {
    struct Case {
        TransferRecord record;
        const char* line;
    };
    // One byte above and exactly at the limit of 4096 up to which a line shows the data.
    const std::vector<uint8_t> big(4097, 0x11);
    const std::vector<uint8_t> limit(4096, 0xAB);
    // Number and length are decimal, the setup fields hexadecimal: two digits for type and
    // request, four for value and index. Bulk lines have no setup fields. A failed write still
    // shows the bytes the host sent, followed by FAIL. Above the limit the line ends after the
    // length, and a transfer of no bytes leaves no trailing space.
    const Case cases[] = {
        {Make(1, TransferKind::ControlOut, {0x40, 0x04, 0xB0, 0, 4}, 4, {0x8B, 0x1F, 0x8B, 0x1F},
              true),
         "1 CO 40 04 00b0 0000 4 8b1f8b1f"},
        {Make(2, TransferKind::ControlIn, {0xC0, 0x0C, 0x07, 0, 1}, 1, {0x53}, true),
         "2 CI c0 0c 0007 0000 1 53"},
        {Make(3, TransferKind::ControlIn, {0xC0, 0x0C, 0x07, 0, 1}, 1, {}, false),
         "3 CI c0 0c 0007 0000 1 FAIL"},
        {Make(12, TransferKind::ControlOut, {0x40, 0x04, 0x0A, 0, 16}, 16,
              {4, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false),
         "12 CO 40 04 000a 0000 16 04030000000000000000000000000000 FAIL"},
        {Make(4, TransferKind::BulkOut, {}, 3, {0x01, 0x02, 0xFF}, true), "4 BO 3 0102ff"},
        {Make(5, TransferKind::BulkIn, {}, 2, {0xDE, 0xAD}, true), "5 BI 2 dead"},
        {Make(6, TransferKind::BulkIn, {}, 8, {}, false), "6 BI 8 FAIL"},
        {Make(7, TransferKind::BulkIn, {}, 4097, big, true), "7 BI 4097"},
        {Make(8, TransferKind::BulkIn, {}, 4097, {}, false), "8 BI 4097 FAIL"},
        {Make(9, TransferKind::BulkOut, {}, 0, {}, true), "9 BO 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatTransferLine(c.record), c.line);
    }
    // At the limit all data are still shown, two digits per byte: 11 characters of prefix and 8192
    // of data. That is too long for a literal, so only the size and the start are compared.
    const std::string atLimit =
        FormatTransferLine(Make(10, TransferKind::BulkIn, {}, 4096, limit, true));
    EXPECT_EQ(atLimit.size(), std::string("10 BI 4096 ").size() + 2 * 4096);
    EXPECT_EQ(atLimit.substr(0, 15), "10 BI 4096 abab");
}

// The scanner's own records: what each transfer carried, short deliveries, and the trace.
TEST(TransferRecord, ScannerRecordsAndTracesEveryTransfer) {
    VirtualClock clock;
    VirtualScanner scanner(clock);
    // The scanner takes ownership of the stream. The plain pointer is kept to read the text back
    // and is valid only while the scanner holds the stream.
    auto* trace = new std::ostringstream;
    scanner.SetTrace(std::unique_ptr<std::ostream>(trace));
    testing::Host host(scanner);
    uint8_t value = 0;
    // One register read is two transfers: a register list that selects 0x1C, then the one-byte
    // read. They are records 1 and 2.
    ASSERT_TRUE(host.ReadRegister(0x1C, value));
    std::vector<uint8_t> big(5000);
    EXPECT_FALSE(scanner.BulkIn(big.data(), 5000).ok());  // not announced
    // Announces the 5000 bytes that the next bulk read takes. The count travels low byte first:
    // 5000 is 0x1388, hence 88130000 in the fourth line.
    ASSERT_TRUE(host.Count(0x03, 5000).ok());
    ASSERT_TRUE(scanner.BulkIn(big.data(), 5000).ok());

    const auto records = scanner.Records();
    // Two transfers for the register read, the failed bulk read, the announcement and the good
    // bulk read. The failed one is recorded like the others.
    ASSERT_EQ(records.size(), 5u);
    std::string expected;
    for (const auto& r : records) {
        expected += FormatTransferLine(r) + "\n";
    }
    EXPECT_EQ(trace->str(), expected);
    EXPECT_EQ(FormatTransferLine(records[0]), "1 CO 40 04 00b0 0000 4 8b1c8b1c");
    EXPECT_EQ(FormatTransferLine(records[1]), "2 CI c0 0c 0007 0000 1 53");
    EXPECT_EQ(FormatTransferLine(records[2]), "3 BI 5000 FAIL");
    EXPECT_EQ(FormatTransferLine(records[3]), "4 CO 40 04 0003 0000 4 88130000");
    EXPECT_EQ(FormatTransferLine(records[4]), "5 BI 5000");
    EXPECT_TRUE(records[4].data.empty()) << "no data kept above the limit";
}

TEST(TransferRecord, ProcessSimWritesTheTraceFile) {
    const std::string path = ::testing::TempDir() + "s120_sim_trace_test.txt";
    // A file left by an earlier run could otherwise supply the first line that is read below.
    std::remove(path.c_str());
    VirtualClock clock;
    {
        // The inner scope ends the simulation, and with it the writing of the trace, before the
        // file is removed.
        auto sim = MakeProcessSimWithTrace(clock, {}, path);
        OpenError error = OpenError::Failed;
        auto device = sim->bus.Open(0, &error);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(error, OpenError::None);
        uint8_t speed = 0;
        ASSERT_TRUE(device->Control(testing::VendorSetup(true, 0xD0, 1), &speed).ok());
        // The line is in the file while the scanner still lives (flushed per line).
        std::ifstream early(path);
        std::string line;
        ASSERT_TRUE(std::getline(early, line));
        // The number 1 shows that opening the device put no transfer into the trace.
        EXPECT_EQ(line, "1 CI c0 0c 00d0 0000 1 01");
        EXPECT_TRUE(sim->scanner->Records().empty()) << "a process keeps no records";
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace s120::sim
