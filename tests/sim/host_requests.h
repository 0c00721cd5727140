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

inline SetupPacket VendorSetup(bool in, uint16_t code, uint16_t length) {
    return SetupPacket{in ? kRequestTypeVendorIn : kRequestTypeVendorOut,
                       static_cast<uint8_t>(length > 1 ? 0x04 : 0x0C), code, 0, length};
}

class Host {
  public:
    explicit Host(VirtualScanner& scanner) : scanner_(scanner) {}

    UsbResult Out(uint16_t code, std::vector<uint8_t> bytes) {
        if (bytes.size() == 1) {
            bytes.assign(4, bytes[0]);
        } else if (bytes.size() == 2) {
            bytes = {bytes[0], bytes[1], bytes[0], bytes[1]};
        }
        return scanner_.Control(VendorSetup(false, code, static_cast<uint16_t>(bytes.size())),
                                bytes.data());
    }
    UsbResult Count(uint16_t code, uint32_t count) {
        return Out(code, {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                          static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)});
    }
    bool In(uint16_t code, uint8_t& value) {
        return scanner_.Control(VendorSetup(true, code, 1), &value).ok();
    }

    bool WriteRegisters(std::initializer_list<std::pair<uint8_t, uint8_t>> pairs) {
        std::vector<uint8_t> list;
        for (auto [reg, value] : pairs) {
            list.push_back(reg);
            list.push_back(value);
        }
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
        return WriteRegisters({{0x8B, reg}}) && In(0x07, value);
    }

    // Start address registers 0xA0-0xA2 for `word` of `area`.
    void SetAddress(uint8_t area, uint32_t word) {
        uint8_t a1 = static_cast<uint8_t>(word >> 8);
        uint8_t a2 = static_cast<uint8_t>(word >> 16);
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
    bool WriteMemory(uint8_t area, uint32_t word, const std::vector<uint8_t>& bytes) {
        SetAddress(area, word);
        if (!Count(0x02, static_cast<uint32_t>(bytes.size())).ok() ||
            !scanner_.BulkOut(bytes.data(), static_cast<uint32_t>(bytes.size())).ok()) {
            return false;
        }
        return Out(0x05, {static_cast<uint8_t>(bytes.size())}).ok() &&
               Out(0xC0, {static_cast<uint8_t>(bytes.size())}).ok();
    }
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
        for (int i = count - 1; i >= 0; --i) {
            uint8_t byte = 0;
            ReadRegister(static_cast<uint8_t>(reg + i), byte);
            value = (value << 8) | byte;
        }
        return value;
    }
    void WriteValue(uint8_t reg, uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            WriteRegisters(
                {{static_cast<uint8_t>(reg + i), static_cast<uint8_t>(value >> (8 * i))}});
        }
    }
    // Words of a table, low byte first, padded with zeros to `bytes`.
    static std::vector<uint8_t> TableBytes(const std::vector<uint16_t>& words, size_t bytes) {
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
    uint32_t fullSpeedSteps = 0;
    uint16_t topPeriod = 2650;  // clocks
    bool noRamps = false;
    uint8_t slot = 63;
    uint8_t prescalerCode = 0;  // register 0xF6 bits 0-2
    uint8_t drive = 0x11;       // register 0xA6
    uint8_t phaseMode = 0x00;   // register 0x50: full steps
};

inline bool StartMove(Host& host, const MoveRequest& move) {
    const uint32_t ramp = move.slot * 0x4000u + (move.forward ? 0x3000u : 0x3C00u);
    if (!move.noRamps) {
        if (!host.WriteMemory(0, ramp, Host::TableBytes(move.rampUp, 1024)) ||
            !host.WriteMemory(0, ramp + 0x200, Host::TableBytes(move.rampDown, 512))) {
            return false;
        }
    }
    const auto accel = static_cast<uint16_t>(move.rampUp.size());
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
        uint8_t status = 0xFF;
        if (host.ReadRegister(0x01, status) && (status & 0x1F) == 0) {
            return true;
        }
        clock.Sleep(pollMs);
    }
    return false;
}

}  // namespace s120::sim::testing
