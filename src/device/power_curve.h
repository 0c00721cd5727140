// The power law of the motor ramps, D × (k / m)^e, rounded down or up to a whole number of
// clocks, with the same result from every C library.
//
// A ramp's entries are computed in double precision and truncated. The last bit of
// pow() differs between C libraries (glibc's and mingw's), and where the exact value is a
// whole number ((2/3)³ × 27 = 8) a result a bit below it truncates to one less: a table of the
// Linux library and of the DLL differed. The intended result is the exact value rounded:
//   - whole exponents (the decelerations' 3) and 1/2: exactly, in integer arithmetic;
//   - any other exponent (the accelerations' 0.1, as the float it is): the estimate of pow()
//     decides where it lies far enough from a whole number (any C library's last bits are far
//     below that); near one, the logarithms of the integers involved, to 160 bits in integer
//     arithmetic, decide on which side the exact value lies.
#pragma once

#include <cstdint>

namespace s120 {

// floor and ceil of D × (k / m)^exponent, for 0 <= k <= m, 0 < m and exponent >= 0.
struct PowerBounds {
    uint32_t floor = 0;
    uint32_t ceil = 0;
};
PowerBounds ScaledPower(uint32_t d, uint32_t k, uint32_t m, float exponent);

}  // namespace s120
