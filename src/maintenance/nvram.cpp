/*
 * Clocks 16-bit words into and out of a serial memory over abstract lines, and uses that to store
 * a model number with a check byte. Each word write is bracketed by write enable and write
 * disable, and succeeds only if the memory signals ready. The model number write may be repeated,
 * each attempt sensing at a slower pace that reaches the sensing code through the context's
 * NvramAttempt.
 */
#include "maintenance/nvram.h"

#include "device/device_link.h"

namespace s120 {

namespace {

void SendBits(NvramLines& lines, uint32_t value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) {
        lines.DataIn(((value >> bit) & 1) != 0);
        lines.ClockLine(true);
        lines.ClockLine(false);
    }
}

// Chip select low then high, and the start bit.
void Start(NvramLines& lines) {
    lines.ClockLine(false);
    lines.DataIn(true);
    lines.ChipSelect(false);
    lines.ChipSelect(true);
    lines.ClockLine(true);
    lines.ClockLine(false);
}

// Ten passes of ten thousand steps: a pause of some microseconds that takes no tick.
void ShortSpin() {
    // Volatile keeps the compiler from removing the loops, which have no other effect.
    volatile uint32_t sink = 0;
    for (int pass = 0; pass < 10; ++pass) {
        for (uint32_t step = 0; step < 10000; ++step)
            sink = step;
    }
    (void)sink;
}

}  // namespace

// The command's top bit is 1 and serves as the start bit, so Start is not called: 0x98 goes out as
// 1 0011 0000.
void NvramEnableWrite(NvramLines& lines, bool on) {
    lines.ChipSelect(false);
    lines.ClockLine(false);
    lines.ChipSelect(true);
    // Nine bits: the command byte, then a 0.
    SendBits(lines, uint32_t{on ? kNvramWriteEnable : kNvramWriteDisable} << 1, 9);
    lines.ChipSelect(false);
}

bool NvramWriteWord(NvramLines& lines, Clock& clock, uint8_t address, uint16_t data) {
    NvramEnableWrite(lines, true);
    Start(lines);
    SendBits(lines, kNvramWriteOpcode | (address & 0x3F), 8);
    SendBits(lines, data, 16);
    // Dropping chip select starts the programming; raising it again puts the busy state on
    // data-out.
    lines.ChipSelect(false);
    clock.Sleep(1);
    lines.ChipSelect(true);
    bool ready = false;
    for (uint32_t sense = 0; sense < kNvramBusySenses && !ready; ++sense) {
        lines.ClockLine(true);
        ready = lines.SenseDataOut();
        if (!ready)
            lines.ClockLine(false);
    }
    lines.ClockLine(false);
    lines.ChipSelect(false);
    // Sent after a timeout too, so that a failed write also ends with the disable command.
    NvramEnableWrite(lines, false);
    return ready;
}

uint16_t NvramReadWord(NvramLines& lines, uint8_t address) {
    Start(lines);
    SendBits(lines, kNvramReadOpcode | (address & 0x3F), 8);
    uint16_t word = 0;
    for (int bit = 0; bit < 16; ++bit) {
        lines.ClockLine(true);
        word = static_cast<uint16_t>((word << 1) | (lines.SenseDataOut() ? 1 : 0));
        lines.ClockLine(false);
    }
    lines.ChipSelect(false);
    return word;
}

bool ScannerNvramLines::SenseDataOut() {
    uint32_t value = 0;
    const bool high =
        device_.commands.ReadRegister(0x02, 8, value) == kTransportOk && (value & 0x04) != 0;
    switch (device_.context.NvramAttempt) {
        case 0:
            break;
        case 1:
            ShortSpin();
            break;
        default:
            device_.clock.BusyWait(1);
            break;
    }
    return high;
}

namespace {
constexpr uint8_t kNvramAttempts = 3;
}  // namespace

// A valid word holding another number returns 0 at once; only a timed-out write or an invalid word
// leads to another attempt. Model 5 is stored as 0xFA05, while 0xFFFF is invalid: its low byte is
// 255, but 255 minus its high byte is 0.
uint32_t WriteModelNumber(const DeviceLink& device, uint8_t model) {
    ScannerNvramLines lines(device);
    for (uint8_t attempt = 0; attempt < kNvramAttempts; ++attempt) {
        device.context.NvramAttempt = attempt;
        // A write whose busy wait ran out has failed; its word is not read back.
        if (!NvramWriteWord(lines, device.clock, 0, ModelNumberWord(model)))
            continue;
        const uint16_t word = NvramReadWord(lines, 0);
        if (ModelNumberWordValid(word))
            return (word & 0xFF) == model ? 1 : 0;
    }
    return 0;
}

}  // namespace s120
