// The coil-current tables of the motor step types: each entry the two coil currents and the
// phase bits, sent to registers 0x53, 0x52 and 0x51.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "model/register_list.h"

namespace s120 {

struct PhaseEntry {
    uint8_t current53;
    uint8_t current52;
    uint8_t phase51;
};

struct MotorPhaseTable {
    std::span<const PhaseEntry> entries;
    uint8_t rAB;      // value of register 0xAB
    uint8_t final50;  // value of register 0x50 after the table
};

// The table of a step type (1, 2, 4 or 8); empty for any other.
std::optional<MotorPhaseTable> PhaseTableFor(uint8_t stepType);

// The register list that loads a table: (0x53, 0x52, 0x51) per entry, in order.
RegisterList PhaseList(const MotorPhaseTable& table);

}  // namespace s120
