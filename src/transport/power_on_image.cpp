/*
 * Builds the register values for power-on and sends them bank by bank, then sends replacements
 * read from the settings store. The image mixes constants with values from the context's register
 * shadow, while the overrides hold just the registers whose setting is present. The order matters:
 * an override works by overwriting what the image has just set. Sending stops at the first failed
 * list.
 */
#include "transport/power_on_image.h"

#include <optional>
#include <string>

#include "model/registry_settings.h"

namespace s120 {

namespace {

// A setting name that covers four registers, with the lowest of them, where the low byte of the
// value goes.
struct RangeName {
    const char* name;
    uint16_t first;
};

// Each register is looked up under its own hex name, except 0x82, which stands for the four
// registers 0x82 to 0x85.
constexpr uint16_t kBank0OverrideRegisters[] = {0x75, 0x76, 0x77, 0x78, 0x79, 0x82, 0xCC, 0xCD,
                                                0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5,
                                                0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDE};

constexpr RangeName kBank1OverrideRanges[] = {
    {"1D4~1D7", 0x1D4}, {"1D8~1DB", 0x1D8}, {"1DC~1DF", 0x1DC}, {"1E0~1E3", 0x1E0},
    {"1E4~1E7", 0x1E4}, {"1E8~1EB", 0x1E8}, {"1EC~1EF", 0x1EC}, {"1F0~1F3", 0x1F0}};

// Gives two upper-case digits up to 0xFF and three above: 0xCC becomes "CC", 0x1D4 becomes "1D4".
std::string HexName(uint16_t reg) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string name;
    if (reg > 0xFF)
        name += kDigits[(reg >> 8) & 0xF];
    name += kDigits[(reg >> 4) & 0xF];
    name += kDigits[reg & 0xF];
    return name;
}

}  // namespace

PowerOnImage BuildPowerOnImage(const RegisterShadow& shadow, uint8_t register90) {
    PowerOnImage image;
    RegisterList& b0 = image.bank0;
    b0.Add(0x74, 0x00);
    b0.Add(0x75, 0x00);
    b0.Add(0x76, 0x00);
    b0.Add(0x77, 0x00);
    b0.Add(0x78, 0x07);
    b0.Add(0x79, 0x00);
    // Fills four registers, low byte first: 0x11223344 puts 0x44 in 0x82 and 0x11 in 0x85.
    b0.AddLittleEndian(0x82, shadow.r82);
    b0.Add(0x86, 0x01);
    b0.Add(0x88, 0x80);
    b0.Add(0x89, 0x80);
    b0.Add(0x90, register90);
    b0.Add(0x8E, 0x00);
    b0.Add(0x92, 0x57);
    b0.Add(0x93, 0x0A);
    b0.Add(0x95, 0xC7);
    b0.Add(0x96, 0x29);
    b0.Add(0x97, 0xF0);
    b0.Add(0x98, 0xBF);
    b0.Add(0x99, 0x30);
    b0.Add(0xB2, shadow.rB2);
    b0.Add(0xB3, shadow.rB3);
    // Each channel's lamp window from 100 to 4000.
    for (uint16_t channel = 0; channel < 3; ++channel) {
        uint16_t base = static_cast<uint16_t>(0xB8 + 4 * channel);
        b0.AddLittleEndian(base, 100, 2);
        b0.AddLittleEndian(static_cast<uint16_t>(base + 2), 4000, 2);
    }
    for (uint16_t reg = 0xC4; reg <= 0xC8; ++reg)
        b0.Add(reg, 0x00);
    b0.Add(0xCC, shadow.rCC);
    b0.Add(0xCD, 0x00);
    b0.Add(0xCE, 0x00);
    b0.Add(0xCF, 0x00);
    b0.Add(0xD0, shadow.rD0);
    const uint8_t d1ToD8[] = {0x00, 0x01, 0x00, 0x05, 0x05, 0x00, 0x00, 0x00};
    for (uint16_t i = 0; i < 8; ++i)
        b0.Add(static_cast<uint16_t>(0xD1 + i), d1ToD8[i]);
    b0.Add(0xDB, 0x00);
    b0.Add(0xDC, 0x00);
    b0.Add(0xDE, 0x07);
    b0.Add(0xDF, 0x17);
    b0.Add(0xEA, 0x2C);
    b0.Add(0xEB, 0x01);
    b0.Add(0xF8, 0x01);

    RegisterList& b1 = image.bank1;
    for (uint16_t i = 0; i < 4; ++i) {
        // These four values go high byte first, unlike the little-endian ones below: 0x1234 in
        // r160[0] puts 0x12 in 0x160 and 0x34 in 0x161.
        b1.Add(static_cast<uint16_t>(0x160 + 2 * i), static_cast<uint8_t>(shadow.r160[i] >> 8));
        b1.Add(static_cast<uint16_t>(0x161 + 2 * i), static_cast<uint8_t>(shadow.r160[i]));
    }
    b1.Add(0x168, shadow.r168);
    b1.Add(0x16C, 0x1C);
    b1.AddLittleEndian(0x1D0, shadow.r1D0);
    b1.AddLittleEndian(0x1D4, shadow.r1D4);
    // These 20 registers form five of the four-register groups that the bank-1 overrides can
    // replace.
    for (uint16_t reg = 0x1D8; reg <= 0x1EB; ++reg)
        b1.Add(reg, 0xFF);
    b1.AddLittleEndian(0x1EC, shadow.r1EC);
    b1.AddLittleEndian(0x1F0, shadow.r1F0);

    // Bank 2: eight entries of 2, each register (4 x the sum before it) | (entry / 2).
    constexpr uint8_t kEntries[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    uint32_t sum = 0;
    for (uint16_t i = 0; i < 8; ++i) {
        // The sums 0, 2, 4 up to 14 give 0x01, 0x09, 0x11 up to 0x39. The sum has to stay below 64
        // for its shifted value to fit the byte.
        image.bank2.Add(static_cast<uint16_t>(0x2D0 + i),
                        static_cast<uint8_t>((4 * sum) | (kEntries[i] / 2)));
        sum += kEntries[i];
    }
    return image;
}

RegisterOverrides BuildPowerOnOverrides(SettingsStore& store) {
    RegisterOverrides overrides;
    if (!RegModifyEnabled(store))
        return overrides;
    for (uint16_t reg : kBank0OverrideRegisters) {
        std::string name = reg == 0x82 ? "82~85" : HexName(reg);
        std::optional<int32_t> value = ReadRegModifyNumber(store, name);
        // Only an absent setting is skipped, which leaves the image's value in force; a stored
        // zero is a value and is sent.
        if (!value)
            continue;
        // Apart from 0x82, a setting supplies one byte, so 0x1FF would write 0xFF.
        overrides.bank0.AddLittleEndian(reg, static_cast<uint32_t>(*value), reg == 0x82 ? 4 : 1);
    }
    for (const RangeName& range : kBank1OverrideRanges) {
        std::optional<int32_t> value = ReadRegModifyNumber(store, range.name);
        if (!value)
            continue;
        // The default width is four bytes, which matches the four registers of each range.
        overrides.bank1.AddLittleEndian(range.first, static_cast<uint32_t>(*value));
    }
    return overrides;
}

TransportResult WriteDefaultRegisters(ControllerCommands& commands, const ScannerContext& context,
                                      SettingsStore& store) {
    PowerOnImage image = BuildPowerOnImage(context.shadow, context.Register90);
    TransportResult result = commands.WriteRegisters(image.bank0);
    if (result == kTransportOk)
        result = commands.WriteHighRegisters(image.bank1);
    if (result == kTransportOk)
        result = commands.WriteHigh2Registers(image.bank2);

    if (!RegModifyEnabled(store))
        return result;
    RegisterOverrides overrides = BuildPowerOnOverrides(store);
    if (result == kTransportOk)
        result = commands.WriteRegisters(overrides.bank0);
    // Even an empty list selects bank 1 and returns to bank 0, so this call causes transfers when
    // no bank-1 setting is present.
    if (result == kTransportOk)
        result = commands.WriteHighRegisters(overrides.bank1);
    return result;
}

}  // namespace s120
