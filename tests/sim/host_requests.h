// A minimal host side for the virtual scanner's own tests: vendor requests in the form the
// controller expects (one byte sent as four copies, two as two pairs), register lists, register
// reads and memory transfers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/usb.h"
#include "sim/virtual_scanner.h"

namespace s120::sim::testing {

// Turns register writes, memory transfers, carriage moves and scans into vendor control requests
// and bulk transfers on a VirtualScanner. Control traffic passes through Out or In, which build
// the setup packet here: lengths above 1 get request byte 0x04, the rest 0x0C. Moves and scans
// first load their ramp tables into memory, then write register lists whose last pair sets 0xF4 to
// 1, since that write starts the engine with whatever the other registers hold. Scan data is then
// collected with ReadScanData, and a move is awaited with WaitMotorIdle.
inline SetupPacket VendorSetup(bool in, uint16_t code, uint16_t length) {
    return SetupPacket{in ? kRequestTypeVendorIn : kRequestTypeVendorOut,
                       static_cast<uint8_t>(length > 1 ? 0x04 : 0x0C), code, 0, length};
}

// Holds no state of its own beyond a reference, so the scanner must outlive the Host, and several
// Hosts on one scanner would share its register selection and start address.
class Host {
  public:
    explicit Host(VirtualScanner& scanner) : scanner_(scanner) {}

    UsbResult Out(uint16_t code, std::vector<uint8_t> bytes) {
        if (bytes.size() == 1) {
            bytes.assign(4, bytes[0]);
        } else if (bytes.size() == 2) {
            // The braced list copies the elements before the assignment replaces them, so reading
            // `bytes` on both sides is sound. The pair {0x8B, 0x01} goes out as 8B 01 8B 01.
            bytes = {bytes[0], bytes[1], bytes[0], bytes[1]};
        }
        return scanner_.Control(VendorSetup(false, code, static_cast<uint16_t>(bytes.size())),
                                bytes.data());
    }
    // Four bytes, least significant first, which is a length Out passes through unchanged. A count
    // of 1024 is sent as 00 04 00 00.
    UsbResult Count(uint16_t code, uint32_t count) {
        return Out(code, {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                          static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)});
    }
    bool In(uint16_t code, uint8_t& value) {
        return scanner_.Control(VendorSetup(true, code, 1), &value).ok();
    }

    // An empty list sends nothing and returns true. After a failure the remaining pieces are not
    // sent, but those before it have already gone out.
    bool WriteRegisters(std::initializer_list<std::pair<uint8_t, uint8_t>> pairs) {
        std::vector<uint8_t> list;
        for (auto [reg, value] : pairs) {
            list.push_back(reg);
            list.push_back(value);
        }
        // 64 bytes are 32 pairs, and because the piece size is even a register is never parted
        // from its value. With 33 pairs the second piece holds one pair, which Out then doubles.
        for (size_t at = 0; at < list.size(); at += 64) {
            const size_t end = std::min(list.size(), at + 64);
            if (!Out(0xB0, std::vector<uint8_t>(list.begin() + at, list.begin() + end)).ok()) {
                return false;
            }
        }
        return true;
    }
    // Reads one register of the selected bank, the controller's way: select, then read back.
    bool ReadRegister(uint8_t reg, uint8_t& value) {
        // The select must come first, as request 0x07 names no register. If it fails, the read is
        // skipped and `value` keeps what the caller put there.
        return WriteRegisters({{0x8B, reg}}) && In(0x07, value);
    }

    // Start address registers 0xA0-0xA2 for `word` of `area`.
    void SetAddress(uint8_t area, uint32_t word) {
        // The word address is 24 bits wide over three registers. For area 0 it is written as
        // given; the other areas change bits in the upper two bytes.
        uint8_t a1 = static_cast<uint8_t>(word >> 8);
        uint8_t a2 = static_cast<uint8_t>(word >> 16);
        // Bit 3 of this byte is bit 11 of the word address. It tells area 1 (clear) from area 2
        // (set), so a caller's own bit 11 is lost in both. Word 0 of area 2 becomes A0 = 00, A1 =
        // 08, A2 = 80.
        if (area == 1) {
            a1 &= ~0x08;
        } else if (area == 2) {
            a1 |= 0x08;
        }
        if (area != 0) {
            a2 |= 0x80;
        }
        WriteRegisters({{0xA0, static_cast<uint8_t>(word)}, {0xA1, a1}, {0xA2, a2}});
    }
    // The order matters: address, byte count, then the data itself. A failed count or bulk
    // transfer returns before the two closing requests are sent.
    bool WriteMemory(uint8_t area, uint32_t word, const std::vector<uint8_t>& bytes) {
        SetAddress(area, word);
        if (!Count(0x02, static_cast<uint32_t>(bytes.size())).ok() ||
            !scanner_.BulkOut(bytes.data(), static_cast<uint32_t>(bytes.size())).ok()) {
            return false;
        }
        // Both closing requests carry just the low byte of the size, so a 1024-byte table sends 0
        // and a 6-byte one sends 6.
        return Out(0x05, {static_cast<uint8_t>(bytes.size())}).ok() &&
               Out(0xC0, {static_cast<uint8_t>(bytes.size())}).ok();
    }
    // An empty result means failure, unless `count` was 0. `timing` goes to register 0x79 before
    // the count request.
    std::vector<uint8_t> ReadMemory(uint8_t area, uint32_t word, uint32_t count,
                                    uint8_t timing = 0x50) {
        SetAddress(area, word);
        WriteRegisters({{0x79, timing}});
        std::vector<uint8_t> bytes(count);
        if (!Count(0x03, count).ok() || !scanner_.BulkIn(bytes.data(), count).ok()) {
            return {};
        }
        return bytes;
    }

    // A value of `count` consecutive registers of bank 0, least significant first.
    uint32_t ReadValue(uint8_t reg, int count) {
        uint32_t value = 0;
        // Goes from the highest register down so that each shift makes room for the next lower
        // byte: registers holding 34 12 give 0x1234. More than four registers would push the top
        // bytes out of the result.
        for (int i = count - 1; i >= 0; --i) {
            uint8_t byte = 0;
            ReadRegister(static_cast<uint8_t>(reg + i), byte);
            value = (value << 8) | byte;
        }
        return value;
    }
    // Sends one request per register, low byte first, so the registers change one after another.
    // `count` may be at most 4, because shifting a 32-bit value by 32 or more is undefined.
    void WriteValue(uint8_t reg, uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            WriteRegisters(
                {{static_cast<uint8_t>(reg + i), static_cast<uint8_t>(value >> (8 * i))}});
        }
    }
    // Words of a table, low byte first, padded with zeros to `bytes`.
    static std::vector<uint8_t> TableBytes(const std::vector<uint16_t>& words, size_t bytes) {
        // `bytes` is a minimum, not a limit: three words with 1024 give six data bytes and 1018
        // zeros, while 600 words give 1200 bytes.
        std::vector<uint8_t> out(std::max(bytes, words.size() * 2), 0);
        for (size_t i = 0; i < words.size(); ++i) {
            out[2 * i] = static_cast<uint8_t>(words[i]);
            out[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
        return out;
    }

  private:
    VirtualScanner& scanner_;
};

// A carriage move as the host programs one: ramp tables at the slot's move-table addresses,
// then one register list that ends with the start trigger.
struct MoveRequest {
    bool forward = true;
    std::vector<uint16_t> rampUp;    // periods in clocks
    std::vector<uint16_t> rampDown;  // periods in clocks
    // Sent as 24 bits in 0xE2-0xE4, so the value must stay below 0x1000000.
    uint32_t fullSpeedSteps = 0;
    uint16_t topPeriod = 2650;  // clocks
    // Skips the table upload and sets bit 0x20 of 0xF3. The ramp lengths are still sent, so leave
    // both vectors empty.
    bool noRamps = false;
    uint8_t slot = 63;
    uint8_t prescalerCode = 0;  // register 0xF6 bits 0-2
    uint8_t drive = 0x11;       // register 0xA6
    uint8_t phaseMode = 0x00;   // register 0x50: full steps
};

inline bool StartMove(Host& host, const MoveRequest& move) {
    // Addresses count 16-bit words. Slot 63 starts at 0xFC000, which puts the forward ramp at
    // 0xFF000 and the backward one at 0xFFC00.
    const uint32_t ramp = move.slot * 0x4000u + (move.forward ? 0x3000u : 0x3C00u);
    if (!move.noRamps) {
        // 1024 bytes are 0x200 words, so the second table starts right where the first ends. More
        // than 512 entries in `rampUp` would be overwritten by `rampDown`.
        if (!host.WriteMemory(0, ramp, Host::TableBytes(move.rampUp, 1024)) ||
            !host.WriteMemory(0, ramp + 0x200, Host::TableBytes(move.rampDown, 512))) {
            return false;
        }
    }
    const auto accel = static_cast<uint16_t>(move.rampUp.size());
    // `rampDown` has a single length register, so it can hold at most 255 entries. A forward move
    // without ramps writes 0x21 to 0xF3. 0xF4 has to stay last.
    return host.WriteRegisters(
        {{0x50, move.phaseMode},
         {0x9D, move.slot},
         {0xA6, move.drive},
         {0xF6, move.prescalerCode},
         {0xE0, static_cast<uint8_t>(accel)},
         {0xE1, static_cast<uint8_t>(accel >> 8)},
         {0xE2, static_cast<uint8_t>(move.fullSpeedSteps)},
         {0xE3, static_cast<uint8_t>(move.fullSpeedSteps >> 8)},
         {0xE4, static_cast<uint8_t>(move.fullSpeedSteps >> 16)},
         {0xE5, static_cast<uint8_t>(move.rampDown.size())},
         {0xF3, static_cast<uint8_t>((move.forward ? 0x01 : 0x02) | (move.noRamps ? 0x20 : 0x00))},
         {0xFD, static_cast<uint8_t>(move.topPeriod)},
         {0xFE, static_cast<uint8_t>(move.topPeriod >> 8)},
         {0xF4, 0x01}});
}

// The sensor seek: `steps` at `period` clocks while the home sensor is active.
inline bool StartSeek(Host& host, uint16_t period, uint32_t steps, uint8_t control = 0x32) {
    // Loads no tables and leaves the slot and ramp length registers as an earlier move set them.
    // The default control 0x32 contains the bits StartMove uses for backward (0x02) and no ramps
    // (0x20).
    return host.WriteRegisters({{0x50, 0x00},
                                {0xF3, control},
                                {0xFD, static_cast<uint8_t>(period)},
                                {0xFE, static_cast<uint8_t>(period >> 8)},
                                {0xA6, 0x1D},
                                {0xF6, 0x00},
                                {0xE2, static_cast<uint8_t>(steps)},
                                {0xE3, static_cast<uint8_t>(steps >> 8)},
                                {0xE4, static_cast<uint8_t>(steps >> 16)},
                                {0xF4, 0x01}});
}

// Polls register 0x01 every `pollMs` of virtual time until bits 0-4 are clear; returns false
// after `limit` polls.
inline bool WaitMotorIdle(Host& host, s120::Clock& clock, uint32_t pollMs = 50,
                          uint32_t limit = 100000) {
    for (uint32_t i = 0; i < limit; ++i) {
        // Starts with all bits set, so a failed register select counts as busy and is tried again
        // after the pause.
        uint8_t status = 0xFF;
        if (host.ReadRegister(0x01, status) && (status & 0x1F) == 0) {
            return true;
        }
        // Sleeping after the check lets an idle motor return without any time passing. The
        // defaults allow 100000 × 50 ms, or 5000 s of virtual time.
        clock.Sleep(pollMs);
    }
    return false;
}

// A scan as the host programs one: the registers the engine reads, the scan's motor tables at
// the slot's scan-table addresses, then the start trigger.
struct ScanProgram {
    bool colour = true;
    uint8_t bits = 8;
    uint16_t modeDpi = 300;
    uint16_t scale = 0x8000;  // 0x9E-0x9F
    uint32_t pixels = 2568;
    uint32_t left = 0;  // first document pixel
    uint16_t exposure = 3201;
    uint8_t b2 = 0x21, d9 = 0, dummy = 0;
    int b3 = -1;  // register 0xB3; -1: 0 in the 600-dpi mode, 1 in the others
    bool moving = true;
    uint8_t phaseMode = 0x00;
    std::vector<uint16_t> rampUp;  // scan tables, clocks
    std::vector<uint16_t> rampDown;
    uint16_t stepPeriod = 4865;  // 0xFD-0xFE: without the prescaler a step of value + 1 clocks
    uint16_t feedPad = 0;        // 0xEE, 0x8A: steps after the ramp before the first line
    uint16_t linePad = 0;        // 0xAE-0xAF
    uint32_t travel = 0;         // 0xF0-0xF2
    uint8_t f6 = 0;
    uint32_t ringEnd = 0xDFEFF;
    uint8_t lampLevel = 0xFF;                                         // 0x90
    // Start and end clock of the lamp for red, green and blue, so each is lit for 1000 clocks by
    // default.
    uint16_t window[3][2] = {{900, 1900}, {900, 1900}, {900, 1900}};  // 0xB8-0xC3
    uint8_t slot = 63;

    uint8_t B3() const { return static_cast<uint8_t>(b3 >= 0 ? b3 : modeDpi == 600 ? 0 : 1); }
    uint32_t lineBytes() const {
        // One-bit lines are rounded up to whole bytes and count a single channel even when
        // `colour` is set: 2569 pixels take 322 bytes. The default colour line takes 2568 × 3 =
        // 7704.
        return bits == 1 ? (pixels + 7) / 8 : pixels * (colour ? 3 : 1) * (bits / 8);
    }
    uint64_t linePeriod() const {
        // With the defaults: 3201 + 33 + 3 × 2 + 4 = 3244 clocks per exposure, times three colours
        // = 9732. Each dummy adds one more full exposure time.
        return (uint64_t{exposure} + b2 + 3 * (B3() + 1u) + 4 + 2 * d9) * (dummy + 1u) *
               (colour ? 3 : 1);
    }
};

inline bool StartScan(Host& host, const ScanProgram& scan) {
    const uint32_t base = scan.slot * 0x4000u;
    // The scan tables lie between the slot's forward and backward move tables, so loading them
    // leaves those intact. For slot 63 they start at 0xFF400 and 0xFF600.
    if (!host.WriteMemory(0, base + 0x3400, Host::TableBytes(scan.rampUp, 1024)) ||
        !host.WriteMemory(0, base + 0x3600, Host::TableBytes(scan.rampDown, 1024))) {
        return false;
    }
    const uint32_t counter = scan.pixels + 9;
    const uint8_t depth = scan.bits == 16 ? 0x02 : scan.bits == 1 ? 0x04 : 0x00;
    // 0x40 is chosen just for 600 dpi at full scale; a scaled 600-dpi scan gets 0xC0, like the
    // 300-dpi mode.
    const uint8_t mode = scan.modeDpi == 1200                          ? 0x80
                         : scan.scale == 0x8000 && scan.modeDpi == 600 ? 0x40
                                                                       : 0xC0;
    // The first document pixel sits at a different sensor position in each mode, so `left` = 0
    // starts at 100, 114 or 142.
    const uint32_t start = scan.left + (scan.modeDpi == 300   ? 100
                                        : scan.modeDpi == 600 ? 114
                                                              : 142);
    const auto accel = static_cast<uint16_t>(scan.rampUp.size());
    // 0xF6 is written twice in this function: here, between 0x5F = 1 and 0x5F = 0, with the low
    // byte of the pixel counter, and later with `scan.f6`. Keep the bracket closed before the
    // later write. 2568 pixels give 2577, sent as 11 0A.
    bool ok = host.WriteRegisters({{0x5F, 1},
                                   {0xF6, static_cast<uint8_t>(counter)},
                                   {0xF7, static_cast<uint8_t>(counter >> 8)},
                                   {0x5F, 0}});
    ok = ok && host.WriteRegisters({
                   {0xF5, static_cast<uint8_t>((scan.colour ? 0x00 : 0x01) | depth)},
                   {0x95, mode},
                   {0x9E, static_cast<uint8_t>(scan.scale)},
                   {0x9F, static_cast<uint8_t>(scan.scale >> 8)},
                   {0xB4, static_cast<uint8_t>(start)},
                   {0xB5, static_cast<uint8_t>(start >> 8)},
                   {0xB0, static_cast<uint8_t>(scan.exposure)},
                   {0xB1, static_cast<uint8_t>(scan.exposure >> 8)},
                   {0xB2, scan.b2},
                   {0xB3, scan.B3()},
                   {0xD9, scan.d9},
                   {0xC9, 0},
                   {0xCA, 0},
                   {0xCB, scan.dummy},
                   {0xA0, 0},
                   {0xA1, 0},
                   {0xA2, 0},
                   {0xA3, static_cast<uint8_t>(scan.ringEnd)},
                   {0xA4, static_cast<uint8_t>(scan.ringEnd >> 8)},
                   {0xA5, static_cast<uint8_t>(scan.ringEnd >> 16)},
                   {0x90, scan.lampLevel},
               });
    // Four registers per colour: 0xB8, 0xBC and 0xC0 are the first of each group. A failed write
    // ends the loop and keeps the scan from starting.
    for (int c = 0; c < 3 && ok; ++c) {
        const uint8_t reg = static_cast<uint8_t>(0xB8 + 4 * c);
        ok = host.WriteRegisters(
            {{reg, static_cast<uint8_t>(scan.window[c][0])},
             {static_cast<uint8_t>(reg + 1), static_cast<uint8_t>(scan.window[c][0] >> 8)},
             {static_cast<uint8_t>(reg + 2), static_cast<uint8_t>(scan.window[c][1])},
             {static_cast<uint8_t>(reg + 3), static_cast<uint8_t>(scan.window[c][1] >> 8)}});
    }
    // The trigger is written only if every earlier list went through. Nothing here clears 0xF4
    // beforehand; the optics tests write 0 to it before each new scan.
    return ok && host.WriteRegisters({
                     {0xA6, static_cast<uint8_t>(scan.moving ? 0x51 : 0x50)},
                     {0x50, scan.phaseMode},
                     {0x9D, scan.slot},
                     {0xEC, static_cast<uint8_t>(accel)},
                     {0xED, static_cast<uint8_t>(accel >> 8)},
                     {0xEE, static_cast<uint8_t>(scan.feedPad)},
                     {0x8A, static_cast<uint8_t>(scan.feedPad >> 8)},
                     {0xEF, static_cast<uint8_t>(scan.rampDown.size())},
                     {0xFD, static_cast<uint8_t>(scan.stepPeriod)},
                     {0xFE, static_cast<uint8_t>(scan.stepPeriod >> 8)},
                     {0xF6, scan.f6},
                     {0xAE, static_cast<uint8_t>(scan.linePad)},
                     {0xAF, static_cast<uint8_t>(scan.linePad >> 8)},
                     {0xF0, static_cast<uint8_t>(scan.travel)},
                     {0xF1, static_cast<uint8_t>(scan.travel >> 8)},
                     {0xF2, static_cast<uint8_t>(scan.travel >> 16)},
                     {0xF3, 0x0C},
                     {0xF4, 0x01},
                 });
}

// Reads `count` bytes of scan data as the host does: the piece length in words in 0x7C-0x7F,
// request 0x03, then bulk-in reads of at most 0xFC00 bytes. Returns the bytes that came; the
// result of the last bulk-in in `result`.
inline std::vector<uint8_t> ReadScanData(Host& host, VirtualScanner& scanner, uint32_t count,
                                         UsbResult* last = nullptr) {
    std::vector<uint8_t> bytes(count);
    // The length is in 16-bit words here but in bytes in the request below: 7704 bytes are 3852
    // words, sent as 0C 0F 00 00.
    host.WriteRegisters({{0x7C, static_cast<uint8_t>(count >> 1)},
                         {0x7D, static_cast<uint8_t>(count >> 9)},
                         {0x7E, static_cast<uint8_t>(count >> 17)},
                         {0x7F, static_cast<uint8_t>(count >> 25)}});
    host.Count(0x03, count);
    uint32_t got = 0;
    UsbResult result{UsbResult::Status::Ok, 0};
    while (got < count) {
        // 100000 bytes are read as 64512 and then 35488.
        const uint32_t piece = std::min<uint32_t>(count - got, 0xFC00);
        result = scanner.BulkIn(bytes.data() + got, piece);
        // Added before the status is checked, so bytes that came with a failed transfer are kept
        // in the result.
        got += result.transferred;
        if (!result.ok()) {
            break;
        }
    }
    // Cuts off the part that was never filled, so callers can tell a short read by the size.
    bytes.resize(got);
    if (last != nullptr) {
        *last = result;
    }
    return bytes;
}

}  // namespace s120::sim::testing
