#include "device/power_curve.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace s120 {

namespace {

// An unsigned fixed-point number of 32 integer bits over 160 fraction bits, limb 0 the lowest.
constexpr int kLimbs = 6;
constexpr int kIntegerLimb = kLimbs - 1;
using Fixed = std::array<uint32_t, kLimbs>;

Fixed FromInteger(uint32_t v) {
    Fixed f{};
    f[kIntegerLimb] = v;
    return f;
}

bool IsZero(const Fixed& f) {
    for (uint32_t limb : f) {
        if (limb != 0)
            return false;
    }
    return true;
}

// f × m; the callers keep the product below 2^32.
void MulSmall(Fixed& f, uint32_t m) {
    uint64_t carry = 0;
    for (uint32_t& limb : f) {
        const uint64_t x = uint64_t{limb} * m + carry;
        limb = static_cast<uint32_t>(x);
        carry = x >> 32;
    }
}

// f / d, rounded down.
void DivSmall(Fixed& f, uint32_t d) {
    uint64_t rest = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
        const uint64_t x = rest << 32 | f[i];
        f[i] = static_cast<uint32_t>(x / d);
        rest = x % d;
    }
}

void Add(Fixed& a, const Fixed& b) {
    uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const uint64_t x = uint64_t{a[i]} + b[i] + carry;
        a[i] = static_cast<uint32_t>(x);
        carry = x >> 32;
    }
}

// a − b, for a >= b.
void Sub(Fixed& a, const Fixed& b) {
    int64_t borrow = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const int64_t x = int64_t{a[i]} - b[i] - borrow;
        borrow = x < 0 ? 1 : 0;
        a[i] = static_cast<uint32_t>(x + (borrow << 32));
    }
}

int Compare(const Fixed& a, const Fixed& b) {
    for (int i = kLimbs - 1; i >= 0; --i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

void ShiftRight(Fixed& f, uint32_t bits) {
    for (; bits >= 32; bits -= 32) {
        for (int i = 0; i + 1 < kLimbs; ++i)
            f[i] = f[i + 1];
        f[kLimbs - 1] = 0;
    }
    if (bits == 0)
        return;
    for (int i = 0; i < kLimbs; ++i) {
        const uint32_t high = i + 1 < kLimbs ? f[i + 1] : 0;
        f[i] = f[i] >> bits | high << (32 - bits);
    }
}

void ShiftLeft(Fixed& f, uint32_t bits) {
    for (; bits >= 32; bits -= 32) {
        for (int i = kLimbs - 1; i > 0; --i)
            f[i] = f[i - 1];
        f[0] = 0;
    }
    if (bits == 0)
        return;
    for (int i = kLimbs - 1; i >= 0; --i) {
        const uint32_t low = i > 0 ? f[i - 1] : 0;
        f[i] = f[i] << bits | low >> (32 - bits);
    }
}

// atanh(p / q) for p < q <= 2^18, by its series t + t^3 / 3 + t^5 / 5 + ... (t <= 1/3 here).
Fixed Atanh(uint32_t p, uint32_t q) {
    Fixed term = FromInteger(p);
    DivSmall(term, q);
    Fixed sum = term;
    for (uint32_t i = 1; !IsZero(term); ++i) {
        MulSmall(term, p);
        DivSmall(term, q);
        MulSmall(term, p);
        DivSmall(term, q);
        Fixed part = term;
        DivSmall(part, 2 * i + 1);
        Add(sum, part);
    }
    return sum;
}

const Fixed& Ln2() {
    static const Fixed ln2 = [] {
        Fixed f = Atanh(1, 3);
        MulSmall(f, 2);
        return f;
    }();
    return ln2;
}

// ln j for 1 <= j < 2^17: a × ln 2 + 2 atanh((j − 2^a) / (j + 2^a)) with 2^a <= j < 2^(a+1).
Fixed Ln(uint32_t j) {
    const uint32_t a = static_cast<uint32_t>(std::bit_width(j)) - 1;
    Fixed f = Atanh(j - (1u << a), j + (1u << a));
    MulSmall(f, 2);
    Fixed whole = Ln2();
    MulSmall(whole, a);
    Add(f, whole);
    return f;
}

// The sign of d × (k / m)^e − n, for 0 < k < m, d > 0, n > 0 and e > 0 (a float, so exactly
// M × 2^E): d (k / m)^e >= n exactly when e × ln(m / k) <= ln(d / n). Logarithms of the
// integers to 160 bits; a difference below 2^-120 counts as none.
int ComparePower(uint32_t d, uint32_t k, uint32_t m, float e, uint32_t n) {
    if (n > d)
        return -1;  // (k / m)^e < 1
    int exp2 = 0;
    const float mantissa = std::frexp(e, &exp2);
    const auto M = static_cast<uint32_t>(std::ldexp(mantissa, 24));  // exact for a float
    const int E = exp2 - 24;
    Fixed left = Ln(m);
    Sub(left, Ln(k));
    MulSmall(left, M);
    if (E < 0)
        ShiftRight(left, static_cast<uint32_t>(-E));
    else
        ShiftLeft(left, static_cast<uint32_t>(E));
    Fixed right = Ln(d);
    Sub(right, Ln(n));
    Fixed difference = left;
    int order = Compare(left, right);
    if (order == 0)
        return 0;
    if (order > 0) {
        Sub(difference, right);
    } else {
        difference = right;
        Sub(difference, left);
    }
    ShiftRight(difference, 160 - 120);
    if (IsZero(difference))
        return 0;
    return order > 0 ? -1 : 1;
}

// k^e exactly, when it fits in 64 bits.
bool IntegerPower(uint64_t k, uint32_t e, uint64_t& out) {
    out = 1;
    for (uint32_t i = 0; i < e; ++i) {
        if (k != 0 && out > std::numeric_limits<uint64_t>::max() / k)
            return false;
        out *= k;
    }
    return true;
}

}  // namespace

PowerBounds ScaledPower(uint32_t d, uint32_t k, uint32_t m, float exponent) {
    if (d == 0 || m == 0)
        return {0, 0};
    if (k >= m || exponent == 0.0f)
        return {d, d};
    if (k == 0)
        return {0, 0};

    // Whole exponents: d × k^e / m^e.
    if (exponent == std::floor(exponent) && exponent <= 16.0f) {
        const auto e = static_cast<uint32_t>(exponent);
        uint64_t top = 0, bottom = 0;
        if (IntegerPower(k, e, top) && IntegerPower(m, e, bottom) &&
            top <= std::numeric_limits<uint64_t>::max() / d) {
            top *= d;
            const auto low = static_cast<uint32_t>(top / bottom);
            return {low, low + (top % bottom != 0 ? 1u : 0u)};
        }
    }
    // The square root: floor(d √(k/m)) = floor(√(d² k / m)), an integer square root.
    if (exponent == 0.5f) {
        const uint64_t square = uint64_t{d} * d * k;  // below 2^49
        const uint64_t quotient = square / m;
        auto root = static_cast<uint64_t>(std::sqrt(static_cast<double>(quotient)));
        while (root * root > quotient)
            --root;
        while ((root + 1) * (root + 1) <= quotient)
            ++root;
        const auto low = static_cast<uint32_t>(root);
        return {low, low + (root * root * m == square ? 0u : 1u)};
    }

    // Any other exponent: pow() tells where the value lies unless it is near a whole number.
    const double estimate = d * std::pow(static_cast<double>(k) / static_cast<double>(m),
                                         static_cast<double>(exponent));
    const double nearest = std::nearbyint(estimate);
    if (std::abs(estimate - nearest) > 1e-6) {
        const auto low = static_cast<uint32_t>(std::floor(estimate));
        return {low, low + 1};
    }
    const auto n = static_cast<uint32_t>(nearest);
    if (n == 0)
        return {0, 1};  // above 0, as k > 0
    const int sign = ComparePower(d, k, m, exponent, n);
    if (sign > 0)
        return {n, n + 1};
    if (sign < 0)
        return {n - 1, n};
    return {n, n};
}

}  // namespace s120
