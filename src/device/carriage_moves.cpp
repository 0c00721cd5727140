/*
 * Plans and runs carriage moves. PlanCarriageMove turns a move's periods into clocks, a prescaler,
 * a drive type and two ramp tables; MoveCarriage sets the drive, loads and checks the tables, then
 * writes the list that starts the motor and, if asked, waits and restores the drive registers.
 * SeekSensor runs a short move at one speed without tables. Both go through SetMotorDrive, which
 * changes ScanRegsLow, so register 0x96 has to be noted after it. A status passed from step to
 * step lets the first failure skip the later steps.
 */
#include "device/carriage_moves.h"

#include <span>

#include "device/device_link.h"
#include "device/motor_arithmetic.h"
#include "device/motor_loading.h"

namespace s120 {

namespace {

constexpr uint8_t kRegHome = 0x00;
constexpr uint8_t kHomeSensor = 0x10;
constexpr uint32_t kSeekSteps = 200;

void PutTable(std::span<uint8_t> bytes, std::span<const uint16_t> entries) {
    for (size_t k = 0; k < entries.size(); ++k) {
        bytes[2 * k] = static_cast<uint8_t>(entries[k]);
        bytes[2 * k + 1] = static_cast<uint8_t>(entries[k] >> 8);
    }
}

// Reads nothing once `status` holds a failure and gives 0; a failed read is passed back through
// `status`.
uint32_t StepCounter(const DeviceLink& device, TransportResult& status) {
    uint32_t steps = 0;
    if (status == kTransportOk)
        status = device.commands.ReadRegister(0x09, 24, steps);
    return steps;
}

}  // namespace

uint32_t MovePeriodToClocks(uint32_t period, uint32_t clockPeriodNs) {
    if (clockPeriodNs == 0)
        return period;  // no clock known yet: nothing sensible to divide by
    // The product needs 64 bits from a period of 4294968 on. A period of 4800 with a 2000 ns clock
    // gives 2400; a fraction is dropped.
    return static_cast<uint32_t>(static_cast<uint64_t>(period) * 1000 / clockPeriodNs);
}

CarriageMovePlan PlanCarriageMove(const CarriageMove& move, uint32_t clockPeriodNs,
                                  uint8_t motorTableSlot) {
    CarriageMovePlan plan;
    uint32_t start = MovePeriodToClocks(move.startPeriod, clockPeriodNs);
    uint32_t top = MovePeriodToClocks(move.topPeriod, clockPeriodNs);
    // The drive current follows the full-speed period before any prescaling.
    plan.driveType = top > 2700 ? 3 : top > 1800 ? 1 : 0;
    // One prescaler serves both periods, so the larger one decides. Converted periods of 40000 and
    // 8000 give divider 4, hence 10000 and 2000, while drive type 3 still comes from 8000.
    const Prescale prescale = PrescaleStepTime(std::max(start, top));
    plan.prescalerBits = prescale.fits ? prescale.code : 0;
    const uint32_t divider = prescale.fits ? prescale.divider : 1;
    start /= divider;
    top /= divider;
    plan.topPeriod = top;

    std::array<uint16_t, kMoveAccelTableBytes / 2> accel{};
    std::array<uint16_t, kMoveDecelTableBytes / 2> decel{};
    // With exponent 0.1 most of the change in period falls in the first steps; the deceleration's
    // 3.0 leaves most of it to the last ones, ending at a third of the start period. Entries past
    // the step counts stay 0.
    BuildSpeedCurve(accel, move.accelSteps, static_cast<uint16_t>(start),
                    static_cast<uint16_t>(top), 0.1f);
    BuildSpeedCurve(decel, move.decelSteps, static_cast<uint16_t>(top),
                    static_cast<uint16_t>(start / 3), 3.0f);
    PutTable(plan.accelTable, accel);
    PutTable(plan.decelTable, decel);
    plan.accelAddress =
        static_cast<uint32_t>(motorTableSlot) * 0x4000 + (move.forward ? 0x3000 : 0x3C00);
    return plan;
}

RegisterList CarriageMoveList(const CarriageMove& move, const CarriageMovePlan& plan,
                              uint8_t noted95, uint8_t noted96) {
    uint8_t control = move.forward ? 0x01 : 0x02;
    if (move.accelSteps == 0)
        control |= 0x20;
    uint8_t drive96 = noted96;
    // Toward home, a value with bit 7 or bit 3 set gains bit 5 and loses bit 7: 0x88 becomes 0x28.
    // Only the list carries this change, so a waited move writes `noted96` back afterwards.
    if (!move.forward && (drive96 & 0x88) != 0)
        drive96 = static_cast<uint8_t>((drive96 | 0x20) & ~0x80);
    RegisterList list;
    list.Add(0xA6, 0x11);
    list.Add(0xF6, plan.prescalerBits);
    list.AddLittleEndian(0xE0, move.accelSteps, 2);
    list.AddLittleEndian(0xE2, move.fullSpeedSteps, 3);
    list.Add(0xE5, move.decelSteps);
    list.Add(0xF3, control);
    list.Add(0xEA, 0x00);
    list.Add(0xEB, 0x00);
    list.Add(0x95, noted95);
    list.AddLittleEndian(0xFD, plan.topPeriod, 2);
    list.Add(0x96, drive96);
    // Has to stay last: it starts the motor with what the pairs before it have programmed.
    list.Add(0xF4, 0x01);
    return list;
}

uint8_t DriveBits(uint8_t value96, uint8_t driveType) {
    // Type bit 0 lands in register bit 2 and type bit 1 in register bit 1, so type 1 gives 0x04,
    // type 2 gives 0x02 and type 3 gives 0x06.
    uint8_t value = static_cast<uint8_t>(value96 & ~0x06);
    if (driveType & 0x01)
        value |= 0x04;
    if (driveType & 0x02)
        value |= 0x02;
    return value;
}

TransportResult SetMotorDrive(const DeviceLink& device, const ScanSettings& settings,
                              uint8_t driveType) {
    RegisterList& low = device.context.ScanRegsLow;
    // The pair's position is checked before anything is changed, so a list not laid out as
    // expected leaves the registers and ScanRegsLow untouched.
    if (low.pairCount() <= kMotorDrivePair || low.registerAt(kMotorDrivePair) != 0xA6)
        return kTransportLayout;
    low.Set(0xA6, static_cast<uint8_t>(0x50 | (low.Get(0xA6) & 0x0F)));
    SetMotorPhase(device, settings.stepType);
    if (settings.hwYRes >= 600)
        SetMotorPhase(device, settings.stepType);
    const uint8_t value = DriveBits(low.Get(0x96), driveType);
    low.Set(0x96, value);
    return device.commands.WriteRegisters(RegisterList{{0x96, value}, {0x96, value}});
}

uint32_t ProgrammedSteps(const CarriageMove& move) {
    // `decelSteps` counts only when there is an acceleration. Ramps of 500 and 200 steps with 9000
    // at full speed make 9700; the mask matches the three bytes written from 0xE2.
    const uint32_t ramps = move.accelSteps == 0 ? 0u : uint32_t{move.accelSteps} + move.decelSteps;
    return ramps + (move.fullSpeedSteps & 0xFFFFFF);
}

TransportResult MoveCarriage(const DeviceLink& device, const CarriageMove& move,
                             MoveReport* report) {
    ScannerContext& context = device.context;
    ControllerCommands& commands = device.commands;
    const uint8_t noted95 = context.ScanRegsLow.Get(0x95);
    MoveReport seen;
    if (report == nullptr)
        report = &seen;
    *report = {};

    // A carriage already at home ends the call here with success, before any table or register is
    // written.
    if (!move.forward) {
        uint32_t home = 0;
        TransportResult status = commands.ReadRegister(kRegHome, 8, home);
        if (status != kTransportOk)
            return status;
        if (home & kHomeSensor) {
            report->startedAtHome = true;
            return kTransportOk;
        }
    }

    const CarriageMovePlan plan =
        PlanCarriageMove(move, context.ClockPeriodNs, context.scanSettings.motorTableSlot);
    context.scanSettings.stepType = move.stepType;
    TransportResult status = SetMotorDrive(device, context.scanSettings, plan.driveType);
    const uint8_t noted96 = context.ScanRegsLow.Get(0x96);

    if (move.accelSteps != 0 && status == kTransportOk) {
        status = commands.WriteRegisters(RegisterList{{0x9D, context.scanSettings.motorTableSlot},
                                                      {0x79, context.MemoryTiming}});
        struct Table {
            uint32_t address;
            std::span<const uint8_t> bytes;
            uint32_t compared;
        };
        const Table tables[] = {
            {plan.accelAddress, plan.accelTable, 2u * move.accelSteps},
            {plan.accelAddress + kMoveDecelTableOffset, plan.decelTable, 2u * move.decelSteps},
        };
        for (const Table& table : tables) {
            if (status != kTransportOk)
                break;
            const uint32_t size = static_cast<uint32_t>(table.bytes.size());
            status =
                commands.WriteMemory(table.address, table.bytes.data(), size, MemoryArea::Image);
            std::array<uint8_t, kMoveAccelTableBytes> back{};
            if (status == kTransportOk)
                status = commands.ReadMemory(table.address, back.data(), size, MemoryArea::Image);
            // The whole table is written and read back, but only the entries in use are compared.
            // The cut to `size` keeps an acceleration of more than 512 steps within the buffers.
            const uint32_t compared = std::min(table.compared, size);
            if (status == kTransportOk &&
                !std::equal(table.bytes.begin(), table.bytes.begin() + compared, back.begin()))
                status = kMotorTableMismatch;
        }
    }
    if (status != kTransportOk)
        return status;
    status = commands.WriteRegisters(CarriageMoveList(move, plan, noted95, noted96));
    // Returning here leaves the move's drive values in the registers and stepsIssued at 0.
    if (!move.wait)
        return status;
    if (status == kTransportOk)
        status = commands.WaitIdle();
    if (status == kTransportOk)
        status = commands.WriteRegisters(RegisterList{{0x96, noted96}, {0x95, noted95}});
    report->stepsIssued = StepCounter(device, status);
    return status;
}

TransportResult SeekSensor(const DeviceLink& device, uint32_t period) {
    ScannerContext& context = device.context;
    ControllerCommands& commands = device.commands;
    uint32_t home = 0;
    TransportResult status = commands.ReadRegister(kRegHome, 8, home);
    if (status != kTransportOk)
        return status;
    if ((home & kHomeSensor) == 0)
        return kTransportOk;

    const uint32_t converted = MovePeriodToClocks(period, context.ClockPeriodNs);
    context.scanSettings.stepType = 1;
    const uint8_t driveType = converted > 2700 ? 2 : converted > 1800 ? 1 : 0;
    status = SetMotorDrive(device, context.scanSettings, driveType);
    const uint8_t noted96 = context.ScanRegsLow.Get(0x96);
    if (status == kTransportOk) {
        RegisterList seek;
        seek.Add(0xF3, 0x32);
        seek.AddLittleEndian(0xFD, converted, 2);
        seek.Add(0xA6, 0x1D);
        seek.Add(0xF6, 0x00);
        seek.Add(0x96, noted96);
        seek.AddLittleEndian(0xE2, kSeekSteps, 3);
        seek.Add(0xF4, 0x01);
        status = commands.WriteRegisters(seek);
    }
    if (status == kTransportOk)
        status = commands.WaitIdle();
    // The count is dropped, but a failed read still becomes the seek's result and skips the last
    // write.
    StepCounter(device, status);
    if (status == kTransportOk)
        status = commands.WriteRegisters(RegisterList{{0x96, noted96}, {0x96, noted96}});
    return status;
}

}  // namespace s120
