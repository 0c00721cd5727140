/*
 * Drives a simulated scanner the way a host would and compares what comes back with the scanner's
 * own record of its registers, memories and protocol errors. Register lists and status reads go
 * through the `Host` helper, while bulk data is also sent straight to the scanner, where it has to
 * follow an address and an announced byte count. The fixture tests share one clock, scanner and
 * host per test; the last two build their own, to measure transfer time in virtual milliseconds
 * and to transfer from two threads at once.
 */
#include "sim/virtual_scanner.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "sim/virtual_clock.h"
#include "tests/sim/host_requests.h"

namespace s120::sim {
namespace {

using testing::Host;

// Member order matters: `scanner_` is built on `clock_` and `host_` on `scanner_`, so they must be
// declared in this order. GoogleTest makes a new fixture for each test, so registers, memory and
// recorded errors do not carry over.
class VirtualScannerTest : public ::testing::Test {
  protected:
    VirtualClock clock_;
    VirtualScanner scanner_{clock_};
    Host host_{scanner_};

    uint8_t Read(uint8_t reg) {
        uint8_t value = 0xEE;
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so
        // cannot be used in a function that returns one.
        EXPECT_TRUE(host_.ReadRegister(reg, value)) << "register " << int(reg);
        return value;
    }
};

TEST_F(VirtualScannerTest, PowerOnStatusAndIdentity) {
    EXPECT_EQ(Read(0x1C), 'S');
    EXPECT_EQ(Read(0x1D), '1');
    EXPECT_EQ(Read(0x1E), '2');
    EXPECT_EQ(Read(0x1F), '0');
    EXPECT_EQ(Read(0x01) & 0x1F, 0) << "motor idle";
    EXPECT_EQ(Read(0x02) & 0x07, 0x07) << "all buttons up (active low)";
    uint8_t speed = 0;
    ASSERT_TRUE(host_.In(0xD0, speed));
    EXPECT_NE(speed, 0) << "fast bus by default";
}

TEST_F(VirtualScannerTest, RegisterListsLandInTheSelectedBank) {
    // One list: bank 0 value, switch to bank 1, same register number, bank 2, back to 0.
    ASSERT_TRUE(host_.WriteRegisters(
        {{0x60, 0x10}, {0x5F, 1}, {0x60, 0x11}, {0x5F, 2}, {0x60, 0x12}, {0x5F, 0}}));
    // The flat address puts the bank in the high byte, so 0x160 is register 0x60 of bank 1. The
    // list also switches from bank 1 to bank 2, which works only if 0x5F selects the bank
    // whichever bank is current.
    EXPECT_EQ(scanner_.Register(0x060), 0x10);
    EXPECT_EQ(scanner_.Register(0x160), 0x11);
    EXPECT_EQ(scanner_.Register(0x260), 0x12);
    EXPECT_EQ(scanner_.selectedBank(), 0);

    // Pairs apply in order: the last write of a register wins.
    ASSERT_TRUE(host_.WriteRegisters({{0x61, 1}, {0x61, 2}, {0x61, 3}}));
    EXPECT_EQ(scanner_.Register(0x061), 3);

    // The read-back reads the selected bank, through a select made in bank 0.
    ASSERT_TRUE(host_.WriteRegisters({{0x8B, 0x60}, {0x5F, 2}}));
    uint8_t value = 0;
    ASSERT_TRUE(host_.In(0x07, value));
    // Register 0x8B was set to 0x60 in bank 0 and the bank then became 2, so port 0x07 answers
    // with 0x260, written as 0x12 above.
    EXPECT_EQ(value, 0x12);
    // In bank 2, 0x8B is an ordinary register, not the read-back select.
    ASSERT_TRUE(host_.WriteRegisters({{0x8B, 0x44}, {0x5F, 0}}));
    EXPECT_EQ(scanner_.Register(0x28B), 0x44);
    ASSERT_TRUE(host_.In(0x07, value));
    EXPECT_EQ(value, 0x10) << "select still names 0x60";
    EXPECT_TRUE(scanner_.ProtocolErrors().empty());
}

TEST_F(VirtualScannerTest, ReadsBackEveryByteOfAMultiByteValue) {
    ASSERT_TRUE(host_.WriteRegisters({{0x9E, 0x34}, {0x9F, 0x12}}));
    // Read in the opposite order to the write, so each answer must come from the register asked
    // for and not from the order in which the pair was sent.
    EXPECT_EQ(Read(0x9F), 0x12);
    EXPECT_EQ(Read(0x9E), 0x34);
    // A widened single pair (r v r v) is applied twice, which leaves the same value.
    ASSERT_TRUE(host_.Out(0xB0, {0x58, 0x01}).ok());
    EXPECT_EQ(Read(0x58), 0x01);
}

TEST_F(VirtualScannerTest, DeviceOwnedRegistersIgnoreHostWrites) {
    ASSERT_TRUE(host_.WriteRegisters({{0x00, 0x00}, {0x1C, 0x00}, {0x02, 0x00}}));
    EXPECT_EQ(scanner_.HostRegister(0x00), 0x00);
    EXPECT_EQ(Read(0x1C), 'S');
    EXPECT_EQ(Read(0x02) & 0x07, 0x07);
    scanner_.SetButtonsPressed(0x05);
    // Buttons are active low: with bits 0 and 2 pressed (0x05), the three button bits 0x07 become
    // 0x02.
    EXPECT_EQ(Read(0x02) & 0x07, 0x02);
}

TEST_F(VirtualScannerTest, KeepsHostStatePortBytesAndAnswersBusSpeed) {
    ASSERT_TRUE(host_.Out(0x0A, {4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).ok());
    // The second block replaces the first rather than adding to it: byte 1 goes from 4 to 3.
    EXPECT_EQ(scanner_.HostStateBlock()[1], 4);
    ASSERT_TRUE(host_.Out(0x0A, {4, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).ok());
    EXPECT_EQ(scanner_.HostStateBlock()[1], 3);

    // Unlike the state block, bytes sent to 0x90 pile up in the order sent, one per transfer.
    for (uint8_t b : {0x64, 0x65, 0x16, 0x17}) {
        ASSERT_TRUE(host_.Out(0x90, {b}).ok());
    }
    EXPECT_EQ(scanner_.PortBytes(), (std::vector<uint8_t>{0x64, 0x65, 0x16, 0x17}));

    VirtualScanner slow(clock_, VirtualScannerOptions::SlowBus());
    // Starts as 0xFF so that the expected 0 has to come from the scanner's answer.
    uint8_t speed = 0xFF;
    ASSERT_TRUE(Host(slow).In(0xD0, speed));
    EXPECT_EQ(speed, 0);
}

// Test data that shows up misplaced blocks. Since 7 is odd, `i * 7` alone would repeat every 256
// bytes; adding `i >> 8` shifts each such block by one, so the data repeats only after 65536
// bytes. With seed 9, byte 0 is 9, byte 1 is 16 and byte 256 is 10.
std::vector<uint8_t> Pattern(size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

TEST_F(VirtualScannerTest, MemoryRoundTripsInEachArea) {
    struct Case {
        uint8_t area;
        uint32_t word;
        size_t bytes;
    };
    const Case cases[] = {
        {0, 0, 102400},      // the walking-bit test's size
        {0, 0xFF000, 1024},  // a motor table at the top of image memory
        {1, 0, 1536},        // the random test
        {2, 0x30, 96},       // a calibration-store slot
    };
    for (const Case& c : cases) {
        // The area number is the seed, so the patterns for different areas differ from their first
        // byte on, which the comparisons after the loop depend on.
        const std::vector<uint8_t> data = Pattern(c.bytes, c.area);
        ASSERT_TRUE(host_.WriteMemory(c.area, c.word, data)) << "area " << int(c.area);
        EXPECT_EQ(host_.ReadMemory(c.area, c.word, static_cast<uint32_t>(c.bytes)), data)
            << "area " << int(c.area);
        // Peeking bypasses the host's read path, so a fault in writing cannot be hidden by a
        // matching fault in reading.
        EXPECT_EQ(scanner_.PeekMemory(c.area, c.word, static_cast<uint32_t>(c.bytes)), data);
    }
    // The three memories are separate: area 1 and area 2 at the same address differ.
    EXPECT_NE(scanner_.PeekMemory(1, 0x30, 96), scanner_.PeekMemory(2, 0x30, 96));
    EXPECT_NE(scanner_.PeekMemory(0, 0, 1536), scanner_.PeekMemory(1, 0, 1536));
    EXPECT_TRUE(scanner_.ProtocolErrors().empty());
}

TEST_F(VirtualScannerTest, AreaTwoAddressCarriesItsSelectBits) {
    // Area 2, word 0x30 goes out as A0 = 30, A1 = 08, A2 = 80.
    ASSERT_TRUE(host_.WriteRegisters({{0xA0, 0x30}, {0xA1, 0x08}, {0xA2, 0x80}}));
    const std::vector<uint8_t> data = {1, 2, 3, 4};
    // Code 0x02 announces bytes going to the scanner, and 0x03, used in other tests, announces
    // bytes coming from it. The address registers must be set before the data moves.
    ASSERT_TRUE(host_.Count(0x02, 4).ok());
    ASSERT_TRUE(scanner_.BulkOut(data.data(), 4).ok());
    EXPECT_EQ(scanner_.PeekMemory(2, 0x30, 4), data);
    EXPECT_EQ(scanner_.PeekMemory(0, 0x80830, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(VirtualScannerTest, PiecesOfOneTransferContinueWhereTheLastEnded) {
    const std::vector<uint8_t> data = Pattern(0x2000, 9);
    host_.SetAddress(0, 0x100);
    // The address is set once, before the loop. Each pass announces and sends 0x1000 bytes, so the
    // second pass lands right behind the first only if the scanner keeps its position between
    // announcements.
    for (size_t at = 0; at < data.size(); at += 0x1000) {
        ASSERT_TRUE(host_.Count(0x02, 0x1000).ok());
        ASSERT_TRUE(scanner_.BulkOut(data.data() + at, 0x1000).ok());
    }
    // Ends the write: 0x05 first, then 0xC0 with the same byte. Another order or a different byte
    // is recorded as a protocol error, as NotesEndOfWriteMisuse shows.
    ASSERT_TRUE(host_.Out(0x05, {0x00}).ok());
    ASSERT_TRUE(host_.Out(0xC0, {0x00}).ok());

    host_.SetAddress(0, 0x100);
    ASSERT_TRUE(host_.WriteRegisters({{0x79, 0x50}}));
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(host_.Count(0x03, 0x2000).ok());
    // One announcement read in two bulk pieces.
    ASSERT_TRUE(scanner_.BulkIn(back.data(), 0x1800).ok());
    // 0x1800 and 0x800 add up to the announced 0x2000, so the second read takes exactly what the
    // first left.
    ASSERT_TRUE(scanner_.BulkIn(back.data() + 0x1800, 0x800).ok());
    EXPECT_EQ(back, data);
}

TEST_F(VirtualScannerTest, ReadsAreDamagedOutsideTheTimingWindow) {
    const std::vector<uint8_t> data = Pattern(10240, 1);
    ASSERT_TRUE(host_.WriteMemory(0, 0, data));
    // Steps through timings 0x00 to 0xA0 in steps of 0x10. Both ends of the window count as good,
    // so the five values 0x30 to 0x70 must read back intact and the other six must not.
    for (int i = 0; i <= 10; ++i) {
        const uint8_t timing = static_cast<uint8_t>(i * 16);
        const bool good = timing >= 0x30 && timing <= 0x70;
        const auto back = host_.ReadMemory(0, 0, 10240, timing);
        // The size is checked first, so that a short or failed read cannot pass for a damaged one.
        ASSERT_EQ(back.size(), data.size());
        EXPECT_EQ(back == data, good) << "timing " << int(timing);
    }
    // Damage is in the read only: memory itself keeps the data, and the damage repeats.
    EXPECT_EQ(scanner_.PeekMemory(0, 0, 10240), data);
    EXPECT_EQ(host_.ReadMemory(0, 0, 64, 0x90), host_.ReadMemory(0, 0, 64, 0x90));
    // The table memories suffer the same way.
    ASSERT_TRUE(host_.WriteMemory(1, 0, Pattern(1536, 3)));
    EXPECT_NE(host_.ReadMemory(1, 0, 1536, 0x00), Pattern(1536, 3));

    VirtualScannerOptions narrow;
    // A window of a single value: 0x90, which damages reads by default, is now the good one, and
    // 0x50, good by default, now does damage.
    narrow.goodTiming = {0x90, 0x90};
    VirtualScanner other(clock_, narrow);
    Host otherHost(other);
    ASSERT_TRUE(otherHost.WriteMemory(0, 0, data));
    EXPECT_NE(otherHost.ReadMemory(0, 0, 10240, 0x50), data);
    EXPECT_EQ(otherHost.ReadMemory(0, 0, 10240, 0x90), data);
}

TEST_F(VirtualScannerTest, StallsBulkTransfersThatWereNotAnnounced) {
    // Filled with 0xAB so that bytes moved by a refused transfer would show against memory that
    // still reads 0.
    std::vector<uint8_t> buffer(64, 0xAB);
    // Nothing announced.
    EXPECT_EQ(scanner_.BulkOut(buffer.data(), 64).status, UsbResult::Status::Failed);
    EXPECT_EQ(scanner_.BulkIn(buffer.data(), 64).status, UsbResult::Status::Failed);
    // More than announced: nothing moves, the announcement stays.
    host_.SetAddress(0, 0);
    ASSERT_TRUE(host_.Count(0x02, 32).ok());
    EXPECT_EQ(scanner_.BulkOut(buffer.data(), 64).status, UsbResult::Status::Failed);
    EXPECT_EQ(scanner_.PeekMemory(0, 0, 1)[0], 0);
    EXPECT_TRUE(scanner_.BulkOut(buffer.data(), 32).ok());
    // The announcement is used up.
    EXPECT_EQ(scanner_.BulkOut(buffer.data(), 2).status, UsbResult::Status::Failed);
    ASSERT_TRUE(host_.Count(0x03, 16).ok());
    EXPECT_EQ(scanner_.BulkIn(buffer.data(), 17).status, UsbResult::Status::Failed);
    // One error for each refused transfer: two with nothing announced, 64 bytes against 32, 2
    // bytes after the announcement was used up, and 17 bytes against 16.
    EXPECT_EQ(scanner_.ProtocolErrors().size(), 5u);
}

TEST_F(VirtualScannerTest, NotesEndOfWriteMisuse) {
    ASSERT_TRUE(host_.Out(0xC0, {0xF3}).ok());  // without 0x05
    ASSERT_TRUE(host_.Out(0x05, {0xF3}).ok());
    ASSERT_TRUE(host_.Out(0xC0, {0x12}).ok());  // different byte
    ASSERT_TRUE(host_.Count(0x02, 8).ok());
    ASSERT_TRUE(host_.Out(0x05, {0x08}).ok());  // ends with 8 bytes never sent
    // Misuse is recorded but not refused: the transfers above all succeed, and three of them leave
    // an error each.
    EXPECT_EQ(scanner_.ProtocolErrors().size(), 3u);
    // The stop sequence of the engine is clean: 0x05 then 0xC0 with one byte.
    scanner_.ClearRecords();
    ASSERT_TRUE(host_.Out(0x05, {0xF3}).ok());
    ASSERT_TRUE(host_.Out(0xC0, {0xF3}).ok());
    EXPECT_TRUE(scanner_.ProtocolErrors().empty());
}

TEST_F(VirtualScannerTest, MemoryOutlivesTheHostThatWroteIt) {
    {
        Host first(scanner_);
        ASSERT_TRUE(first.WriteMemory(2, 0, {0x5A, 0xA5}));
    }
    // A new `Host` has no knowledge of the earlier write, so the bytes must come from the scanner
    // itself.
    Host second(scanner_);
    EXPECT_EQ(second.ReadMemory(2, 0, 2), (std::vector<uint8_t>{0x5A, 0xA5}));
}

// The engine hook sees every applied pair and can take over bulk-in.
TEST_F(VirtualScannerTest, EngineSeesRegisterWritesAndServesScanData) {
    // The scanner takes ownership of the engine, so the engine records through a pointer into the
    // test's own vector. That vector must still exist whenever a register is written.
    struct Engine : DeviceEngine {
        std::vector<uint16_t>* written;
        explicit Engine(std::vector<uint16_t>* w) : written(w) {}
        void RegisterWritten(DeviceState& state, uint16_t address, uint8_t value) override {
            written->push_back(address);
            if (address == 0xF4 && value == 1) {
                // Set directly in the device state, as the device's own doing, so it does not
                // appear among the recorded host writes.
                state.registers.Set(0x04, 1);  // data available
            }
        }
        bool ServesBulkIn(DeviceState& state) override { return state.registers.Get(0xF4) == 1; }
        ScanDataResult ReadScanData(DeviceState&, uint8_t* data, uint32_t length) override {
            std::iota(data, data + length, uint8_t{0x40});
            return {length, std::nullopt};
        }
    };
    std::vector<uint16_t> written;
    scanner_.SetEngine(std::make_unique<Engine>(&written));
    ASSERT_TRUE(host_.WriteRegisters({{0x5F, 1}, {0x20, 0}, {0x5F, 0}, {0xF4, 1}}));
    // Addresses arrive with their bank: 0x20 written in bank 1 is reported as 0x120. The bank
    // select is reported as plain 0x5F even when written from bank 1.
    EXPECT_EQ(written, (std::vector<uint16_t>{0x5F, 0x120, 0x5F, 0xF4}));
    EXPECT_EQ(Read(0x04), 1);
    std::vector<uint8_t> data(4);
    // Scan data from the engine is announced like a memory read before the bulk transfer.
    ASSERT_TRUE(host_.Count(0x03, 4).ok());
    ASSERT_TRUE(scanner_.BulkIn(data.data(), 4).ok());
    EXPECT_EQ(data, (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43}));
}

TEST(VirtualScannerTime, SlowBusTransfersTakeVirtualTime) {
    VirtualClock clock;
    VirtualScanner scanner(clock, VirtualScannerOptions::SlowBus());
    Host host(scanner);
    // Taking a difference keeps the check independent of the clock's starting value.
    const uint64_t before = clock.Now();
    ASSERT_TRUE(host.WriteMemory(0, 0, std::vector<uint8_t>(102400)));
    EXPECT_EQ(clock.Now() - before, 103u);  // 102400 bytes at 1000 bytes per ms, rounded up
}

// Two threads transferring at once: every transfer handled whole, numbered once.
TEST(VirtualScannerThreads, TransfersFromTwoThreadsAreEachHandledOnce) {
    VirtualClock clock;
    VirtualScanner scanner(clock);
    constexpr int kEach = 200;
    auto writer = [&] {
        Host host(scanner);
        for (int i = 0; i < kEach; ++i) {
            // Both registers get the same value in one list. `kEach` must stay at 256 or less, or
            // the cast would wrap and the final comparison with `kEach - 1` would fail.
            host.WriteRegisters({{0x60, static_cast<uint8_t>(i)}, {0x61, static_cast<uint8_t>(i)}});
        }
    };
    auto reader = [&] {
        Host host(scanner);
        uint8_t value;
        for (int i = 0; i < kEach; ++i) {
            host.In(0xD0, value);
        }
    };
    std::thread a(writer);
    std::thread b(reader);
    a.join();
    b.join();
    const auto records = scanner.Records();
    // Each call in either thread must make exactly one transfer, which gives 400 records in all.
    ASSERT_EQ(records.size(), 2u * kEach);
    std::set<uint64_t> numbers;
    for (const auto& r : records) {
        EXPECT_TRUE(r.result.ok());
        numbers.insert(r.number);
    }
    EXPECT_EQ(numbers.size(), records.size());
    // With 400 distinct numbers, a largest value of 400 shows that numbering did not run ahead of
    // the records.
    EXPECT_EQ(*numbers.rbegin(), 2u * kEach);
    // Only one thread writes registers, so the last value is 199 however the two threads
    // interleave.
    EXPECT_EQ(scanner.Register(0x60), kEach - 1);
    EXPECT_EQ(scanner.Register(0x61), kEach - 1);
}

}  // namespace
}  // namespace s120::sim
