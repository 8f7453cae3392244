#include "cascade/ThermalTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarnix {
namespace {

// The amplitude the Debye factor F gives for a Debye temperature (K) and a mass (amu).
double Amplitude(double factor, double debye_K, double mass_amu) {
    return 12.063464 * std::sqrt(factor / (debye_K * mass_amu));
}

// F(x) = (1/x^2) Integral_0^x t/(e^t - 1) dt + 1/4, references from direct
// numerical quadrature of the integral with mpmath (30 digits).
TEST(DebyeDisplacementFactor, MatchesTheIntegralOnBothSeries) {
    struct Case {
        double x;
        double factor;
    };
    const Case cases[] = {
        {0.1, 10.002777500047231},       {1.0, 1.0275046341122483},
        {519.0 / 300.0, 0.62472117690292706}, {2.15, 0.52227705670968361},
        {2.16, 0.52036733919531966},     {650.0 / 300.0, 0.51910508113859757},
        {3.0, 0.41014507319101428},      {10.0, 0.2664443465679946},
        {200.0, 0.25004112335167121},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // Truncating the series costs at most ~2.3e-12 (at the switch point).
        EXPECT_NEAR(DebyeDisplacementFactor(c.x), c.factor, 1e-11 * c.factor);
    }
}

// The two series meet at x = 2.16 (the Bernoulli series up to and including
// it, the exponential series above): the factor must not jump there.
TEST(DebyeDisplacementFactor, SeriesJoinSmoothlyAtTheSwitch) {
    const double below = DebyeDisplacementFactor(2.16);
    const double above = DebyeDisplacementFactor(std::nextafter(2.16, 3.0));
    // Measured gap: 4.6e-12 (the slope contributes only ~1e-16 over one ulp).
    EXPECT_NEAR(below, above, 1e-10);
}

// Abramowitz and Stegun 26.2.23 promises |error| < 4.5e-4.  Exact quantiles of
// the standard normal distribution (mpmath, -sqrt(2) erfinv(2b - 1)).
TEST(NormalUpperQuantile, WithinTheStatedErrorOfTheExactQuantiles) {
    struct Case {
        double tail;
        double quantile;
    };
    const Case cases[] = {
        {0.5, 0.0},          {0.158655253931457, 1.0}, {0.05, 1.64485362695},
        {0.025, 1.95996398454}, {0.01, 2.32634787404},  {0.001, 3.09023230617},
        {1.5 / 4097.0, 3.37721304819},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_NEAR(NormalUpperQuantile(c.tail), c.quantile, 4.5e-4);
    }
}

TEST(ComputeThermalAmplitudes, FillsTheQuantileTable) {
    ThermalTable table{};
    List<AtomRecord> atoms;
    ComputeThermalAmplitudes(table, atoms, 300.0);
    EXPECT_EQ(table[0], 0.0);
    EXPECT_NEAR(table[2047], 3.377, 1e-3);  // tail probability 1.5/4097
    EXPECT_NEAR(table[1024], NormalUpperQuantile(0.5 - 1024.0 / 4097.0), 1e-12);
    EXPECT_NEAR(table[1], NormalUpperQuantile(0.5 - 1.0 / 4097.0), 1e-12);
    for (int i = 2; i < kNormalQuantiles; ++i) {
        ASSERT_GT(table[i], table[i - 1]) << i;
    }
    // Entry 1 is a small positive quantile (b just below one half), not the
    // approximation's small offset at b = 0.5 itself.
    EXPECT_GT(table[1], 0.0);
    EXPECT_LT(table[1], 1e-3);
}

TEST(ComputeThermalAmplitudes, AmplitudesFollowTheDebyeModel) {
    // Reference F and TAmp from the quadrature above (x = TDebye / T).
    struct Case {
        const char* what;
        double temperature_K;
        double debye_K;
        double factor;  // expected F
    };
    const double kSi = 28.086;
    const Case cases[] = {
        {"x = 2.15, Bernoulli series", 300.0, 645.0, 0.52227705670968361},
        {"x = 2.167, exponential series", 300.0, 650.0, 0.51910508113859757},
        {"default silicon, x = 1.73", 300.0, 519.0, 0.62472117690292706},
        {"T = 0: zero-point motion only", 0.0, 519.0, 0.25},
        {"T < 0: vibration off", -1.0, 519.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThermalTable table{};
        List<AtomRecord> atoms;
        atoms.Add(AtomRecord("B", 11.0, 5, -1.0));  // index 1: keeps its TAmp
        atoms.Get(1)->TAmp = 0.125;
        atoms.Add(AtomRecord("Si", kSi, 14, c.debye_K));
        atoms.Add(AtomRecord("As", 74.92, 33, 0.0));  // index 3: keeps its TAmp (0)
        table[2048 + 1] = -7.0;                       // untouched for atoms that keep TAmp
        table[2048 + 3] = -7.0;

        ComputeThermalAmplitudes(table, atoms, c.temperature_K);

        const double want = Amplitude(c.factor, c.debye_K, kSi);
        EXPECT_NEAR(atoms.Get(2)->TAmp, want, 1e-12);
        EXPECT_EQ(table[2048 + 2], atoms.Get(2)->TAmp);
        EXPECT_EQ(atoms.Get(1)->TAmp, 0.125);
        EXPECT_EQ(atoms.Get(3)->TAmp, 0.0);
        EXPECT_EQ(table[2048 + 1], -7.0);
        EXPECT_EQ(table[2048 + 3], -7.0);
    }
    // The figures quoted for silicon.
    ThermalTable table{};
    List<AtomRecord> atoms;
    atoms.Add(AtomRecord("Si", kSi, 14, 645.0));
    atoms.Add(AtomRecord("Si", kSi, 14, 519.0));
    ComputeThermalAmplitudes(table, atoms, 300.0);
    EXPECT_NEAR(atoms.Get(1)->TAmp, 0.0648, 5e-5);
    EXPECT_NEAR(atoms.Get(2)->TAmp, 0.0790, 5e-5);
}

}  // namespace
}  // namespace quarnix
