/*
 * Picks the coil-current table of a motor step type and flattens it into the register writes that
 * load it. PhaseTableFor pairs one of the constant tables with its values for registers 0xAB and
 * 0x50, and PhaseList turns the entries into a list, leaving those two values to the caller. The
 * tables have static storage, so the span inside a returned MotorPhaseTable stays valid for the
 * whole run.
 */
#include "device/motor_phase.h"

namespace s120 {

namespace {

constexpr PhaseEntry kFullStep[] = {{0, 105, 0}, {105, 0, 8}, {0, 105, 9}, {105, 0, 1}};

constexpr PhaseEntry kStepType2[] = {{0, 0, 0x25}, {0, 0, 0x06}, {0, 0, 0x24}, {0, 0, 0x30},
                                     {0, 0, 0x2C}, {0, 0, 0x0F}, {0, 0, 0x2D}, {0, 0, 0x39}};

// Every fourth entry, from the first, is a kFullStep entry; the one midway between two of them
// drives both coils at 105, where kStepType8 has 74.
constexpr PhaseEntry kStepType4[] = {{0, 105, 0}, {49, 91, 0}, {105, 105, 0}, {91, 49, 0},
                                     {105, 0, 8}, {91, 49, 8}, {105, 105, 8}, {49, 91, 8},
                                     {0, 105, 9}, {49, 91, 9}, {105, 105, 9}, {91, 49, 9},
                                     {105, 0, 1}, {91, 49, 1}, {105, 105, 1}, {49, 91, 1}};

// A sine-shaped current over a quarter turn: the second half of each quarter has the two
// currents swapped, and the four quarters differ only in their phase bits.
constexpr PhaseEntry kStepType8[] = {
    {0, 105, 0},  {20, 105, 0}, {40, 97, 0},  {58, 87, 0},  {74, 74, 0},  {87, 58, 0}, {97, 40, 0},
    {105, 20, 0}, {105, 0, 8},  {105, 20, 8}, {97, 40, 8},  {87, 58, 8},  {74, 74, 8}, {58, 87, 8},
    {40, 97, 8},  {20, 105, 8}, {0, 105, 9},  {20, 105, 9}, {40, 97, 9},  {58, 87, 9}, {74, 74, 9},
    {87, 58, 9},  {97, 40, 9},  {105, 20, 9}, {105, 0, 1},  {105, 20, 1}, {97, 40, 1}, {87, 58, 1},
    {74, 74, 1},  {58, 87, 1},  {40, 97, 1},  {20, 105, 1}};

}  // namespace

std::optional<MotorPhaseTable> PhaseTableFor(uint8_t stepType) {
    switch (stepType) {
        case 1:
            return MotorPhaseTable{kFullStep, 0x00, 0x00};
        case 2:
            return MotorPhaseTable{kStepType2, 0x21, 0x02};
        case 4:
            return MotorPhaseTable{kStepType4, 0x02, 0x06};
        case 8:
            return MotorPhaseTable{kStepType8, 0x03, 0x0E};
        default:
            return std::nullopt;
    }
}

// The same three registers repeat for each entry, so this relies on the list keeping duplicates in
// order: step type 8 gives 32 × 3 = 96 writes.
RegisterList PhaseList(const MotorPhaseTable& table) {
    RegisterList list;
    for (const PhaseEntry& entry : table.entries) {
        list.Add(0x53, entry.current53);
        list.Add(0x52, entry.current52);
        list.Add(0x51, entry.phase51);
    }
    return list;
}

}  // namespace s120
