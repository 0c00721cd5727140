// Transfers through real libusb reach the virtual scanner exactly as they do in process.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "sim/transfer_record.h"
#include "tests/usb/libusb_test_fixture.h"
#include "transport/controller_commands.h"

namespace s120::test {
namespace {

// The wire as the scanner saw it: one trace line per transfer, without its number.
std::vector<std::string> Wire(const sim::VirtualScanner& scanner) {
    std::vector<std::string> lines;
    for (const sim::TransferRecord& record : scanner.Records()) {
        std::string line = sim::FormatTransferLine(record);
        lines.push_back(line.substr(line.find(' ') + 1));
    }
    return lines;
}

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return data;
}

// One command primitive, run on a driver's command layer; what it reads goes to `out`.
struct Primitive {
    const char* name;
    std::function<TransportResult(ControllerCommands&, std::vector<uint8_t>& out)> run;
};

const Primitive kPrimitives[] = {
    {"WriteRegisters",
     [](ControllerCommands& c, std::vector<uint8_t>&) {
         std::vector<uint8_t> list;
         for (uint8_t i = 0; i < 61; ++i)
             list.insert(list.end(), {uint8_t(0x20 + i), i});
         return c.WriteRegisters(list);
     }},
    {"WriteHighRegisters",
     [](ControllerCommands& c, std::vector<uint8_t>&) {
         return c.WriteHighRegisters(RegisterList{{0x168, 0xC8}, {0x16C, 0x1C}});
     }},
    {"ReadRegister",
     [](ControllerCommands& c, std::vector<uint8_t>& out) {
         uint32_t value = 0;
         TransportResult result = c.ReadRegister(0x1C, 32, value);
         for (int i = 0; i < 4; ++i)
             out.push_back(static_cast<uint8_t>(value >> (8 * i)));
         return result;
     }},
    {"SetHostState",
     [](ControllerCommands& c, std::vector<uint8_t>&) { return c.SetHostState(4); }},
    {"WakeController",
     [](ControllerCommands& c, std::vector<uint8_t>&) { return c.WakeController(); }},
    {"StopEngine", [](ControllerCommands& c, std::vector<uint8_t>&) { return c.StopEngine(1); }},
    {"StopTrigger",
     [](ControllerCommands& c, std::vector<uint8_t>&) { return c.StopTrigger(20, true); }},
    {"SetLampRegisters",
     [](ControllerCommands& c, std::vector<uint8_t>&) { return c.SetLampRegisters(); }},
    {"SetPowerSaveRegisters",
     [](ControllerCommands& c, std::vector<uint8_t>&) { return c.SetPowerSaveRegisters(13); }},
    {"ReadBusSpeed",
     [](ControllerCommands& c, std::vector<uint8_t>& out) {
         uint8_t speed = 0;
         TransportResult result = c.ReadBusSpeed(speed);
         out.push_back(speed);
         return result;
     }},
    {"WriteMemory",
     [](ControllerCommands& c, std::vector<uint8_t>&) {
         std::vector<uint8_t> data = Pattern(0x10000, 3);
         return c.WriteMemory(0x30, data.data(), static_cast<uint32_t>(data.size()),
                              MemoryArea::Table2);
     }},
    // Two pieces of MaxReadChunk, each split into 0xFC00-byte bulk reads.
    {"ReadMemory",
     [](ControllerCommands& c, std::vector<uint8_t>& out) {
         out.resize(0x100000);
         return c.ReadMemory(0, out.data(), static_cast<uint32_t>(out.size()), MemoryArea::Image);
     }},
};

// The same primitive on two scanners in the same state: one in process, one behind libusb.
class SameWire : public LibusbTest, public ::testing::WithParamInterface<Primitive> {};

TEST_P(SameWire, AsInProcess) {
    const Primitive& primitive = GetParam();
    const std::vector<uint8_t> image = Pattern(0x100000, 11);

    TestPlatform inProcess;
    std::unique_ptr<Driver> direct = inProcess.MakeInitializedDriver();
    inProcess.scanner->PokeMemory(0, 0, image);
    inProcess.scanner->ClearRecords();

    EmulatedDevice& device = Plug();
    device.scanner->PokeMemory(0, 0, image);
    DriverOnLibusb viaLibusb(Bus());
    ASSERT_EQ(viaLibusb->InitializeDriver(), 1);
    device.scanner->ClearRecords();

    std::vector<uint8_t> directOut;
    std::vector<uint8_t> libusbOut;
    TransportResult directResult = primitive.run(direct->commands(), directOut);
    TransportResult libusbResult = primitive.run(viaLibusb->commands(), libusbOut);

    EXPECT_EQ(directResult, kTransportOk);
    EXPECT_EQ(libusbResult, directResult);
    EXPECT_TRUE(libusbOut == directOut) << "the data read differ";
    std::vector<std::string> wire = Wire(*device.scanner);
    EXPECT_FALSE(wire.empty());
    EXPECT_EQ(wire, Wire(*inProcess.scanner));
    EXPECT_TRUE(device.scanner->ProtocolErrors().empty());
    EXPECT_EQ(device.scanner->PeekMemory(2, 0x30, 0x10000),
              inProcess.scanner->PeekMemory(2, 0x30, 0x10000));
}

INSTANTIATE_TEST_SUITE_P(Primitives, SameWire, ::testing::ValuesIn(kPrimitives),
                         [](const auto& info) { return info.param.name; });

// During a scan the reader thread reads bulk data while the caller's thread reads registers;
// both share the process's one handle and neither sees the other's bytes.
class SharedHandle : public LibusbTest {};

TEST_F(SharedHandle, ReaderAndCallerTransferAtOnce) {
    constexpr uint32_t kPieces = 64;
    constexpr uint32_t kPiece = 0x8000;
    EmulatedDevice& device = Plug();
    const std::vector<uint8_t> image = Pattern(kPieces * kPiece, 5);
    device.scanner->PokeMemory(0, 0, image);
    ASSERT_TRUE(Transport().FindScanner());
    const uint8_t goodTiming[] = {0x79, 0x40};
    ASSERT_EQ(Transport().USBControlOut(0xB0, 0, 2, goodTiming), kTransportOk);

    // The reader streams image memory from address 0 on, one announced piece at a time.
    std::vector<uint8_t> received(image.size());
    std::atomic<uint32_t> readerFailures{0};
    std::thread reader([&] {
        for (uint32_t i = 0; i < kPieces; ++i) {
            const uint8_t count[4] = {uint8_t(kPiece), uint8_t(kPiece >> 8), 0, 0};
            if (Transport().USBControlOut(0x03, 0, 4, count) != kTransportOk ||
                Transport().USBBulkIn(received.data() + i * kPiece, kPiece) != kTransportOk) {
                ++readerFailures;
            }
        }
    });
    // Meanwhile the caller reads the identity register again and again.
    uint32_t callerFailures = 0;
    for (int i = 0; i < 200; ++i) {
        const uint8_t select[2] = {0x8B, 0x1C};
        uint8_t value = 0;
        if (Transport().USBControlOut(0xB0, 0, 2, select) != kTransportOk ||
            Transport().USBControlIn(0x07, 0, 1, &value) != kTransportOk || value != 'S') {
            ++callerFailures;
        }
    }
    reader.join();

    EXPECT_EQ(readerFailures.load(), 0u);
    EXPECT_EQ(callerFailures, 0u);
    EXPECT_TRUE(received == image) << "the scan data were damaged or mixed up";
    EXPECT_TRUE(device.scanner->ProtocolErrors().empty());
}

}  // namespace
}  // namespace s120::test

namespace s120::test {
namespace {

// Two processes share one scanner, each through its own libusb session, taking turns as the
// device lock lets them: the interface is held only while a transfer is under way.
class TwoProcesses : public LibusbTest {};

TEST_F(TwoProcesses, TakeTurnsWithTheScanner) {
    Plug();
    LibusbBus otherBus(options);
    UsbTransport other(otherBus, kDefaultUsbIds);
    ASSERT_TRUE(Transport().FindScanner());
    ASSERT_TRUE(other.FindScanner());

    const uint8_t select[2] = {0x8B, 0x1C};
    uint8_t value = 0;
    for (int turn = 0; turn < 3; ++turn) {
        EXPECT_EQ(Transport().USBControlOut(0xB0, 0, 2, select), kTransportOk);
        EXPECT_EQ(other.USBControlOut(0xB0, 0, 2, select), kTransportOk);
        EXPECT_EQ(other.USBControlIn(0x07, 0, 1, &value), kTransportOk);
        EXPECT_EQ(value, 'S');
    }

    // While one process is in the middle of a transfer, the other cannot have the device.
    std::unique_ptr<UsbDevice> busy = Bus().Open(0);
    ASSERT_TRUE(busy);
    uint8_t pair[4] = {0x8B, 0x1C, 0x8B, 0x1C};
    ASSERT_TRUE(busy->Control(ClassDriverSetup(false, 0xB0, 0, 4), pair).ok());
    EXPECT_EQ(other.USBControlIn(0x07, 0, 1, &value), kTransportFailed);
    busy.reset();
    EXPECT_EQ(other.USBControlIn(0x07, 0, 1, &value), kTransportOk);
}

}  // namespace
}  // namespace s120::test
