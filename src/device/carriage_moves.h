// Carriage moves: ramped moves with their acceleration and deceleration tables loaded into image
// memory, the constant-speed seek off the home sensor, and the motor drive set-up that moves
// and scans share.
#pragma once

#include <array>
#include <cstdint>

#include "model/register_list.h"
#include "model/scan_settings.h"
#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

// The arguments of a ramped move. Periods are in move units (converted with the controller
// clock before they reach the registers).
struct CarriageMove {
    bool forward = false;         // true: away from home
    uint32_t startPeriod = 4800;  // at the start and the end of the ramps
    uint32_t topPeriod = 0;       // at full speed
    uint16_t accelSteps = 0;      // 0: no ramps
    uint8_t decelSteps = 0;
    uint32_t fullSpeedSteps = 0;  // 24 bits on the wire
    uint8_t stepType = 1;
    bool wait = true;  // wait for the motor and restore the drive registers
};

inline constexpr uint32_t kMoveAccelTableBytes = 1024;
inline constexpr uint32_t kMoveDecelTableBytes = 512;
inline constexpr uint32_t kMoveDecelTableOffset =
    512;                                       // address units after the acceleration table
inline constexpr size_t kMotorDrivePair = 23;  // the pair of ScanRegsLow that holds 0xA6
// A move's result when a motor table read back differently; the move is not started.
inline constexpr TransportResult kMotorTableMismatch = kTransportFailed;

// What a move writes, computed from its arguments and the controller clock.
struct CarriageMovePlan {
    std::array<uint8_t, kMoveAccelTableBytes> accelTable{};  // 16-bit periods, little-endian
    std::array<uint8_t, kMoveDecelTableBytes> decelTable{};
    uint32_t topPeriod = 0;  // converted and divided
    uint8_t prescalerBits = 0;
    uint8_t driveType = 0;
    uint32_t accelAddress = 0;  // in image memory
};

// Register period from a period in move units.
uint32_t MovePeriodToClocks(uint32_t period, uint32_t clockPeriodNs);
CarriageMovePlan PlanCarriageMove(const CarriageMove& move, uint32_t clockPeriodNs,
                                  uint8_t motorTableSlot);
// The 16-pair list that programs and starts the move. `noted95` and `noted96` are the
// ScanRegsLow values of registers 0x95 and 0x96 noted before the move.
RegisterList CarriageMoveList(const CarriageMove& move, const CarriageMovePlan& plan,
                              uint8_t noted95, uint8_t noted96);
// ScanRegsLow's register 0x96 with the drive-type bits 1 and 2 set.
uint8_t DriveBits(uint8_t value96, uint8_t driveType);

// What a move saw of the carriage: whether the home sensor saw it before a move toward home
// (which then does not move), and the steps the controller issued (its step counter after a
// waited move; 0 when the move did not run to its read).
struct MoveReport {
    bool startedAtHome = false;
    uint32_t stepsIssued = 0;
};

// Steps the programme of a move holds: its ramps and its steps at full speed.
uint32_t ProgrammedSteps(const CarriageMove& move);

TransportResult MoveCarriage(const DeviceLink& device, const CarriageMove& move,
                             MoveReport* report = nullptr);
// Constant speed while the home sensor is active, at most 200 steps; nothing when it is not.
TransportResult SeekSensor(const DeviceLink& device, uint32_t period);
// Drive bits of 0xA6 and 0x96 and the motor phase table; 2 when ScanRegsLow is not laid out.
TransportResult SetMotorDrive(const DeviceLink& device, const ScanSettings& settings,
                              uint8_t driveType);

}  // namespace s120
