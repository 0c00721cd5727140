/*
 * Works out the register values for one scanner pass from the scan settings, the lamp calibration
 * and the image memory layout. PlanScanRegisters updates three existing register lists in place
 * and returns further writes in lists of their own, with a status. The helpers supply exposure,
 * lamp on times, lamp windows and timing patterns; the patterns pass through the register shadow,
 * where overrides replace defaults before they are copied out. Settings are changed too, and later
 * steps read the changed values, so the order of the steps matters.
 */
#include "setup/scan_registers.h"

#include <algorithm>

#include "setup/image_memory_layout.h"

namespace s120 {

namespace {

// Changes only the bits of `mask` in the list value of `reg`.
void SetBits(RegisterList& list, uint16_t reg, uint8_t mask, uint8_t bits) {
    // Bits given outside the mask are dropped: 0x5F with mask 0x37 and bits 0x03 becomes 0x4B.
    list.Set(reg, static_cast<uint8_t>((list.Get(reg) & ~mask) | (bits & mask)));
}

void Set16(RegisterList& list, uint16_t first, uint32_t value) {
    list.SetLittleEndian(first, value, 2);
}
void Set24(RegisterList& list, uint16_t first, uint32_t value) {
    list.SetLittleEndian(first, value, 3);
}

// Row of the lamp calibration table for a horizontal resolution.
int LampRow(uint16_t hwXRes) {
    // Resolutions other than 600 and 1200 fall into row 0, the 300-dpi row.
    return hwXRes == 1200 ? 2 : hwXRes == 600 ? 1 : 0;
}

// The per-scan defaults of the sensor timing patterns.
void StoreTimingPatternDefaults(RegisterShadow& shadow, uint16_t base) {
    // Rewritten for every plan, so an override from an earlier pass does not carry over. Only r1E4
    // depends on the base resolution.
    shadow.r82 = 0x000FFF00;
    shadow.r1EC = 0x0FFF0000;
    shadow.r1F0 = 0x00000000;
    shadow.r1D4 = 0x003FFC00;
    shadow.r1D8 = 0x00000000;
    shadow.r1DC = 0x07C07FFF;
    shadow.r1E4 = base == 1200 ? 0x00000000 : 0xFFF00000;
    shadow.r1E8 = 0x00078000;
}

// Returns a reference so that an override can be assigned straight into the shadow. A pattern
// added to the enum without its own case would land on r1E8.
uint32_t& PatternField(RegisterShadow& shadow, TimingPattern pattern) {
    switch (pattern) {
        case TimingPattern::r82:
            return shadow.r82;
        case TimingPattern::r1EC:
            return shadow.r1EC;
        case TimingPattern::r1F0:
            return shadow.r1F0;
        case TimingPattern::r1D4:
            return shadow.r1D4;
        case TimingPattern::r1D8:
            return shadow.r1D8;
        case TimingPattern::r1DC:
            return shadow.r1DC;
        case TimingPattern::r1E4:
            return shadow.r1E4;
        default:
            return shadow.r1E8;
    }
}

}  // namespace

uint16_t BaseResolution(uint16_t hwXRes) {
    if (hwXRes <= 300)
        return 300;
    if (hwXRes <= 600)
        return 600;
    return 1200;
}

// Gives the value for register 0xB0. The limits are exclusive, so exactly 600 takes the 5500 or
// 7700 row and only more than 600 gets 12000.
uint16_t ExposureRegisterValue(PassKind pass, const ScanSettings& settings, uint16_t scanYRes) {
    const bool colour = settings.hwColourMode == kColourModeColour;
    // The shading references are exposed like the scan they are for; only at low resolutions
    // does the reference's own resolution pick between the two lowest rows.
    uint16_t yRes = settings.hwYRes;
    // References for a 600-dpi grey scan get 5500 whatever their own resolution. For a scan at 200
    // or below, their own resolution counts, capped at 200: 300 gives 4000 in grey, 75 gives 3600.
    if (pass == PassKind::ShadingPass)
        yRes = scanYRes > 200 ? scanYRes : std::min<uint16_t>(settings.hwYRes, 200);
    if (yRes > 600)
        return 12000;
    if (yRes > 300)
        return colour ? 7700 : 5500;
    if (yRes > 200)
        return colour ? 2800 : 3200;
    if (yRes >= 100)
        return colour ? 2800 : 4000;
    return 3600;
}

// Trial values win over the stored calibration, and that wins over the fixed defaults. The limit
// applies to all three sources.
std::array<uint16_t, 3> LampOnTimes(const ScanSettings& settings, const ScanRegisterInputs& in) {
    std::array<uint16_t, 3> on{};
    const int row = LampRow(settings.hwXRes);
    for (int c = 0; c < 3; ++c) {
        if (in.lampTrialMode != 0) {
            on[c] = settings.trialPwm[c];
        } else if (in.lampPwmValid != 0) {
            on[c] = in.lampPwm[row][c];
        } else {
            on[c] = row == 2 ? 4000 : row == 1 ? 2000 : 1000;
        }
    }
    // These limits stay below the shortest exposures ScanExposureTime gives at 300, 600 and 1200:
    // 2800, 5500 and 12000.
    const uint16_t limit = row == 2 ? 10000 : row == 1 ? 5000 : 2500;
    for (uint16_t& t : on)
        t = std::min(t, limit);
    // Comes after the limit so that it overrides every source. A lamp that is off still gets a
    // window 2 long, the same length as the resting window of a grey scan.
    if (settings.lampOn == 0)
        on = {2, 2, 2};
    return on;
}

std::optional<std::array<LampWindow, 3>> LampWindows(const ScanSettings& settings,
                                                     const std::array<uint16_t, 3>& onTimes) {
    std::array<LampWindow, 3> windows{};
    if (settings.hwColourMode == kColourModeColour) {
        // Each colour's light is centred in its third of the line.
        for (int c = 0; c < 3; ++c) {
            // With an exposure of 2800 and an on time of 1000, the window runs from 1400 - 500 =
            // 900 to 1900. The on time must not exceed the exposure, or the 16-bit start would
            // wrap.
            windows[c].start = static_cast<uint16_t>((settings.exposureTime >> 1) - onTimes[c] / 2);
            windows[c].end = static_cast<uint16_t>(windows[c].start + onTimes[c]);
        }
        return windows;
    }
    if (settings.greyChannel < 1 || settings.greyChannel > 3)
        return std::nullopt;
    // A grey scan lights only its channel; the others get the resting window.
    for (int c = 0; c < 3; ++c)
        windows[c] = {100, 102};
    // Channels count from 1 and the array from 0: channel 2 with an on time of 1000 gives window 1
    // the range 100 to 1100.
    const int selected = settings.greyChannel - 1;
    windows[selected].end = static_cast<uint16_t>(100 + onTimes[selected]);
    return windows;
}

// `low` must already hold current values, because several registers are changed only in part.
// Besides the lists, this updates the shadow and, in `settings`, reg90Value, the two memory slots
// and, for a shading pass, hwXRes. A layout failure returns early with those changes partly made,
// so the caller must check the status before using the lists.
ScanRegisterWrites PlanScanRegisters(ScanSettings& settings, PassKind pass,
                                     const ScanRegisterInputs& inputs, RegisterShadow& shadow,
                                     ScanRegisterLists lists) {
    RegisterList& low = lists.low;
    RegisterList& high = lists.high;
    RegisterList& high2 = lists.high2;
    ScanRegisterWrites writes;
    const bool colour = settings.hwColourMode == kColourModeColour;

    // Dummy line periods slow the line rate down to what the bus carries.
    low.Set(0x58, settings.dummyLine != 0 ? 1 : 0);
    low.Set(0x5E, settings.dummyLine != 0 ? 1 : 0xFF);

    settings.reg90Value = settings.lampOn != 0 ? 0xFF : 0;
    low.Set(0x90, static_cast<uint8_t>(settings.reg90Value));
    low.Set(0x91, 0);

    // The power-save timer stays off while a scan runs.
    SetBits(low, 0x94, 0x01, 0);
    SetBits(low, 0x96, 0x20, settings.lampOn != 0 ? 0x20 : 0);
    high.Set(0x1CD, 0);
    low.Set(0xDF, 0x17);

    const uint16_t base = BaseResolution(settings.hwXRes);
    low.Set(0xB3, base == 600 ? 0 : 1);
    StoreTimingPatternDefaults(shadow, base);
    // Runs after the defaults, which would otherwise erase the overrides, and before the shadow is
    // copied into the lists. The index is cast to TimingPattern, so the overrides must follow the
    // enum's order.
    for (size_t i = 0; i < kTimingPatternCount; ++i) {
        if (inputs.overrides[i].has_value()) {
            PatternField(shadow, static_cast<TimingPattern>(i)) =
                static_cast<uint32_t>(*inputs.overrides[i]);
        }
    }

    // Together the two bits read 0xC0 at 300, 0x40 at 600 and 0x80 at 1200. They use the
    // resolution as passed in, before a shading pass replaces it with the base.
    SetBits(low, 0x95, 0x40, settings.hwXRes <= 600 ? 0x40 : 0);
    SetBits(low, 0x95, 0x80, settings.hwXRes == 600 ? 0 : 0x80);

    // The shading references are read at the sensor's own resolution.
    if (pass == PassKind::ShadingPass)
        settings.hwXRes = base;

    // These pairs store the high byte first, unlike the little-endian values below: entry 1 puts
    // its high byte in 0x162 and its low byte in 0x163.
    for (int i = 0; i < 4; ++i) {
        const auto reg = static_cast<uint16_t>(0x160 + 2 * i);
        high.Set(reg, static_cast<uint8_t>(shadow.r160[i] >> 8));
        high.Set(static_cast<uint16_t>(reg + 1), static_cast<uint8_t>(shadow.r160[i]));
    }
    high.Set(0x168, shadow.r168);
    high.SetLittleEndian(0x1D4, shadow.r1D4);
    high.SetLittleEndian(0x1EC, shadow.r1EC);
    high.SetLittleEndian(0x1F0, shadow.r1F0);
    low.SetLittleEndian(0x82, shadow.r82);

    writes.timingPatterns.AddLittleEndian(0x1D8, shadow.r1D8);
    writes.timingPatterns.AddLittleEndian(0x1DC, shadow.r1DC);
    writes.timingPatterns.AddLittleEndian(0x1E4, shadow.r1E4);
    writes.timingPatterns.AddLittleEndian(0x1E8, shadow.r1E8);

    low.Set(0xCC, 0x19);
    low.Set(0xCD, 0);
    low.Set(0xCE, 0);
    low.Set(0xCF, 0);
    low.Set(0xD0, 2);
    low.Set(0xD8, 0);
    low.Set(0xD9, 0);
    low.Set(0xDA, 0x55);
    low.Set(0xDB, 0);
    low.Set(0xDC, 0);

    // Horizontal scale in 1/32768; exact halvings also switch the controller's binning on.
    const double ratio = static_cast<double>(settings.hwXRes) / base;
    // A resolution equal to its base, as in every shading pass, gives 0x8000; 150 on a base of 300
    // gives 0x4000.
    Set16(low, 0x9E, static_cast<uint32_t>(ratio * 0x8000));
    // Clearing the low four bits removes the binning of an earlier scan. A ratio of 0.5 then sets
    // 0x03 and 0.25 sets 0x05; comparing for equality works because these fractions are exact in
    // binary.
    uint8_t f7 = low.Get(0xF7) & 0xF0;
    if (ratio == 0.5)
        f7 |= 0x01 | 1 << 1;
    if (ratio == 0.25)
        f7 |= 0x01 | 2 << 1;
    if (ratio == 0.125)
        f7 |= 0x01 | 3 << 1;
    if (ratio == 0.0625)
        f7 |= 0x01 | 4 << 1;
    low.Set(0xF7, f7);

    high.Set(0x19D, 1);

    const uint32_t w = settings.hwPixels;
    settings.imageTopSlot = kImageTopSlot;
    settings.motorTableSlot = kMotorTableSlot;
    // Six times the line's pixel count must fit below the reserved area: 10224 pixels need 61344.
    if (kReservedStartWord < 6 * w) {
        writes.status = kTransportLayout;
        return writes;
    }
    low.Set(0x9B, kImageTopSlot);
    low.Set(0x9D, kMotorTableSlot);
    const ImageMemoryLayout layout = ComputeImageMemoryLayout(settings.hwPixels);
    Set24(low, 0xA0, 0);
    Set24(low, 0xA3, layout.endAddress);
    // Keeps the unsigned subtraction for 0xF9 from wrapping. It also leaves at least 6 * w + 128
    // there, so 0xF9 exceeds 0xFB by one or more: for 2568 pixels 0xFB is 120 and 0xF9 at least
    // 121.
    if (2 * layout.endAddress < 18 * w + 383) {
        writes.status = kTransportLayout;
        return writes;
    }
    Set16(low, 0xF9, (2 * layout.endAddress - 12 * w - 255) >> 7);
    Set16(low, 0xFB, (6 * w) >> 7);

    const uint8_t depthCode = settings.hwBitsPerPixel == 48 || settings.hwBitsPerPixel == 16 ? 1
                              : settings.hwBitsPerPixel == 1                                 ? 2
                                                                                             : 0;
    // The depth code sits above the grey bit: 8-bit grey gives 1, 48-bit colour 2 and 16-bit grey
    // 3. The mask also clears bits 4 and 5.
    SetBits(low, 0xF5, 0x37, static_cast<uint8_t>(depthCode << 1 | (colour ? 0 : 1)));

    // The colour-matrix and convolution stages stay off.
    low.Set(0xFF, 0xFC);

    const uint32_t w8 = layout.programmedPixels;
    const uint32_t a0 = layout.lineStoreBase;
    const uint32_t a1 = layout.lineStore1;
    const uint32_t a2 = layout.lineStore2;
    const std::optional<std::array<LampWindow, 3>> windows =
        LampWindows(settings, LampOnTimes(settings, inputs));

    RegisterList& window = writes.lineWindow;
    // The low list gives 0xB0 and 0xB4 other values further down, the exposure and the window
    // start, so the two lists must not be merged.
    window.AddLittleEndian(0xB0, w8, 2);
    window.Add(0xB4, 0);
    window.Add(0xB5, 0);
    window.AddLittleEndian(0xB6, w8, 2);
    // Without windows, the lamp registers 0xB8 to 0xC3 are left out of this list while the rest is
    // still planned.
    if (windows) {
        for (int c = 0; c < 3; ++c) {
            const auto reg = static_cast<uint16_t>(0xB8 + 4 * c);
            window.AddLittleEndian(reg, (*windows)[c].start, 2);
            window.AddLittleEndian(static_cast<uint16_t>(reg + 2), (*windows)[c].end, 2);
        }
    }
    for (uint16_t reg = 0xC7; reg <= 0xCB; ++reg)
        window.Add(reg, 0);

    RegisterList& stores = writes.lineStores;
    stores.Add(0x19C, 2);
    stores.Add(0x16B, 0);
    stores.Add(0x16C, colour ? 3 : 1);
    stores.Add(0x1F8, 0);
    stores.Add(0x1F9, 0);
    stores.Add(0x1FA, 0x18);
    stores.Add(0x1F4, 0);
    stores.Add(0x1F5, 0);
    stores.AddLittleEndian(0x1F6, w + 9, 2);
    stores.AddLittleEndian(0x1FB, 2 * w8, 3);
    stores.AddLittleEndian(0x169, w8, 2);
    stores.AddLittleEndian(0x19A, w8, 2);
    stores.AddLittleEndian(0x1B0, w8, 2);
    stores.AddLittleEndian(0x1B9, w8 - 1, 2);
    stores.Add(0x1CE, 0);
    stores.AddLittleEndian(0x16D, a0, 3);
    // Eleven 3-byte addresses fill 0x170 to 0x190, all pointing just past the end of the first
    // line store.
    for (uint16_t i = 0; i < 11; ++i) {
        stores.AddLittleEndian(static_cast<uint16_t>(0x170 + 3 * i), a0 + 2 * w8, 3);
    }
    stores.AddLittleEndian(0x19E, a0, 3);
    stores.AddLittleEndian(0x1A1, a1, 3);
    stores.AddLittleEndian(0x1A4, a2, 3);
    // End addresses are inclusive: a store of 2 * w8 starting at a0 ends at a0 + 2 * w8 - 1.
    stores.AddLittleEndian(0x1A7, a0 - 1 + 2 * w8, 3);
    stores.AddLittleEndian(0x1AA, a1 - 1 + 2 * w8, 3);
    stores.AddLittleEndian(0x1AD, a2 - 1 + 2 * w8, 3);

    RegisterList& stores2 = writes.lineStores2;
    for (uint16_t reg = 0x260; reg <= 0x26F; ++reg)
        stores2.Add(reg, 0);
    // The offsets grow by one store length every 12 registers: for w8 = 2568 they are 5136, 10272
    // and 15408. The registers between them are cleared.
    stores2.AddLittleEndian(0x270, 2 * w8, 3);
    for (uint16_t reg = 0x273; reg <= 0x27B; ++reg)
        stores2.Add(reg, 0);
    stores2.AddLittleEndian(0x27C, 4 * w8, 3);
    for (uint16_t reg = 0x27F; reg <= 0x287; ++reg)
        stores2.Add(reg, 0);
    stores2.AddLittleEndian(0x288, 6 * w8, 3);
    for (uint16_t reg = 0x28B; reg <= 0x293; ++reg)
        stores2.Add(reg, 0);
    for (uint16_t reg = 0x2B0; reg <= 0x2CF; ++reg)
        stores2.Add(reg, 0);

    Set16(low, 0xB0, ExposureRegisterValue(pass, settings, inputs.scanYRes));

    // The sensor's first pixels are dark reference cells; the window starts after them.
    const uint16_t pixelOffset = settings.hwXRes <= 300 ? 100 : settings.hwXRes <= 600 ? 114 : 142;
    // A shading pass takes the offset of its base resolution, since hwXRes was replaced above.
    Set16(low, 0xB4, static_cast<uint32_t>(settings.hwLeft + pixelOffset));
    Set16(low, 0xB6, w8);
    low.Set(0xC9, 0);
    low.Set(0xCA, 0);
    low.Set(0xCB, 0);

    low.Set(0xDE, colour ? 7 : 6);

    high.Set(0x16B, 0);
    high.Set(0x1F8, 0);
    high.Set(0x1F9, 0);
    high.Set(0x1FA, 0x18);
    high.Set(0x1F4, 0);
    high.Set(0x1F5, 0);
    Set16(high, 0x1F6, w + 9);
    Set24(high, 0x1FB, 2 * w8);
    Set16(high, 0x169, w8);
    Set16(high, 0x19A, w8);
    Set16(high, 0x1B0, w8);
    // For example, 2566 pixels at 300 dpi make 2568, a multiple of 8, and lower the value by one
    // more. The list of line stores above uses w8 - 1 in both cases.
    const bool shortLine = (w + 2) % 8 == 0 && (settings.hwXRes == 300 || settings.hwXRes == 600);
    Set16(high, 0x1B9, shortLine ? w8 - 2 : w8 - 1);
    high.Set(0x1CE, 0);
    Set24(high, 0x16D, a0);
    if (colour) {
        // The three colours of a line land in separate stores.
        Set24(high, 0x170, a2 - 0x20);
        // Colour fills the same eleven addresses as grey, but from the third store: two set
        // singly, then nine from 0x176 that point just past its end.
        Set24(high, 0x173, a2);
        for (uint16_t i = 0; i < 9; ++i)
            Set24(high, static_cast<uint16_t>(0x176 + 3 * i), a2 + 2 * w8);
    } else {
        for (uint16_t i = 0; i < 11; ++i)
            Set24(high, static_cast<uint16_t>(0x170 + 3 * i), a0 + 2 * w8);
    }
    Set24(high, 0x19E, a0);
    Set24(high, 0x1A1, a1);
    Set24(high, 0x1A4, a2);
    Set24(high, 0x1A7, a0 - 1 + 2 * w8);
    Set24(high, 0x1AA, a1 - 1 + 2 * w8);
    Set24(high, 0x1AD, a2 - 1 + 2 * w8);

    // Clears the registers the list already names and adds none. It is reached only when both
    // layout checks have passed.
    for (size_t i = 0; i < high2.pairCount(); ++i)
        high2.Set(high2.registerAt(i), 0);
    return writes;
}

}  // namespace s120
