#include "util/CubeRoot.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace quarnix {
namespace {

// The engine's output must not change with the inline cube root: it has to
// give the C library's bits.
void ExpectLibraryBits(double x) {
    const double ours = CubeRoot(x);
    const double library = std::cbrt(x);
    if (std::isnan(library)) {
        EXPECT_TRUE(std::isnan(ours)) << std::hexfloat << x;
    } else {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ours), std::bit_cast<std::uint64_t>(library))
            << std::hexfloat << x << ": " << ours << " against " << library;
    }
}

TEST(CubeRoot, GivesTheLibrarysBitsOnRandomArguments) {
    std::mt19937_64 generator(20261216);
    std::uniform_real_distribution<double> mantissa(0.5, 1.0);
    for (int i = 0; i < 1'000'000; ++i) {
        // Any bit pattern (every exponent, both signs), and values of the
        // range the engine meets (densities and their inverses).
        ExpectLibraryBits(std::bit_cast<double>(generator()));
        ExpectLibraryBits(std::ldexp(mantissa(generator), static_cast<int>(generator() % 80) - 40));
        if (HasFailure()) return;
    }
}

TEST(CubeRoot, GivesTheLibrarysBitsAtTheEdges) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (double x : {0.0, -0.0, 1.0, -1.0, 8.0, -27.0, 0.125, kInf, -kInf,
                     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max(),
                     -std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                     std::numeric_limits<double>::denorm_min(), 1e-310, -3e-320})
        ExpectLibraryBits(x);
    // Every binade, at its ends: the exponent's remainder by three picks the factor.
    for (int e = -1021; e <= 1024; ++e) {
        const double low = std::ldexp(0.5, e);
        ExpectLibraryBits(low);
        ExpectLibraryBits(-low);
        ExpectLibraryBits(std::nextafter(low, 0.0));
        ExpectLibraryBits(std::nextafter(low, kInf));
    }
}

}  // namespace
}  // namespace quarnix
