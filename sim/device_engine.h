// The place where the device's moving parts plug into the controller core: the motor, the
// scan engine and the optics watch register writes, keep the status registers up to date and
// deliver scan data on the bulk-in pipe. The core calls an engine with its lock held, from the
// thread of the transfer, so an engine needs no lock of its own and must not call back into
// the VirtualScanner.
#pragma once

#include <cstdint>

#include "sim/register_file.h"
#include "sim/scanner_memory.h"

namespace s120::sim {

struct DeviceState {
    RegisterFile& registers;
    ScannerMemory& memory;
    uint64_t nowMs;  // virtual time of the transfer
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
    // Fills `data` with the next `length` bytes of scan data; returns the bytes delivered.
    virtual uint32_t ReadScanData(DeviceState& /*state*/, uint8_t* /*data*/, uint32_t length) {
        return length;
    }
};

}  // namespace s120::sim
