/*
 * Fills two capability records with constants; the reported model name is the one value that
 * depends on the argument. Both fillers clear the whole record before they copy any text, and the
 * text copy relies on this because it writes no terminator itself.
 */
#include "setup/scanner_ability.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace s120 {

namespace {

// Copies `text` into a fixed field; the field is already zero, so a shorter text stays
// terminated and a text of exactly the field's length has no terminator.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
    // The smaller of field size and text length bounds the copy, so a longer text is cut. In an
    // eight-byte field "ZN0700A" takes seven bytes and the cleared eighth ends it.
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

}  // namespace

const char* ModelName(uint8_t modelIndex) {
    static constexpr const char* kNames[] = {"ZN0700",  "ZN0700A", "ZN0700B", "ZN0700C", "ZN0900A",
                                             "ZN0900B", "ZN0900C", "QL-80",   "RT-35"};
    // Index 8 gives the last entry; 9 and above fall back to entry 0 instead of reading past the
    // table.
    return modelIndex < std::size(kNames) ? kNames[modelIndex] : kNames[0];
}

void FillScannerAbility(AbilityInfo& info, uint8_t modelIndex) {
    std::memset(&info, 0, sizeof info);
    CopyText(info.modelName, ModelName(modelIndex));
    CopyText(info.version, kDriverVersion);
    info.opticalResolution = 1200;
    info.maxXResolution = 1200;
    info.maxYResolution = 1200;
    info.capability18 = 0x89;
    info.capability19 = 1;
    info.capability20 = 0xA0;
    info.capability21 = 0x80;
    info.maxWidth = kMaxWidth300;
    info.maxLength = kMaxLength300;
}

void FillScannerAbilityEx(AbilityInfoEx& info, uint8_t modelIndex) {
    // Must come before the copies, which leave the rest of each field as it is.
    std::memset(&info, 0, sizeof info);
    CopyText(info.vendor, "VORTANE");
    CopyText(info.modelName, ModelName(modelIndex));
    CopyText(info.version, kDriverVersion);
    CopyText(info.interfaceName, "USB");
    CopyText(info.unknown, "unknown");
    info.capabilities68 = 0x00804000;
    info.capabilities72 = 0x80710BF7;
    info.maxWidth = kMaxWidth300;
    info.maxLength = kMaxLength300;
    info.field84 = 0;
    info.field86 = 0;
    for (uint16_t& resolution : info.resolutions)
        resolution = 1200;
    info.field98 = 160;
    info.field100 = 128;
    info.field104 = 0xC0;
    info.field105 = 0x90;
    info.field106 = 0;
    info.field107 = 0;
    info.field108 = 8;
    info.field109 = 1;
    info.field110 = 1;
    info.field111 = 16;
    info.field112 = 16;
    info.field113 = 1;
}

}  // namespace s120
