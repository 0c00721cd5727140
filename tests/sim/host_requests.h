// A minimal host side for the virtual scanner's own tests: vendor requests in the form the
// controller expects (one byte sent as four copies, two as two pairs), register lists, register
// reads and memory transfers.
#pragma once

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

  private:
    VirtualScanner& scanner_;
};

}  // namespace s120::sim::testing
