// The transfer record of a power-on as a list of events, for comparing with what the sequence
// must send:
//   H4, H3               host-state blocks
//   WAKE                 the six writes of register 0x87
//   HALT                 0xF4 = 0, 0x86 = 0 (the stop of a trigger)
//   IMAGE                the bank-0 power-on image (it starts with 0x74 = 0)
//   MT xx                the memory test's timing list (0x79 = xx, 0x86 = 0)
//   W/R a:w+n            a memory write or read of n bytes at word w of area a
//   W0:ramps             the 4096-byte scan ramp write of a scan start
//   MOVE cc t a f d      a move's start list: 0xF3, top period, accel, full-speed, decel steps
//   SEEK t               a seek's list with its period
//   AFE o                the front-end offsets list, o the red offset (negative: odd register)
//   START                the start trigger of a scan (0xF8, 0xF4 = 1)
//   D n                  a scan-data read of n bytes (request 0x03 without a memory set-up)
//   LAMPREST             the lamp's resting window
//   READY                0x00 = 0, 0x86 = 1
//   POWERSAVE            0x94, 0x92 = 0
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/transfer_record.h"

namespace s120::test {

struct PowerOnEvent {
    std::string text;
    uint64_t transfer;  // number of the transfer that carried it
};

inline std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x", v);
    return text;
}

inline std::vector<PowerOnEvent> PowerOnEvents(const std::vector<sim::TransferRecord>& records) {
    std::vector<PowerOnEvent> events;
    bool pending = false;
    uint32_t area = 0, word = 0;
    auto value = [](const std::vector<uint8_t>& d, uint8_t reg) -> int32_t {
        for (size_t k = 0; k + 1 < d.size(); k += 2)
            if (d[k] == reg)
                return d[k + 1];
        return -1;
    };
    for (const sim::TransferRecord& r : records) {
        const std::vector<uint8_t>& d = r.data;
        auto add = [&](std::string text) { events.push_back({std::move(text), r.number}); };
        if (r.kind != sim::TransferKind::ControlOut)
            continue;
        const uint16_t code = r.setup.value;
        if (code == 0x0A && d.size() == 16) {
            add("H" + std::to_string(d[1]));
        } else if (code == 0x02 || code == 0x03) {
            const uint32_t n = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
            const char* dir = code == 0x02 ? "W" : "R";
            if (!pending && code == 0x02 && !events.empty() && events.back().text[0] == 'W') {
                // A further piece of the same memory write.
                std::string& last = events.back().text;
                const size_t plus = last.find('+');
                last = last.substr(0, plus + 1) +
                       std::to_string(std::stoul(last.substr(plus + 1)) + n);
            } else if (pending && code == 0x02 && n == 4096 && area == 0)
                add("W0:ramps");
            else if (pending)
                add(dir + std::to_string(area) + ":" + std::to_string(word) + "+" +
                    std::to_string(n));
            else
                add("D" + std::to_string(n));
            pending = false;
        } else if (code == 0xB0 && d.size() >= 4) {
            if (d[0] == 0xA0 && d.size() == 20) {
                pending = true;
                area = (d[5] & 0x80) == 0 ? 0 : (d[3] & 0x08) ? 2 : 1;
                const uint32_t a1 = area == 0 ? d[3] : (d[3] & ~0x08u);
                word = d[1] | a1 << 8 | (d[5] & 0x7Fu) << 16;
            } else if (d[0] == 0x87) {
                if (d[1] == 0xF1)
                    add("WAKE");
            } else if (d.size() == 4 && d[0] == 0xF4 && d[1] == 0 && d[2] == 0x86 && d[3] == 0) {
                add("HALT");
            } else if (d[0] == 0x74 && d[1] == 0x00) {
                add("IMAGE");
            } else if (d.size() == 4 && d[0] == 0x79 && d[2] == 0x86 && d[3] == 0x00) {
                add("MT " + Hex(d[1]));
            } else if (d[0] == 0xA6 && d[1] == 0x11) {
                add("MOVE " + Hex(value(d, 0xF3)) + " " +
                    std::to_string(value(d, 0xFD) | value(d, 0xFE) << 8) + " " +
                    std::to_string(value(d, 0xE0) | value(d, 0xE1) << 8) + " " +
                    std::to_string(value(d, 0xE2) | value(d, 0xE3) << 8 | value(d, 0xE4) << 16) +
                    " " + std::to_string(value(d, 0xE5)));
            } else if (d[0] == 0xF3 && d[1] == 0x32) {
                add("SEEK " + std::to_string(value(d, 0xFD) | value(d, 0xFE) << 8));
            } else if (d[0] == 0x00 && d[1] == 0x48) {
                const int32_t even = value(d, 0x0A);
                add("AFE " + std::to_string(even >= 0 ? even : -value(d, 0x0B)));
            } else if (d.size() == 4 && d[0] == 0xF8 && d[2] == 0xF4 && d[3] == 0x01) {
                add("START");
            } else if (d[0] == 0xB8 && d[1] == 0x64 && d[2] == 0xB9 && d[5] == 0x66) {
                add("LAMPREST");
            } else if (d.size() == 4 && d[0] == 0x00 && d[1] == 0x00 && d[2] == 0x86 &&
                       d[3] == 0x01) {
                add("READY");
            } else if (d.size() == 4 && d[0] == 0x94 && d[2] == 0x92) {
                add("POWERSAVE");
            }
        }
    }
    return events;
}

inline std::vector<std::string> EventTexts(const std::vector<PowerOnEvent>& events) {
    std::vector<std::string> texts;
    for (const PowerOnEvent& e : events)
        texts.push_back(e.text);
    return texts;
}

}  // namespace s120::test
