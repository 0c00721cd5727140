/*
 * Starts a prepared scan and then reads its data in chunks. StartScanData must succeed first: it
 * loads the registers, triggers the scan, waits for data and resets the counters in
 * context.transfer. Each ReadScanData plans its request from those counters, splits it into chunks
 * and advances BytesDelivered only when all of them arrived. ProgramPiece remembers the last
 * length the scanner took, so equal chunks in a row cost one register write.
 */
#include "device/scan_data.h"

#include <algorithm>
#include <cstring>

#include "device/afe_registers.h"
#include "device/carriage_moves.h"
#include "device/device_link.h"
#include "device/first_line_bound.h"
#include "device/motor_loading.h"

namespace s120 {

namespace {

// Registers 0x7C-0x7F take half the byte count, low byte first: a piece of 0x10000 bytes is sent
// as 0x8000, so 0x7D gets 0x80 and the others 0. The lowest bit is lost, so pieces need to be
// even.
TransportResult ProgramPiece(const DeviceLink& device, uint32_t piece) {
    ScanDataTransfer& transfer = device.context.transfer;
    if (transfer.ProgrammedPiece == piece)
        return kTransportOk;
    RegisterList length{{0x7C, static_cast<uint8_t>(piece >> 1)},
                        {0x7D, static_cast<uint8_t>(piece >> 9)},
                        {0x7E, static_cast<uint8_t>(piece >> 17)},
                        {0x7F, static_cast<uint8_t>(piece >> 25)}};
    const TransportResult status = device.commands.WriteRegisters(length);
    // Only a length the scanner has taken counts as programmed: after a failed write the next
    // read must program it again rather than trust a length the scanner never saw.
    if (status == kTransportOk)
        transfer.ProgrammedPiece = piece;
    device.commands.clock().Sleep(2);
    return status;
}

}  // namespace

TransportResult StartScanData(const DeviceLink& device, ScanSettings& settings) {
    ScannerContext& context = device.context;
    ControllerCommands& commands = device.commands;
    Clock& clock = commands.clock();

    TransportResult status = commands.StopTrigger(0, true);
    if (status != kTransportOk)
        return status;
    context.ScanRegsLow.Set(0xFF, static_cast<uint8_t>(context.ScanRegsLow.Get(0xFF) | 0xE0));
    status = SetMotorDrive(device, settings, 0);
    if (status == kTransportOk)
        status = InitACCDECTbl(device, settings);
    if (status == kTransportOk)
        status = WriteAFERegister(device, settings.exposureTime, settings.trialOffset);
    if (status == kTransportOk)
        status = commands.WriteHighRegisters(context.ScanRegsHigh);
    if (status == kTransportOk)
        status = commands.WriteHigh2Registers(context.ScanRegsHigh2);
    // The low registers go after the ramps because building those can still change them:
    // BuildScanRamps stores its pad in 0xAE-0xAF.
    if (status == kTransportOk)
        status = commands.WriteRegisters(context.ScanRegsLow);
    if (status != kTransportOk)
        return status;
    clock.BusyWait(100);
    status =
        commands.WriteRegisters(RegisterList{{0xF8, context.ScanRegsLow.Get(0xF8)}, {0xF4, 0x01}});
    if (status != kTransportOk)
        return status;

    clock.Sleep(5);
    // A scan engine that gives no line long after its programme has brought the first one
    // is not going to: the lamp, motor and data path of a working scanner deliver it in time.
    const uint32_t polls = DataReadyPolls(settings, context.ScanRegsLow, context.ClockPeriodNs);
    uint32_t available = 0;
    for (uint32_t poll = 0;; ++poll) {
        status = commands.ReadRegister(0x04, 16, available);
        if (status != kTransportOk)
            return status;
        if (available != 0)
            break;
        if (poll + 1 >= polls)
            return kScanDataNeverReady;
        clock.Sleep(kDataReadyPollMs);
    }
    clock.Sleep(5);
    const uint32_t lineBytes =
        static_cast<uint32_t>(settings.hwPixels) * settings.hwBitsPerPixel / 8;
    context.transfer.BytesExpected = lineBytes * (static_cast<uint32_t>(settings.hwLines) + 1);
    context.transfer.BytesDelivered = 0;
    // A piece that carries data is never 0 bytes long, so the first such read of the scan programs
    // its length anew.
    context.transfer.ProgrammedPiece = 0;
    return kTransportOk;
}

ScanDataRequest PlanScanDataRead(uint32_t length, uint32_t bytesDelivered, uint32_t bytesExpected) {
    ScanDataRequest request;
    request.count = length + (length & 1);
    const uint64_t end = static_cast<uint64_t>(bytesDelivered) + request.count;
    if (end > bytesExpected) {
        // Rounding up to 16 can push BytesDelivered past BytesExpected, so the difference is
        // guarded against wrapping below zero.
        const uint32_t remaining =
            bytesExpected > bytesDelivered ? bytesExpected - bytesDelivered : 0;
        if (remaining != 0) {
            request.zeroFrom = remaining;
            request.zeroUntil = request.count;
            // With 100 bytes left of a 200-byte request, 112 are asked for and bytes 100 to 199
            // are zeroed; for a 104-byte request the minimum caps the count at 104, so the buffer
            // is not overrun.
            const uint32_t rounded = (remaining + 15) & ~15u;
            request.count = std::min(rounded, request.count);
        }
    }
    return request;
}

TransportResult ReadScanData(const DeviceLink& device, uint8_t* destination, uint32_t length) {
    if (length > kMaxScanDataRead)
        return kTransportNoMemory;
    ScannerContext& context = device.context;
    ScanDataTransfer& transfer = context.transfer;
    const ScanDataRequest request =
        PlanScanDataRead(length, transfer.BytesDelivered, transfer.BytesExpected);
    // Zeroing comes before the transfer, since the rounded-up bytes from the scanner may land in
    // the same range.
    if (request.zeroUntil > request.zeroFrom)
        std::memset(destination + request.zeroFrom, 0, request.zeroUntil - request.zeroFrom);

    // A chunk limit of 0 would give empty pieces and a loop that never advances.
    const uint32_t maxChunk = std::max<uint32_t>(context.MaxReadChunk, 2);
    TransportResult status = ProgramPiece(device, std::min(request.count, maxChunk));
    uint32_t done = 0;
    while (done < request.count && status == kTransportOk) {
        const uint32_t piece = std::min(request.count - done, maxChunk);
        status = ProgramPiece(device, piece);
        if (status != kTransportOk)
            break;
        // This request carries the full byte count, unlike the halved one in 0x7C-0x7F.
        const uint8_t count[4] = {static_cast<uint8_t>(piece), static_cast<uint8_t>(piece >> 8),
                                  static_cast<uint8_t>(piece >> 16),
                                  static_cast<uint8_t>(piece >> 24)};
        status = device.usb().USBControlOut(request::kReadMemoryPiece, 0, 4, count);
        if (status == kTransportOk)
            status = device.usb().USBBulkIn(destination + done, piece);
        done += piece;
    }
    // After a failure partway the counter stays put, though earlier pieces are already in the
    // buffer.
    if (status == kTransportOk)
        transfer.BytesDelivered += request.count;
    return status;
}

}  // namespace s120
