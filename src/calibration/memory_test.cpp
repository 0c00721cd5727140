/*
 * Tests scanner memory by writing a pattern, reading it back and comparing. The image memory pass
 * comes first and also supplies the timing for the bus class; the table memories are tried only in
 * confirming mode and only after that pass found no difference. One status runs through the
 * transfers, and a data difference is turned into a mismatch only when no transfer failed.
 */
#include "calibration/memory_test.h"

#include <algorithm>
#include <random>

#include "device/device_link.h"

namespace s120 {

namespace {

constexpr uint32_t kMinimumBuffer = 3072;
constexpr uint32_t kBufferSlack = 128;
constexpr uint32_t kWriteSettleMs = 20;

uint32_t CountDifferences(const uint8_t* a, const uint8_t* b, uint32_t bytes) {
    uint32_t differing = 0;
    for (uint32_t k = 0; k < bytes; ++k)
        differing += a[k] != b[k] ? 1 : 0;
    return differing;
}

}  // namespace

uint32_t TransferRateClass(uint32_t bytes, uint32_t elapsedMs) {
    // In 64 bits: the product of a large test and 1000 would not fit 32.
    const uint64_t rate = ((static_cast<uint64_t>(bytes) * 1000) >> 10) / std::max(elapsedMs, 1u);
    // 10240 bytes in 8 ms give 10000 / 8 = 1250 and count as fast; in 9 ms they give 1111 and
    // count as slow.
    return rate > 1200 ? kFastBusRate : kSlowBusRate;
}

TransportResult MemoryTest(const DeviceLink& device, MemoryTestMode mode, uint32_t sizeKiB) {
    ScannerContext& context = device.context;
    ControllerCommands& commands = device.commands;
    Clock& clock = commands.clock();

    // Its status does not count: the bus-speed request below decides the running status.
    commands.WriteRegisters(RegisterList{{0x79, context.MemoryTiming}, {0x86, 0x00}});

    // Multiplied in 64 bits so that a huge `sizeKiB` can't wrap to a small size and slip past the
    // limit; 16384 KiB is the largest accepted.
    const uint64_t size64 = static_cast<uint64_t>(sizeKiB) * 1024;
    if (size64 > 0x1000000)
        return kTransportNoMemory;  // far beyond the scanner's image memory
    const uint32_t size = static_cast<uint32_t>(size64);
    // The minimum keeps room for the 1536 random bytes even when the image test is smaller than
    // that.
    const size_t bufferBytes = std::max(size, kMinimumBuffer) + kBufferSlack;
    WorkBuffer written = device.memory.Allocate(bufferBytes);
    WorkBuffer read = device.memory.Allocate(bufferBytes);
    if (!written || !read)
        return kTransportNoMemory;
    // 0xCC has four bits set and the pattern bytes have one, so any byte the read leaves untouched
    // counts as a difference.
    std::fill(read.data(), read.data() + bufferBytes, 0xCC);

    // Set before the query, so the slow class stands if the query fails.
    context.TransferRate = kSlowBusRate;
    uint8_t busSpeed = 0;
    TransportResult status = commands.ReadBusSpeed(busSpeed);
    if (status == kTransportOk)
        context.TransferRate = busSpeed != 0 ? kFastBusRate : kSlowBusRate;

    // Gives 1, 2, 4, ... 128 and repeats every 8 bytes, so each data bit is driven both high and
    // low.
    for (uint32_t k = 0; k < size; ++k)
        written.data()[k] = static_cast<uint8_t>(1u << (k % 8));
    if (status == kTransportOk)
        status = commands.WriteMemory(0, written.data(), size, MemoryArea::Image);
    clock.Sleep(kWriteSettleMs);
    const uint32_t start = clock.TickCount();
    if (status == kTransportOk)
        status = commands.ReadMemory(0, read.data(), size, MemoryArea::Image);
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps between the two
    // readings.
    const uint32_t elapsed = clock.TickCount() - start;
    if (context.TransferRate == kSlowBusRate)
        context.TransferRate = TransferRateClass(size, elapsed);
    uint32_t differing = 0;
    if (status == kTransportOk)
        differing = CountDifferences(written.data(), read.data(), size);

    if (mode == MemoryTestMode::Confirming && differing == 0) {
        // Seeded from the tick count: a different pattern each run, reproducible on a
        // virtual clock.
        std::minstd_rand random(clock.TickCount());
        for (MemoryArea area : {MemoryArea::Table1, MemoryArea::Table2}) {
            if (status != kTransportOk || differing != 0)
                break;
            for (uint32_t k = 0; k < kRandomTestBytes; ++k)
                written.data()[k] = static_cast<uint8_t>(random() >> 8);
            // Clears what the previous read left, so old data can't stand in for this area's.
            std::fill(read.data(), read.data() + kRandomTestBytes, 0);
            status = commands.WriteMemory(0, written.data(), kRandomTestBytes, area);
            if (status == kTransportOk)
                status = commands.ReadMemory(0, read.data(), kRandomTestBytes, area);
            if (status == kTransportOk &&
                !std::equal(written.data(), written.data() + kRandomTestBytes, read.data())) {
                differing = 1;
                status = kTransportMismatch;
            }
        }
    }
    if (status == kTransportOk && differing != 0)
        status = kTransportMismatch;
    return status;
}

}  // namespace s120
