/*
 * Builds the driver's starting state in two stages: the register shadow gets its defaults and then
 * the overrides from the settings store, and the scan register lists are filled from fixed sets of
 * register numbers plus values copied from that shadow. InitializeContext therefore has to run
 * before InitializeRegisterLists. A shadow changed later does not reach lists that are already
 * built.
 */
#include "model/context_initialization.h"

#include <optional>
#include <vector>

#include "model/registry_settings.h"

namespace s120 {

namespace {

// Both ends are included. The counter is wider than a register number, so the loop would still end
// with a last register of 0xFFFF.
void AppendRange(std::vector<uint16_t>& registers, uint16_t first, uint16_t last) {
    for (uint32_t reg = first; reg <= last; ++reg)
        registers.push_back(static_cast<uint16_t>(reg));
}

std::vector<uint16_t> ScanRegsLowRegisters() {
    std::vector<uint16_t> r{0x58, 0x5E};
    AppendRange(r, 0x82, 0x85);
    r.insert(r.end(), {0x8A, 0x8E, 0x90, 0x91});
    AppendRange(r, 0x94, 0x96);
    r.push_back(0x9B);
    AppendRange(r, 0x9D, 0xA6);
    r.push_back(0xAB);
    AppendRange(r, 0xAE, 0xB7);
    AppendRange(r, 0xC9, 0xCF);
    r.push_back(0xD0);
    AppendRange(r, 0xD8, 0xDC);
    AppendRange(r, 0xDE, 0xF3);
    AppendRange(r, 0xF5, 0xFF);
    return r;
}

std::vector<uint16_t> ScanRegsHighRegisters() {
    std::vector<uint16_t> r;
    AppendRange(r, 0x160, 0x16B);
    AppendRange(r, 0x16D, 0x190);
    r.insert(r.end(), {0x19A, 0x19B});
    AppendRange(r, 0x19D, 0x1B1);
    r.insert(r.end(), {0x1B9, 0x1BA, 0x1CD, 0x1CE});
    // InitializeRegisterLists writes shadow.r1D4 into these four, and RegisterList::Set asserts
    // that the register is present, so they have to stay in the list.
    AppendRange(r, 0x1D4, 0x1D7);
    AppendRange(r, 0x1EC, 0x1FD);
    return r;
}

std::vector<uint16_t> ScanRegsHigh2Registers() {
    std::vector<uint16_t> r;
    AppendRange(r, 0x260, 0x293);
    AppendRange(r, 0x2B0, 0x2CF);
    return r;
}

// A present value replaces the member with its number cut to the member's width.
template <typename Member>
void Override(SettingsStore& store, const char* name, Member& member) {
    // A value without digits counts as present and overrides the default with 0. In an 8-bit
    // member 511 is cut to 0xFF.
    if (std::optional<int32_t> value = ReadRegModifyNumber(store, name)) {
        member = static_cast<Member>(*value);
    }
}

}  // namespace

RegisterShadow DefaultRegisterShadow() {
    RegisterShadow shadow;
    shadow.r82 = 0xE38E3800;
    shadow.r1EC = 0x00C00000;
    shadow.r1F0 = 0x30000000;
    shadow.r160[0] = 0x0000;
    shadow.r160[1] = 0x1206;
    shadow.r160[2] = 0x1206;
    shadow.r160[3] = 0x1206;
    shadow.r168 = 0x0A;
    shadow.r1D0 = 0;
    shadow.r1D4 = 0xF83F8000;
    shadow.rB2 = 0x01;
    shadow.rB3 = 0x08;
    shadow.rCC = 0x18;
    shadow.rD0 = 0x01;
    return shadow;
}

// Each value is one decimal number for the whole span in its name, not one per register; text such
// as "0x12" stops at the x and gives 0. Numbers above the signed range survive the conversion:
// 4164911104 comes back as 0xF83F8000 in r1D4.
void ApplyShadowOverrides(RegisterShadow& shadow, SettingsStore& store) {
    if (!RegModifyEnabled(store))
        return;
    Override(store, "1D4~1D7", shadow.r1D4);
    Override(store, "82~85", shadow.r82);
    Override(store, "1F0~1F3", shadow.r1F0);
    Override(store, "1EC~1EF", shadow.r1EC);
    Override(store, "160~161", shadow.r160[0]);
    Override(store, "162~163", shadow.r160[1]);
    Override(store, "164~165", shadow.r160[2]);
    Override(store, "166~167", shadow.r160[3]);
    Override(store, "168", shadow.r168);
    Override(store, "1D0~1D3", shadow.r1D0);
    Override(store, "B2", shadow.rB2);
    Override(store, "B3", shadow.rB3);
    Override(store, "CC", shadow.rCC);
    Override(store, "D0", shadow.rD0);
}

void InitializeContext(ScannerContext& context, SettingsStore& store) {
    context.shadow = RegisterShadow{};
    context.transfer = ScanDataTransfer{};
    context.geometry = Geometry{};
    context.calibration = CalibrationResults{};  // releases the shading tables
    context.shadow = DefaultRegisterShadow();
    ApplyShadowOverrides(context.shadow, store);
    context.MemoryTiming = 0x40;
    // Only this member of scanSettings changes here; the rest of the record keeps what it held.
    context.scanSettings.motorTableSlot = 63;
    context.ScannerInitialized = 0;
    context.MaxReadChunk = 0x80000;
}

// The templates are built once and copied on each call, so values set in the context's lists
// earlier are dropped and every register not set below starts at 0.
void InitializeRegisterLists(ScannerContext& context) {
    static const std::vector<uint16_t> kLow = ScanRegsLowRegisters();
    static const std::vector<uint16_t> kHigh = ScanRegsHighRegisters();
    static const std::vector<uint16_t> kHigh2 = ScanRegsHigh2Registers();

    context.ScanRegsHigh2 = RegisterList(kHigh2);
    context.ScanRegsHigh = RegisterList(kHigh);
    // The lowest register takes the lowest byte: the default 0xF83F8000 puts 0x00 in 0x1D4, 0x80
    // in 0x1D5, 0x3F in 0x1D6 and 0xF8 in 0x1D7.
    context.ScanRegsHigh.SetLittleEndian(0x1D4, context.shadow.r1D4);

    RegisterList& low = context.ScanRegsLow;
    low = RegisterList(kLow);
    low.Set(0x94, 0x31);
    low.Set(0x95, 0x47);
    low.Set(0x96, 0x29);
    low.Set(0xB2, context.shadow.rB2);
    low.Set(0xB3, context.shadow.rB3);
    low.Set(0xCC, context.shadow.rCC);
    low.Set(0xD0, context.shadow.rD0);
    low.Set(0xD8, 0x05);
    low.Set(0xD9, 0x3C);
    low.Set(0xDC, 0x01);
    low.Set(0xDE, 0x01);
    low.Set(0xF5, 0x10);
    low.Set(0xF8, 0x02);

    context.ScanRegsHigh2.Set(0x27F, 0x01);
    context.ScanRegsHigh2.Set(0x280, 0x05);
    context.ScanRegsHigh2.Set(0x282, 0x01);
    context.ScanRegsHigh2.Set(0x283, 0x01);
}

}  // namespace s120
