// A driver on a virtual scanner, with what the power-on sequence would have set, and helpers
// that read back what reached the scanner.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "support/test_platform.h"

namespace s120::test {

using Pair = std::pair<uint16_t, uint8_t>;
using Pairs = std::vector<Pair>;

class CalibrationWire : public testing::Test {
  protected:
    explicit CalibrationWire(TestPlatformOptions options = {}) : platform(std::move(options)) {}

    void SetUp() override {
        driver = platform.MakeInitializedDriver();
        context().ClockPeriodNs = 400;
        context().MemoryTiming = 0x50;
        context().TransferRate = 8192;
        scanner().ClearRecords();
    }

    sim::VirtualScanner& scanner() { return *platform.scanner; }
    ScannerContext& context() { return driver->context(); }

    // The register pairs the scanner applied since the last ClearRecords, bank selects left
    // out, with bank-1 and bank-2 registers named 0x1NN and 0x2NN.
    Pairs Applied() {
        Pairs pairs;
        for (const sim::RegisterWrite& w : scanner().RegisterWrites()) {
            if ((w.address & 0xFF) != 0x5F)
                pairs.emplace_back(w.address, w.value);
        }
        return pairs;
    }
    // The applied pairs without the read-back selects of register reads (0x8B).
    Pairs AppliedWrites() {
        Pairs pairs;
        for (const Pair& p : Applied()) {
            if (p.first != 0x8B)
                pairs.push_back(p);
        }
        return pairs;
    }
    // The registers read with request 0x07, in order; a run of motor-status polls (0x01)
    // counts once, however long the motor ran.
    std::vector<uint8_t> RegistersRead() {
        std::vector<uint8_t> regs;
        uint8_t selected = 0;
        for (const sim::TransferRecord& r : scanner().Records()) {
            if (r.kind == sim::TransferKind::ControlOut && r.setup.value == 0xB0 &&
                r.data.size() == 4 && r.data[0] == 0x8B)
                selected = r.data[1];
            if (r.kind == sim::TransferKind::ControlIn && r.setup.value == 0x07 &&
                !(selected == 0x01 && !regs.empty() && regs.back() == 0x01))
                regs.push_back(selected);
        }
        return regs;
    }
    size_t CountRequests(uint16_t code) {
        size_t n = 0;
        for (const sim::TransferRecord& r : scanner().Records()) {
            if ((r.kind == sim::TransferKind::ControlOut ||
                 r.kind == sim::TransferKind::ControlIn) &&
                r.setup.value == code)
                ++n;
        }
        return n;
    }
    // Index of the first run of `run` in `pairs` from `from`, or npos.
    static size_t Find(const Pairs& pairs, const Pairs& run, size_t from = 0) {
        for (size_t at = from; at + run.size() <= pairs.size(); ++at) {
            if (std::equal(run.begin(), run.end(), pairs.begin() + static_cast<long>(at)))
                return at;
        }
        return std::string::npos;
    }

    TestPlatform platform;
    std::unique_ptr<Driver> driver;
};

// 16-bit little-endian words of memory.
inline std::vector<uint16_t> Words(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> words(bytes.size() / 2);
    for (size_t k = 0; k < words.size(); ++k)
        words[k] = static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    return words;
}

}  // namespace s120::test
