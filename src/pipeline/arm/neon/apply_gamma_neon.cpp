// The gamma step in NEON: a 256-entry table in four quarters of 64 bytes, each looked up by a
// four-register TBL, which gives 0 for an index beyond its quarter, so the four lookups of the
// index less 0, 64, 128 and 192 OR together to the entry. Colour lines are taken 16 units at a
// time, split into their three channels by the structure load and put back by the store.
#include "pipeline/arm/neon/loops_neon.h"

#if defined(S120_HAVE_NEON_PATH)

#include <arm_neon.h>

#include "pipeline/apply_gamma_internal.h"

namespace s120::neon {

namespace {

struct Table256 {
    uint8x16x4_t quarter[4];

    explicit Table256(const uint8_t* table)
        : quarter{vld1q_u8_x4(table), vld1q_u8_x4(table + 64), vld1q_u8_x4(table + 128),
                  vld1q_u8_x4(table + 192)} {}

    uint8x16_t Lookup(uint8x16_t i0) const {
        const uint8x16_t step = vdupq_n_u8(64);
        const uint8x16_t i1 = vsubq_u8(i0, step);
        const uint8x16_t i2 = vsubq_u8(i1, step);
        const uint8x16_t i3 = vsubq_u8(i2, step);
        return vorrq_u8(vorrq_u8(vqtbl4q_u8(quarter[0], i0), vqtbl4q_u8(quarter[1], i1)),
                        vorrq_u8(vqtbl4q_u8(quarter[2], i2), vqtbl4q_u8(quarter[3], i3)));
    }
};

}  // namespace

void GammaColour(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, const GammaBytes& bytes) {
    const Table256 red(bytes.table[0]);
    const Table256 green(bytes.table[1]);
    const Table256 blue(bytes.table[2]);
    const size_t unitBytes = size_t{lineBytes} / 3 * 3;
    for (uint32_t i = 0; i < lineCount; ++i) {
        uint8_t* line = lines + size_t{i} * lineBytes;
        size_t k = 0;
        for (; k + 48 <= unitBytes; k += 48) {
            uint8x16x3_t units = vld3q_u8(line + k);
            units.val[0] = red.Lookup(units.val[0]);
            units.val[1] = green.Lookup(units.val[1]);
            units.val[2] = blue.Lookup(units.val[2]);
            vst3q_u8(line + k, units);
        }
        // The units after the last whole step.
        ColourLinesBase(line + k, 1, static_cast<uint32_t>(unitBytes - k), bytes);
    }
}

void GammaGrey(uint8_t* bytes, size_t count, const uint8_t* table) {
    const Table256 lookup(table);
    size_t k = 0;
    for (; k + 16 <= count; k += 16)
        vst1q_u8(bytes + k, lookup.Lookup(vld1q_u8(bytes + k)));
    GreyBytesBase(bytes + k, count - k, table);
}

}  // namespace s120::neon

#endif  // S120_HAVE_NEON_PATH
