// Firsov's exchange friction: the plane integral and the impact-parameter
// integral against closed forms for exponential densities.

#include "tables/FirsovFlux.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quarnix {
namespace {

// n(r) = A·exp(-r/b) around atom 1 and nothing around atom 2 of the same
// atomic number, so the plane lies at R/2.  With c = 4/(3b) and
// K = (3/16)(3π²)^(1/3):  F(R) = K·A^(4/3)·2π·exp(-cR/2)·(R/(2c) + 1/c²), and
// over all space 4π·N·∫R²F dR = 4π·N·K·A^(4/3)·2π·64/c⁵.
constexpr double kA = 3.0, kB = 0.4;
const double kC = 4.0 / (3.0 * kB);
const double kK = 3.0 / 16.0 * std::cbrt(3.0 * std::numbers::pi * std::numbers::pi);

double Exponential(double r) { return kA * std::exp(-r / kB); }
double Nothing(double) { return 0.0; }

TEST(FirsovFriction, PlaneIntegralOfAnExponentialDensity) {
    for (double R : {0.0, 0.3, 1.0, 2.5}) {
        const double expected = kK * std::pow(kA, 4.0 / 3.0) * 2.0 * std::numbers::pi *
                                std::exp(-kC * R / 2.0) * (R / (2.0 * kC) + 1.0 / (kC * kC));
        EXPECT_NEAR(FirsovFriction(Exponential, 7.0, Nothing, 7.0, R), expected, 2e-3 * expected) << R;
    }
    // The plane moves towards the lighter atom: with atom 2 heavier the
    // density of atom 1 meets the plane nearer its centre.
    EXPECT_GT(FirsovFriction(Exponential, 5.0, Nothing, 50.0, 1.0),
              FirsovFriction(Exponential, 5.0, Nothing, 5.0, 1.0));
}

TEST(FirsovStoppingPerSpeed, AllSpaceAndTheDiscOfTheMedium) {
    const double N = 0.0074;
    const double all_space = 4.0 * std::numbers::pi * N * kK * std::pow(kA, 4.0 / 3.0) * 2.0 *
                             std::numbers::pi * 64.0 / std::pow(kC, 5.0);
    const double far = 1e9;
    EXPECT_NEAR(FirsovStoppingPerSpeed(Exponential, 7.0, Nothing, 7.0, N, far, far), all_space,
                5e-3 * all_space);
    // A disc and legs that hold nearly all of F give nearly all of it; a small
    // disc clearly less.
    EXPECT_NEAR(FirsovStoppingPerSpeed(Exponential, 7.0, Nothing, 7.0, N, 8.0, 8.0), all_space,
                5e-3 * all_space);
    EXPECT_LT(FirsovStoppingPerSpeed(Exponential, 7.0, Nothing, 7.0, N, 0.5, 8.0), 0.5 * all_space);
}

}  // namespace
}  // namespace quarnix
