/*
 * Drives the controller commands of an initialized driver and compares what they put on the wire
 * with expected trace lines. A test issues a command through the driver, the transfers land in the
 * virtual scanner's records, and Wire() turns these into text that can be matched byte for byte.
 * Where the trace is not enough, the tests look at the scanner's registers, selected bank or
 * memory, or at how far the platform's clock moved. Faults have to be added before the command
 * they are meant to hit, and ClearRecords() separates the traffic of one step from that of the
 * next.
 */
#include "transport/controller_commands.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/test_platform.h"
#include "transport/transport_test_support.h"

namespace s120 {
namespace {

using sim::FaultAction;
using sim::FaultRule;
using sim::TransferKind;
using test::WireLines;

class Commands : public ::testing::Test {
  protected:
    void SetUp() override {
        driver = platform.MakeInitializedDriver();
        // Initialization has already sent transfers of its own; without this they would stand
        // ahead of the tested command in Wire().
        platform.scanner->ClearRecords();
    }
    ControllerCommands& commands() { return driver->commands(); }
    sim::VirtualScanner& scanner() { return *platform.scanner; }
    std::vector<std::string> Wire() { return WireLines(scanner()); }
    // The occurrence starts at 1 and counts matching control-out transfers from the moment the
    // rule is added. With no request given, a control-out transfer with any request code counts;
    // giving one narrows the rule to that code.
    void FailControlOut(uint32_t occurrence, std::optional<uint16_t> request = std::nullopt) {
        scanner().AddFault({TransferKind::ControlOut, request, occurrence, FaultAction::Fail, 0});
    }

    test::TestPlatform platform;
    // Declared after the platform, so it is destroyed first, while the scanner and clock still
    // exist.
    std::unique_ptr<Driver> driver;
};

TEST_F(Commands, RegisterListsGoOutIn64BytePieces) {
    std::vector<uint8_t> list;
    // 61 pairs cover registers 0x20 to 0x5C and so stop short of 0x5F, the register that the bank
    // writes use to select a bank.
    for (uint8_t i = 0; i < 61; ++i)
        list.insert(list.end(), {static_cast<uint8_t>(0x20 + i), i});
    EXPECT_EQ(commands().WriteRegisters(std::span<const uint8_t>(list.data(), 122)), kTransportOk);
    std::vector<std::string> wire = Wire();
    ASSERT_EQ(wire.size(), 2u);
    // The 22 characters compared end just after the length field, so only the header and the size
    // are checked: 122 bytes go out as 64 + 58.
    EXPECT_EQ(wire[0].substr(0, 22), "CO 40 04 00b0 0000 64 ");
    EXPECT_EQ(wire[1].substr(0, 22), "CO 40 04 00b0 0000 58 ");
    // 0x5C = 0x20 + 60 belongs to the last pair, so its value shows that the second piece arrived
    // as well.
    EXPECT_EQ(scanner().HostRegister(0x5C), 60);

    scanner().ClearRecords();
    const RegisterList one{{0xF4, 0x01}};
    EXPECT_EQ(commands().WriteRegisters(one), kTransportOk);
    // An empty list succeeds without a transfer; the one line expected below comes from the single
    // pair, whose two bytes are sent twice to fill four.
    EXPECT_EQ(commands().WriteRegisters(std::span<const uint8_t>{}), kTransportOk);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"CO 40 04 00b0 0000 4 f401f401"}));
}

TEST_F(Commands, BankWritesSelectTheBankAndReturnToBankZero) {
    const RegisterList high{{0x168, 0xC8}, {0x16C, 0x1C}};
    // Only the low byte of a register number travels in a pair: 0x168 goes out as 68 after 5f01
    // has selected bank 1, and 5f00 then ends the sequence.
    EXPECT_EQ(commands().WriteHighRegisters(high), kTransportOk);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"CO 40 04 00b0 0000 4 5f015f01",
                                                "CO 40 04 00b0 0000 4 68c86c1c",
                                                "CO 40 04 00b0 0000 4 5f005f00"}));
    EXPECT_EQ(scanner().HostRegister(0x168), 0xC8);
    // The same low byte in bank 0 is untouched, which proves that the value went to the selected
    // bank.
    EXPECT_EQ(scanner().HostRegister(0x68), 0x00);
    EXPECT_EQ(scanner().selectedBank(), 0);

    // After a failed list bank 0 is selected again; the failure is what the caller gets.
    scanner().ClearRecords();
    // A bank write makes three transfers here: select, list, return. Occurrence 2 is therefore the
    // list.
    FailControlOut(2);
    EXPECT_EQ(commands().WriteHigh2Registers(high), kTransportFailed);
    EXPECT_EQ(Wire().size(), 3u);
    EXPECT_EQ(Wire().back(), "CO 40 04 00b0 0000 4 5f005f00");
    EXPECT_EQ(scanner().selectedBank(), 0);

    // When the return to bank 0 fails too, the next register list selects bank 0 first.
    scanner().ClearRecords();
    FailControlOut(2);
    // Both rules count from here, and the transfer failed by the first rule still counts for the
    // second, so this one hits the return to bank 0.
    FailControlOut(3);
    EXPECT_EQ(commands().WriteHigh2Registers(high), kTransportFailed);
    EXPECT_EQ(scanner().selectedBank(), 2);
    EXPECT_EQ(commands().WriteRegisters(RegisterList{{0xF4, 0x01}}), kTransportOk);
    EXPECT_EQ(scanner().selectedBank(), 0);
    EXPECT_EQ(scanner().HostRegister(0xF4), 0x01);
    const std::vector<std::string> wire = Wire();
    ASSERT_EQ(wire.size(), 5u);
    // Failed transfers are recorded too, so indices 0 to 2 belong to the failed bank write and the
    // repeated selection is at index 3.
    EXPECT_EQ(wire[3], "CO 40 04 00b0 0000 4 5f005f00");
    EXPECT_EQ(wire[4], "CO 40 04 00b0 0000 4 f401f401");
    scanner().ClearRecords();
    EXPECT_EQ(commands().WriteRegisters(RegisterList{{0xF4, 0x00}}), kTransportOk);
    EXPECT_EQ(Wire().size(), 1u) << "only once";
}

TEST_F(Commands, ReadRegisterReadsHighByteFirstAndReturnsLittleEndian) {
    uint32_t value = 0;
    // The 32 bits starting at 0x1C are fetched from 0x1F down to 0x1C, and for each byte the
    // register number is first written through 0x8B, then the byte is read with request 0x07. The
    // bytes 30, 32, 31, 53 are shifted in from the top and give 0x30323153.
    EXPECT_EQ(commands().ReadRegister(0x1C, 32, value), kTransportOk);
    EXPECT_EQ(value, 0x30323153u);  // "S120"
    EXPECT_EQ(Wire(), (std::vector<std::string>{
                          "CO 40 04 00b0 0000 4 8b1f8b1f", "CI c0 0c 0007 0000 1 30",
                          "CO 40 04 00b0 0000 4 8b1e8b1e", "CI c0 0c 0007 0000 1 32",
                          "CO 40 04 00b0 0000 4 8b1d8b1d", "CI c0 0c 0007 0000 1 31",
                          "CO 40 04 00b0 0000 4 8b1c8b1c", "CI c0 0c 0007 0000 1 53"}));

    scanner().ClearRecords();
    // A width of 0 still reads one byte, and the old upper bytes of value are gone afterwards.
    EXPECT_EQ(commands().ReadRegister(0x1C, 0, value), kTransportOk);
    EXPECT_EQ(value, 0x53u);
    EXPECT_EQ(Wire().size(), 2u);

    // A failure part-way keeps the bytes read so far.
    scanner().ClearRecords();
    scanner().AddFault({TransferKind::ControlIn, std::nullopt, 2, FaultAction::Fail, 0});
    EXPECT_EQ(commands().ReadRegister(0x1C, 32, value), kTransportFailed);
    // 0x1F delivered 0x30 and the read of 0x1E failed. The 0x30 has already moved up one byte,
    // with zero in the place of the missing one.
    EXPECT_EQ(value, 0x3000u);
    EXPECT_EQ(Wire().size(), 4u);
}

TEST_F(Commands, HostStateAndPortSequences) {
    EXPECT_EQ(commands().SetHostState(4), kTransportOk);
    EXPECT_EQ(commands().SetHostState(3), kTransportOk);
    // Taken after the two state changes, so the 10 units belong to WakeController alone.
    uint64_t start = platform.clock.Now();
    EXPECT_EQ(commands().WakeController(), kTransportOk);
    EXPECT_EQ(platform.clock.Now() - start, 10u);
    std::vector<std::string> expected = {"CO 40 04 000a 0000 16 04040000000000000000000000000000",
                                         "CO 40 04 000a 0000 16 04030000000000000000000000000000"};
    for (const char* byte : {"64", "65", "16", "17", "64", "65", "44", "45"}) {
        expected.push_back(std::string("CO 40 04 0090 0000 4 ") + byte + byte + byte + byte);
    }
    // This list writes register 0x87 six times in a row with different values, so the pairs must
    // keep their order and must not be merged by register.
    expected.push_back("CO 40 04 00b0 0000 12 87f187a587918781871187f0");
    EXPECT_EQ(Wire(), expected);
}

TEST_F(Commands, StopEngineWaitsEvenAfterAFailure) {
    uint64_t start = platform.clock.Now();
    EXPECT_EQ(commands().StopEngine(1), kTransportOk);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"CO 40 04 00b0 0000 4 f321f400",
                                                "CO 40 04 0005 0000 4 f3f3f3f3",
                                                "CO 40 04 00c0 0000 4 f3f3f3f3"}));
    EXPECT_EQ(platform.clock.Now() - start, 1u);

    scanner().ClearRecords();
    // The first transfer is the register list. When it fails, the other two are skipped, but the
    // clock still advances by the requested 1.
    FailControlOut(1);
    start = platform.clock.Now();
    EXPECT_EQ(commands().StopEngine(1), kTransportFailed);
    EXPECT_EQ(Wire().size(), 1u);
    EXPECT_EQ(platform.clock.Now() - start, 1u);
}

TEST_F(Commands, WaitIdleLooksOnlyAtTheMotorBits) {
    // Bit 5 is not one of the bits that count as movement, so a single poll, one register
    // selection and one read, is enough.
    scanner().SetRegister(0x01, 0x20);
    EXPECT_EQ(commands().WaitIdle(), kTransportOk);
    EXPECT_EQ(Wire().size(), 2u);

    scanner().SetRegister(0x01, 0x01);
    uint64_t start = platform.clock.Now();
    EXPECT_EQ(commands().WaitIdle(), kTransportFailed);
    // Bit 0 is never cleared here, so the wait runs its full 600 * 50 = 30000 clock units before
    // it reports failure.
    EXPECT_EQ(platform.clock.Now() - start, 600u * 50u);

    // Request 0x07 is the read half of a poll. Register 0x01 still shows movement, yet the result
    // is the lost scanner and not the failure of a wait that ran out.
    scanner().AddFault({TransferKind::ControlIn, 0x07, 1, FaultAction::Unplug, 0});
    EXPECT_EQ(commands().WaitIdle(), TERR_SCANNER_NOT_FOUND);
}

TEST_F(Commands, StopTriggerStopsThenWaits) {
    uint64_t start = platform.clock.Now();
    // With false there is no idle poll, so the trace holds just the list that zeroes 0xF4 and
    // 0x86.
    EXPECT_EQ(commands().StopTrigger(20, false), kTransportOk);
    EXPECT_EQ(platform.clock.Now() - start, 34u);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"CO 40 04 00b0 0000 4 f4008600"}));

    scanner().ClearRecords();
    EXPECT_EQ(commands().StopTrigger(0, true), kTransportOk);
    EXPECT_EQ(Wire().size(), 3u);  // the stop, then one idle poll
}

TEST_F(Commands, LampAndPowerSaveRegisters) {
    EXPECT_EQ(commands().SetLampRegisters(), kTransportOk);
    EXPECT_EQ(Wire(),
              (std::vector<std::string>{
                  "CO 40 04 00b0 0000 24 b864b900ba66bb00bc64bd00be66bf00c064c100c266c300"}));
    scanner().ClearRecords();
    // The register shadow feeds the last list: 0x33 goes out as 0x32, with bit 0 cleared and the
    // other bits kept.
    driver->context().ScanRegsLow.Set(0x94, 0x33);
    EXPECT_EQ(commands().SetPowerSaveRegisters(13), kTransportOk);
    std::vector<std::string> wire = Wire();
    ASSERT_EQ(wire.size(), 9u);
    EXPECT_EQ(wire[3], "CO 40 04 0090 0000 4 17171717");
    EXPECT_EQ(wire[4], "CO 40 04 0090 0000 4 64646464");
    EXPECT_EQ(wire[8], "CO 40 04 00b0 0000 4 94329200");
}

TEST_F(Commands, MemoryWritesAnnounceEachPieceAndEndTheWrite) {
    std::vector<uint8_t> data(0x10000);
    std::iota(data.begin(), data.end(), 0);
    EXPECT_EQ(commands().WriteMemory(0x30, data.data(), 0x10000, MemoryArea::Image), kTransportOk);
    std::vector<std::string> wire = Wire();
    // A0 to A2 carry the start address and 7C to 7F the length in bytes, both low byte first: 0x30
    // and 0x10000.
    EXPECT_EQ(wire[0], "CO 40 04 00b0 0000 20 a030a100a200a3ffa4ffa50f7c007d007e017f00");
    std::vector<std::string> rest(wire.begin() + 1, wire.end());
    ASSERT_EQ(rest.size(), 6u);
    // The length of a piece is announced with request 0x02 before its bulk data. 0x10000 bytes
    // split into 0xF000 (61440) and 0x1000 (4096).
    EXPECT_EQ(rest[0], "CO 40 04 0002 0000 4 00f00000");
    EXPECT_EQ(rest[1].substr(0, 9), "BO 61440 ");
    EXPECT_EQ(rest[2], "CO 40 04 0002 0000 4 00100000");
    EXPECT_EQ(rest[3].substr(0, 8), "BO 4096 ");
    EXPECT_EQ(rest[4], "CO 40 04 0005 0000 4 00000000");
    EXPECT_EQ(rest[5], "CO 40 04 00c0 0000 4 00000000");
    EXPECT_EQ(scanner().PeekMemory(0, 0x30, 0x10000), data);

    scanner().ClearRecords();
    const uint8_t table[] = {1, 2, 3, 4};
    EXPECT_EQ(commands().WriteMemory(0x30, table, 4, MemoryArea::Table2), kTransportOk);
    // For Table2 the start address 0x30 is combined with 08 in A1 and 80 in A2, while the data
    // still end up at offset 0x30 of memory 2.
    EXPECT_EQ(Wire()[0], "CO 40 04 00b0 0000 20 a030a108a280a3ffa4ffa50f7c047d007e007f00");
    EXPECT_EQ(Wire().back(), "CO 40 04 00c0 0000 4 04040404");
    EXPECT_EQ(scanner().PeekMemory(2, 0x30, 4), std::vector<uint8_t>(table, table + 4));
}

TEST_F(Commands, MemoryReadsComeInChunksAndReprogramTheLastLength) {
    std::vector<uint8_t> pattern(0x100000);
    // i * 7 alone would repeat after 256 bytes. The i / 251 term makes the two 0x80000-byte chunks
    // differ, so swapped or repeated chunks would be noticed.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 + i / 251);
    scanner().PokeMemory(0, 0, pattern);
    driver->context().MemoryTiming = 0x40;
    std::vector<uint8_t> read(0x100000);
    EXPECT_EQ(commands().ReadMemory(0, read.data(), 0x100000, MemoryArea::Image), kTransportOk);
    EXPECT_EQ(read, pattern);
    std::vector<std::string> control;
    for (const std::string& line : Wire()) {
        // Bulk reads are left out so that the comparison covers only the control transfers that
        // program and request each chunk.
        if (line.rfind("BI", 0) != 0)
            control.push_back(line);
    }
    // 0x100000 bytes come in two chunks of 0x80000. Request 0x03 carries that size in bytes,
    // whereas 7C to 7E hold it in words, 0x40000. The first list ends with the MemoryTiming value
    // in 0x79.
    EXPECT_EQ(control, (std::vector<std::string>{
                           "CO 40 04 00b0 0000 20 a000a100a200a3ffa4ffa50f7c007d007e047940",
                           "CO 40 04 0003 0000 4 00000800", "CO 40 04 00b0 0000 8 7c007d007e047f00",
                           "CO 40 04 0003 0000 4 00000800"}));

    // A shorter last piece: its own length in words goes to 0x7C-0x7F before it is asked for.
    scanner().ClearRecords();
    // 0x90000 leaves 0x10000 bytes after the first chunk. That is 0x8000 words, hence 80 in 0x7D,
    // while request 0x03 gets 0x10000.
    EXPECT_EQ(commands().ReadMemory(0, read.data(), 0x90000, MemoryArea::Image), kTransportOk);
    control.clear();
    for (const std::string& line : Wire()) {
        if (line.rfind("BI", 0) != 0)
            control.push_back(line);
    }
    EXPECT_EQ(control, (std::vector<std::string>{
                           "CO 40 04 00b0 0000 20 a000a100a200a3ffa4ffa50f7c007d007e047940",
                           "CO 40 04 0003 0000 4 00000800", "CO 40 04 00b0 0000 8 7c007d807e007f00",
                           "CO 40 04 0003 0000 4 00000100"}));
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 0x90000),
              std::vector<uint8_t>(pattern.begin(), pattern.begin() + 0x90000));

    // Outside the memory's timing window the data come back damaged.
    driver->context().MemoryTiming = 0x10;
    std::vector<uint8_t> damaged(4096);
    // The transfer itself still succeeds; only a comparison of the data reveals the wrong timing.
    EXPECT_EQ(commands().ReadMemory(0, damaged.data(), 4096, MemoryArea::Image), kTransportOk);
    EXPECT_NE(damaged, std::vector<uint8_t>(pattern.begin(), pattern.begin() + 4096));
}

TEST_F(Commands, MemoryTransfersStopAtTheFirstFailure) {
    std::vector<uint8_t> data(0x10000);
    // Naming the request lets the register list pass and fails the first announcement. The trace
    // ends there, with no bulk data and no closing transfers.
    FailControlOut(1, request::kWriteMemoryPiece);
    EXPECT_EQ(commands().WriteMemory(0, data.data(), 0x10000, MemoryArea::Image), kTransportFailed);
    EXPECT_EQ(Wire().size(), 2u);

    scanner().ClearRecords();
    scanner().AddFault({TransferKind::BulkIn, std::nullopt, 1, FaultAction::Fail, 0});
    EXPECT_EQ(commands().ReadMemory(0, data.data(), 0x10000, MemoryArea::Image), kTransportFailed);
    // The register list, the request for the chunk and the failed bulk read; nothing is tried
    // after that.
    EXPECT_EQ(Wire().size(), 3u);
}

}  // namespace
}  // namespace s120
