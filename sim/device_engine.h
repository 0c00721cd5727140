// The place where the device's moving parts plug into the controller core: the motor, the
// scan engine and the optics watch register writes, keep the status registers up to date and
// deliver scan data on the bulk-in pipe. The core calls an engine with its lock held, from the
// thread of the transfer, so an engine needs no lock of its own and must not call back into
// the VirtualScanner.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/register_file.h"
#include "sim/scanner_memory.h"

namespace s120::sim {

struct DeviceState {
    RegisterFile& registers;
    ScannerMemory& memory;
    uint64_t nowMs;  // virtual time of the transfer
};

// What one attempt to take scan data gave.
struct ScanDataResult {
    uint32_t delivered = 0;
    // When more data can be had (virtual ms); none when no more will come.
    std::optional<uint64_t> moreAtMs;
};

class DeviceEngine {
  public:
    virtual ~DeviceEngine() = default;

    // After each register pair of a register list has been applied; `address` is bank × 0x100
    // + register (a write of 0xF4 starts or stops a move or scan).
    virtual void RegisterWritten(DeviceState& /*state*/, uint16_t /*address*/, uint8_t /*value*/) {}
    // Before request 0x07 reads `address`: the moment to bring status registers up to date.
    virtual void BeforeRegisterRead(DeviceState& /*state*/, uint16_t /*address*/) {}
    // Asked when request 0x03 announces a bulk-in: true when the bytes are scan data from the
    // engine rather than a memory read.
    virtual bool ServesBulkIn(DeviceState& /*state*/) { return false; }
    // Fills `data` with up to `length` bytes of the scan data available now. The core calls
    // again, after sleeping until `moreAtMs`, until the bulk-in has all its bytes or the host's
    // time-out has passed.
    virtual ScanDataResult ReadScanData(DeviceState& /*state*/, uint8_t* /*data*/,
                                        uint32_t length) {
        return {length, std::nullopt};
    }
    // The engine's own state for the state file, and its restoration in a later process.
    virtual std::vector<uint8_t> SaveState(DeviceState& /*state*/) { return {}; }
    virtual void RestoreState(DeviceState& /*state*/, const std::vector<uint8_t>& /*bytes*/) {}
};

}  // namespace s120::sim
