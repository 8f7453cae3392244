#pragma once
// The cube root the engine uses: glibc's, worked out inline.

#include <bit>
#include <cmath>
#include <cstdint>

namespace quarnix {

/// std::cbrt as the GNU C library computes it (a polynomial in the mantissa,
/// one rational Newton step, the exponent divided by three), to the bit, for
/// every normal x; zero, subnormal, infinite and NaN arguments go to
/// std::cbrt itself.  Inline, it costs a fifth of the library call, which
/// also calls frexp and ldexp: the one-electron radius of every sample of a
/// path needs one.  The constants and the order of the operations are the
/// library's; a test compares the two on millions of arguments.
inline double CubeRoot(double x) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased == 0 || biased == 0x7ff) [[unlikely]]
        return std::cbrt(x);
    // |x| = xm · 2^xe with xm in [0.5, 1), as frexp gives them.
    const int xe = biased - 1022;
    const double xm =
        std::bit_cast<double>((bits & 0x000fffffffffffffULL) | (std::uint64_t{1022} << 52));
    static constexpr double kFactor[5] = {0.6299605249474365, 0.7937005259840997, 1.0,
                                          1.2599210498948732, 1.5874010519681996};  // 2^(k/3)
    const double u =
        (0.354895765043919860 +
         ((1.50819193781584896 +
           ((-2.11499494167371287 +
             ((2.44693122563534430 +
               ((-1.83469277483613086 + (0.784932344976639262 - 0.145263899385486377 * xm) * xm) *
                xm)) *
              xm)) *
            xm)) *
          xm));
    const double t2 = u * u * u;
    const double ym = u * (t2 + 2.0 * xm) / (2.0 * t2 + xm) * kFactor[2 + xe % 3];
    // Scaled by 2^(xe/3): exact, the result being normal.
    return (x > 0.0 ? ym : -ym) * std::bit_cast<double>(static_cast<std::uint64_t>(1023 + xe / 3) << 52);
}

}  // namespace quarnix
