// A stand-in for the scanner's moving parts, for the scan path's tests of its own sequence
// (statuses, failures, the ring and the stop) before the image matters: a start (0xF4 = 1)
// makes data available and bulk-ins that follow it (and no memory address) are scan data of
// a fixed level; the motor is always idle. The carriage leaves the home sensor with a scan
// that moves (a start right after 0xF8, with the lamp on) and is back after the next move.
#pragma once

#include <cstring>

#include "sim/device_engine.h"

namespace s120::test {

class StandInEngine : public sim::DeviceEngine {
  public:
    void RegisterWritten(sim::DeviceState& /*state*/, uint16_t address, uint8_t value) override {
        if (address == 0xF4) {
            running_ = (value & 1) != 0;
            memoryAddressed_ = false;
            if (running_)
                home_ = lastWasF8_ ? false : true;
        } else if (address >= 0xA0 && address <= 0xA2) {
            memoryAddressed_ = true;
        }
        lastWasF8_ = address == 0xF8;
    }
    void BeforeRegisterRead(sim::DeviceState& state, uint16_t address) override {
        if (address == 0x04 || address == 0x05)
            state.registers.Set(0x04, running_ ? 0x40 : 0x00);
        if (address == 0x00) {
            const uint8_t v = state.registers.Get(0x00);
            state.registers.Set(0x00, static_cast<uint8_t>(home_ ? (v | 0x10) : (v & ~0x10)));
        }
    }
    bool ServesBulkIn(sim::DeviceState& /*state*/) override {
        return running_ && !memoryAddressed_;
    }
    sim::ScanDataResult ReadScanData(sim::DeviceState& /*state*/, uint8_t* data,
                                     uint32_t length) override {
        std::memset(data, 0x80, length);
        return {length, std::nullopt};
    }

  private:
    bool running_ = false;
    bool memoryAddressed_ = false;
    bool lastWasF8_ = false;
    bool home_ = true;
};

}  // namespace s120::test
