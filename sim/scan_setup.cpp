/*
 * Decodes the registers into one ScanSetup, in an order where later values build on earlier ones:
 * mode and pixels, then the line period, then bytes per line and how many lines the ring holds.
 * Settings that allow no line are described in the problem field, which makes ScanEngine::Start
 * deliver none.
 */
#include "sim/scan_setup.h"

#include <algorithm>

namespace s120::sim {

int32_t SensorLeadIn(uint16_t modeDpi) {
    return modeDpi == 300 ? 100 : modeDpi == 600 ? 114 : 142;
}

ScanSetup DecodeScanSetup(const RegisterFile& registers) {
    ScanSetup setup;
    const uint8_t format = registers.Get(0xF5);
    setup.colour = (format & 0x01) == 0;
    const uint8_t depth = (format >> 1) & 0x03;
    // A depth field of 3 is also taken as 8 bits.
    setup.bits = depth == 1 ? 16 : depth == 2 ? 1 : 8;

    // 0x95 bit 6 sets the coarse modes; of those, 0xB3 = 0 is the 600-dpi mode.
    const bool coarse = (registers.Get(0x95) & 0x40) != 0;
    setup.modeDpi = !coarse ? 1200 : registers.Get(0xB3) == 0 ? 600 : 300;
    const uint32_t scale = registers.GetLittleEndian(0x9E, 2);
    setup.xDpi = setup.modeDpi * (scale == 0 ? 1.0 : scale / 32768.0);

    const uint32_t counterEnd = registers.GetLittleEndian(0x1F6, 2);
    // A counter end of 9 or less gives no pixels; without the test the unsigned subtraction would
    // wrap to a huge width.
    setup.pixels = counterEnd > 9 ? counterEnd - 9 : 0;
    setup.firstPixel =
        static_cast<int32_t>(registers.GetLittleEndian(0xB4, 2)) - SensorLeadIn(setup.modeDpi);

    setup.exposure = registers.GetLittleEndian(0xB0, 2);
    uint64_t extra = registers.GetLittleEndian(0xC9, 2);
    if (extra != 0) {
        extra += 1;
    }
    // With an exposure of 5000 and the other registers 0, this is 5000 + 3 + 4 = 5007 clocks, or
    // 15021 for a colour line.
    uint64_t period = setup.exposure + registers.Get(0xB2) + 3 * (registers.Get(0xB3) + 1) + 4 +
                      2 * registers.Get(0xD9) + extra;
    period *= registers.Get(0xCB) + 1;
    setup.linePeriod = std::max<uint64_t>(setup.colour ? 3 * period : period, 1);

    const uint32_t samples = setup.colour ? 3 : 1;
    // One-bit lines ignore colour and round up to whole bytes: 2550 pixels take 319 bytes, against
    // 15300 in 16-bit colour.
    setup.lineBytes =
        setup.bits == 1 ? (setup.pixels + 7) / 8 : setup.pixels * samples * (setup.bits / 8);
    const uint32_t ringStart = registers.GetLittleEndian(0xA0, 3) & 0xFFFFF;
    const uint32_t ringEnd = registers.GetLittleEndian(0xA3, 3) & 0xFFFFF;
    // Both ends belong to the ring and a word is two bytes, so 0 to 0xFFFFF is 2097152 bytes, or
    // 137 whole lines of 15300. An end below the start gives an empty ring.
    const uint64_t ringBytes = ringEnd >= ringStart ? 2ull * (ringEnd - ringStart + 1) : 0;
    setup.ringLines = setup.lineBytes == 0 ? 0 : ringBytes / setup.lineBytes;

    // Tested first, because zero pixels also make ringLines 0 and the ring would be named as the
    // cause.
    if (setup.pixels == 0) {
        setup.problem = "no pixels per line (bank-1 0x1F6-0x1F7)";
    } else if (setup.ringLines == 0) {
        setup.problem = "the image ring (0xA0-0xA5) cannot hold one line";
    }
    return setup;
}

}  // namespace s120::sim
