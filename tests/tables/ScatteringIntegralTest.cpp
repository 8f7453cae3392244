#include "tables/ScatteringIntegral.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quarnix {
namespace {

// The angle against the classical scattering integral of the universal
// potential evaluated independently with mpmath (a = 0.4683766/(Z1^0.23 +
// Z2^0.23) Å, e²/(4 pi eps0) = 9e9·e; T = Tmax sin²(theta/2) and the recoil
// cosine sin(theta/2)).
TEST(ScatteringIntegral, AngleMatchesAnIndependentEvaluation) {
    const struct {
        int Z1;
        double W1;
        int Z2;
        double W2, E, p, transfer_eV, recoil_cosine;
    } cases[] = {
        {5, 11.009, 14, 28.086, 3162.27766, 0.4, 39.68339907, 0.1245307984},
        {14, 28.086, 14, 28.086, 3162.27766, 0.4, 319.7204279, 0.3179693015},
        {5, 11.009, 14, 28.086, 10000.0, 0.3, 48.48643284, 0.07740739587},
        {14, 28.086, 14, 28.086, 10000.0, 0.3, 523.8896337, 0.2288863547},
        {5, 11.009, 14, 28.086, 1000.0, 0.2, 348.3212217, 0.6560883221},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Z1 << " in " << c.Z2 << ", E = " << c.E << ", p = " << c.p);
        const ScatteringIntegral pair(c.Z1, c.Z2, c.W1, c.W2, 0, "./");
        const double T = pair.Transfer(c.E, c.p);
        EXPECT_NEAR(T, c.transfer_eV, 1e-8 * c.transfer_eV);
        EXPECT_NEAR(std::sin(0.5 * pair.Angle(c.E, c.p)), c.recoil_cosine, 1e-8 * c.recoil_cosine);
        // The turning point: 1 - V(r0)/Ec - p²/r0² = 0 with V > 0, so r0 > p.
        EXPECT_GT(pair.ClosestApproach(c.E, c.p), c.p);
    }
}

// Head-on the projectile turns back (theta = pi, T = Tmax); far out the
// deflection vanishes; in between, the angle falls monotonically.
TEST(ScatteringIntegral, LimitsOfTheImpactParameter) {
    const ScatteringIntegral pair(33, 14, 74.922, 28.086, 0, "./");
    for (double E : {100.0, 1e4, 1e6}) {
        SCOPED_TRACE(E);
        EXPECT_EQ(pair.Angle(E, 0.0), std::numbers::pi);
        EXPECT_NEAR(pair.Transfer(E, 1e-7), pair.MaximumTransfer(E), 1e-6 * pair.MaximumTransfer(E));
        EXPECT_LT(pair.Transfer(E, 20.0), 1e-30 * E);
        double previous = std::numbers::pi;
        for (double p = 0.001; p < 5.0; p *= 1.5) {
            const double angle = pair.Angle(E, p);
            EXPECT_LT(angle, previous) << p;
            EXPECT_GT(angle, 0.0) << p;
            previous = angle;
        }
    }
    // Tmax = 4 M1 M2/(M1 + M2)² E.
    EXPECT_DOUBLE_EQ(pair.MaximumTransfer(1.0), 4 * 74.922 * 28.086 / ((74.922 + 28.086) * (74.922 + 28.086)));
}

// The nuclear stopping cross-section against the universal nuclear stopping
// of Ziegler, Biersack and Littmark ("The Stopping and Range of Ions in
// Solids", Pergamon 1985, ch. 2), their fit to the same integral of the
// universal potential,
//   s_n(eps) = ln(1 + 1.1383 eps) / (2 (eps + 0.01321 eps^0.21226 + 0.19593 eps^0.5)),
// with eps = a M2 E / (Z1 Z2 e² (M1 + M2)) and Sn = pi a² Tmax s_n / eps.  Up
// to eps = 3 the fit follows the integral to about 1 % (measured here: within
// 1.1 % from eps = 2e-5 to 3; 3 to 5 % above eps = 10, where the fit bends to
// the unscreened limit); the bound checks the normalisation (2 pi p dp, Tmax,
// the centre-of-mass energy) for a light and a heavy pair.
TEST(ScatteringIntegral, StoppingCrossSectionFollowsTheUniversalFit) {
    const struct {
        int Z1;
        double W1;
        int Z2;
        double W2;
    } pairs[] = {{5, 11.009, 14, 28.086}, {51, 121.76, 8, 15.999}};
    constexpr double kCoulomb_eVA = 1.60217733e-19 * 9e9 * 1e10;
    for (const auto& pair_data : pairs) {
        const ScatteringIntegral pair(pair_data.Z1, pair_data.Z2, pair_data.W1, pair_data.W2, 0, "./");
        const double a = ScreeningLength(pair_data.Z1, pair_data.Z2);
        for (double eps : {1e-3, 0.1, 2.0}) {
            const double E =
                eps * pair_data.Z1 * pair_data.Z2 * kCoulomb_eVA * (pair_data.W1 + pair_data.W2) / (a * pair_data.W2);
            SCOPED_TRACE(testing::Message() << pair_data.Z1 << " in " << pair_data.Z2 << ", eps = " << eps);
            const double sn = std::log(1.0 + 1.1383 * eps) /
                              (2.0 * (eps + 0.01321 * std::pow(eps, 0.21226) + 0.19593 * std::sqrt(eps)));
            const double fit = std::numbers::pi * a * a * pair.MaximumTransfer(E) * sn / eps;
            EXPECT_NEAR(pair.StoppingCrossSection(E, 5.0), fit, 0.015 * fit);
        }
    }
}

}  // namespace
}  // namespace quarnix
