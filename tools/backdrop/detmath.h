// Elementary functions built only from +, -, *, / and sqrt (all correctly rounded in IEEE 754
// arithmetic), so that the backdrop comes out bit for bit the same whatever C library, compiler
// or optimisation level builds the generator. The library's own sin, atan2, exp and so on are
// free to differ in their last bit between implementations, and one last bit is enough to flip
// a palette index.
#pragma once

#include <cmath>
#include <cstdint>

namespace backdrop::dm {

inline constexpr double pi = 3.14159265358979323846;
inline constexpr double half_pi = 1.57079632679489661923;

// pi/2 split into a part with few significant bits and the rest, so that x - k*pi/2 loses
// nothing for the modest arguments the renderer uses.
inline constexpr double half_pi_hi = 1.5707963267341256;
inline constexpr double half_pi_lo = 6.077100506506192e-11;

inline double sqrt(double x) {
    return std::sqrt(x);
}  // IEEE 754 requires correct rounding

// Both series are evaluated for |r| <= pi/4, where the dropped terms are below 1e-17.
inline double sin_kernel(double r) {
    const double r2 = r * r;
    double p = -1.0 / 1307674368000.0;  // -1/15!
    p = p * r2 + 1.0 / 6227020800.0;    // 1/13!
    p = p * r2 - 1.0 / 39916800.0;      // -1/11!
    p = p * r2 + 1.0 / 362880.0;        // 1/9!
    p = p * r2 - 1.0 / 5040.0;          // -1/7!
    p = p * r2 + 1.0 / 120.0;           // 1/5!
    p = p * r2 - 1.0 / 6.0;             // -1/3!
    return r + r * r2 * p;
}

inline double cos_kernel(double r) {
    const double r2 = r * r;
    double p = 1.0 / 20922789888000.0;  // 1/16!
    p = p * r2 - 1.0 / 87178291200.0;   // -1/14!
    p = p * r2 + 1.0 / 479001600.0;     // 1/12!
    p = p * r2 - 1.0 / 3628800.0;       // -1/10!
    p = p * r2 + 1.0 / 40320.0;         // 1/8!
    p = p * r2 - 1.0 / 720.0;           // -1/6!
    p = p * r2 + 1.0 / 24.0;            // 1/4!
    p = p * r2 - 0.5;
    return 1.0 + r2 * p;
}

struct SinCos {
    double s;
    double c;
};

inline SinCos sincos(double x) {
    const double k = std::floor(x * (2.0 / pi) + 0.5);  // floor is exact
    const double r = (x - k * half_pi_hi) - k * half_pi_lo;
    const double s = sin_kernel(r);
    const double c = cos_kernel(r);
    const auto quadrant = static_cast<std::int64_t>(k) & 3;
    switch (quadrant) {
        case 0:
            return {s, c};
        case 1:
            return {c, -s};
        case 2:
            return {-s, -c};
        default:
            return {-c, s};
    }
}

inline double sin(double x) {
    return sincos(x).s;
}
inline double cos(double x) {
    return sincos(x).c;
}

// atan for |x| <= tan(pi/12), where the series to x^25 is exact to double precision.
inline double atan_kernel(double x) {
    // x - x^3/3 + x^5/5 - ... + x^25/25
    const double x2 = x * x;
    double q = 1.0 / 25.0;
    for (int n = 23; n >= 3; n -= 2) q = q * x2 + ((((n - 1) / 2) % 2) == 1 ? -1.0 : 1.0) / n;
    return x + x * x2 * q;
}

inline double atan(double x) {
    const bool negative = x < 0.0;
    double a = negative ? -x : x;
    double base = 0.0;
    bool inverted = false;
    if (a > 1.0) {
        a = 1.0 / a;
        inverted = true;
    }
    constexpr double tan_pi_12 = 0.26794919243112270647;
    constexpr double sqrt3 = 1.73205080756887729353;
    if (a > tan_pi_12) {
        // atan(a) = pi/6 + atan((a*sqrt3 - 1) / (a + sqrt3))
        a = (a * sqrt3 - 1.0) / (a + sqrt3);
        base = pi / 6.0;
    }
    double r = base + atan_kernel(a);
    if (inverted) r = half_pi - r;
    return negative ? -r : r;
}

inline double atan2(double y, double x) {
    if (x == 0.0 && y == 0.0) return 0.0;
    if (std::fabs(x) >= std::fabs(y)) {
        const double r = atan(y / x);
        if (x > 0.0) return r;
        return y >= 0.0 ? r + pi : r - pi;
    }
    const double r = -atan(x / y);
    return y > 0.0 ? half_pi + r : -half_pi + r;
}

inline double asin(double x) {
    if (x >= 1.0) return half_pi;
    if (x <= -1.0) return -half_pi;
    return atan2(x, sqrt((1.0 - x) * (1.0 + x)));
}

inline constexpr double ln2 = 0.69314718055994530942;
inline constexpr double ln2_hi = 0.6931471803691238;
inline constexpr double ln2_lo = 1.9082149292705877e-10;

inline double exp(double x) {
    if (x < -700.0) return 0.0;
    if (x > 700.0) x = 700.0;
    const double k = std::floor(x / ln2 + 0.5);
    const double r = (x - k * ln2_hi) - k * ln2_lo;  // |r| <= ln2/2
    // e^r = 1 + r(1 + r/2(1 + r/3(...))), 14 terms: the rest is below 1e-17 for |r| <= ln2/2.
    double p = 1.0;
    for (int d = 14; d >= 1; --d) p = 1.0 + p * r / d;
    return std::ldexp(p, static_cast<int>(k));  // scaling by a power of two is exact
}

// Natural logarithm for x > 0; returns a large negative number for x <= 0.
inline double log(double x) {
    if (!(x > 0.0)) return -745.0;
    int e = 0;
    double m = std::frexp(x, &e);  // x = m * 2^e, m in [0.5, 1), exact
    constexpr double sqrt_half = 0.70710678118654752440;
    if (m < sqrt_half) {
        m *= 2.0;
        e -= 1;
    }
    // log(m) = 2 atanh(s), s = (m - 1)/(m + 1), |s| <= 0.1716.
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double p = 1.0 / 23.0;
    for (int n = 21; n >= 1; n -= 2) p = p * s2 + 1.0 / n;
    return 2.0 * s * p + e * ln2_hi + e * ln2_lo;
}

// x^y for x > 0 (0 for x <= 0).
inline double pow(double x, double y) {
    if (!(x > 0.0)) return 0.0;
    return exp(y * log(x));
}

// x^n for a small non-negative integer n by repeated squaring.
inline double powi(double x, unsigned n) {
    double result = 1.0;
    while (n != 0) {
        if ((n & 1U) != 0) result *= x;
        x *= x;
        n >>= 1U;
    }
    return result;
}

}  // namespace backdrop::dm
