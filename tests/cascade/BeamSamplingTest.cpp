#include "cascade/BeamSampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <vector>

#include "util/Constants.h"

namespace quarnix {
namespace {

constexpr double kTwo24 = 16777216.0;

/// Number of draws that take `before` to `after`; -1 if more than `limit`.
int DrawsBetween(Ranmar before, const Ranmar& after, int limit = 1000) {
    for (int n = 0; n <= limit; ++n) {
        if (before == after) return n;
        before.Uniform();
    }
    return -1;
}

/// A freshly seeded generator whose next draws return values[k]·2^-24 in
/// order: each table entry read by draw k is set so that the lagged
/// difference minus the carry gives the wanted value.  Draw k reads u[96 − k]
/// and u[32 − k], so up to 33 values never read an entry set before.
Ranmar Rigged(const std::vector<double>& fractions) {
    Ranmar rng;
    EXPECT_LE(fractions.size(), 33u);
    std::int32_t i = rng.i97, j = rng.j97, carry = rng.c;
    for (double f : fractions) {
        const auto value = static_cast<std::int32_t>(f * kTwo24);
        carry -= 7654321;
        if (carry < 0) carry += 16777213;
        rng.u[i] = (value + carry + rng.u[j]) % 16777216;
        i = (i == 0) ? 96 : i - 1;
        j = (j == 0) ? 96 : j - 1;
    }
    return rng;
}

Ranmar RunSeeds() {
    Ranmar rng;
    rng.Init(1234, 5678);
    return rng;
}

void ExpectNear(const Vector3& got, const Vector3& want, double tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

Matrix3 Frame(const Vector3& abc, const Vector3& flat) {
    std::ostringstream sink;
    return BuildTargetFrame(abc, flat, 0.0, 0.0, false, sink);
}

TEST(RiggedRanmar, ReturnsTheRequestedDraws) {
    Ranmar rng = Rigged({0.0, 0.5, 0.75, 0.999});
    EXPECT_EQ(rng.Uniform(), 0.0);
    EXPECT_EQ(rng.Uniform(), 0.5);
    EXPECT_EQ(rng.Uniform(), 0.75);
    EXPECT_EQ(rng.Uniform(), std::floor(0.999 * kTwo24) / kTwo24);
}

// Divergence 0 leaves the direction alone (normalised) but still draws.  With
// the run seeds every first attempt is accepted (azimuth point inside the
// disc; raised-cosine candidate accepted), so the counts are the minima.
TEST(BeamDivergence, ZeroDivergenceNormalisesButStillDraws) {
    const struct {
        int div_type;
        int draws;
    } cases[] = {{0, 4}, {1, 5}, {2, 3}, {3, 3}, {-1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "DivType " << c.div_type);
        Ranmar rng = RunSeeds();
        const Ranmar before = rng;
        Vector3 dir{2.0, 1.0, -2.0};
        ApplyDivergence(rng, dir, c.div_type, 0.0);
        ExpectNear(dir, {2.0 / 3, 1.0 / 3, -2.0 / 3}, 1e-15);
        EXPECT_EQ(DrawsBetween(before, rng), c.draws);
    }
}

// Draws chosen by hand.  Azimuth: the pair (0.9, 0.9) lies outside the disc
// and (0, 0) has no angle, both rejected; (0.75, 0.5) gives cos φ = 5/13,
// sin φ = 12/13; 0.75 flips sin φ.  Polar parameter: DivType 0 takes t = 0.5;
// DivType 1 rejects a = 0.125 (t = cos(−3π/4) = −√½) with 2·0.2 > 1 + t, then
// accepts it with 2·0.1; other types take t = 0 on the cone of half-angle R.
// For dir = z the reference axis is x, P = x × z = −y and Q = −x, so the result
// is (−sinθ sinφ, −sinθ cosφ, cosθ) with cos θ = cos R + t·(1 − cos R).
TEST(BeamDivergence, RiggedDrawsGiveHandComputedDirection) {
    const struct {
        int div_type;
        std::initializer_list<double> polar_draws;
        double half_angle_deg, t;
    } cases[] = {
        {0, {0.5}, 10.0, 0.5},
        {1, {0.125, 0.2, 0.125, 0.1}, 10.0 * 0.707106781, -std::sqrt(0.5)},
        {2, {}, 10.0 * 0.707106781, 0.0},
        {4, {}, 10.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "DivType " << c.div_type);
        std::vector<double> draws = {0.9, 0.9, 0.0, 0.0, 0.75, 0.5, 0.75};
        draws.insert(draws.end(), c.polar_draws.begin(), c.polar_draws.end());
        draws.push_back(0.3);
        Ranmar rng = Rigged(draws);
        Vector3 dir{0.0, 0.0, 1.0};
        ApplyDivergence(rng, dir, c.div_type, 10.0);
        const double cos_rim = std::cos(c.half_angle_deg * kPi / 180.0);
        const double cos_theta = cos_rim + c.t * (1.0 - cos_rim);
        const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
        ExpectNear(dir, {sin_theta * 12.0 / 13.0, -sin_theta * 5.0 / 13.0, cos_theta}, 1e-15);
        EXPECT_EQ(rng.Uniform(), std::floor(0.3 * kTwo24) / kTwo24) << "all draws used, no more";
    }
}

// Statistics over many ions.  With t = (cos γ − cos R)/(1 − cos R), γ the
// angle to the beam: DivType 0 has t uniform on [0, 1) (mean 1/2, mean square
// 1/3); DivType 1 has the density (1 + t)/(π√(1 − t²)) on [−1, 1] (mean 1/2,
// mean square 1/2); other types put every ion on the rim (t = 0).  The
// azimuth covers the full circle, so the mean lateral unit vector vanishes.
TEST(BeamDivergence, DistributionOverTheCone) {
    const double divergence = 5.0;
    const struct {
        int div_type;
        double half_angle_deg;
        double mean_t, mean_t2, tol;  // tol: about five standard errors
    } cases[] = {
        {0, divergence, 0.5, 1.0 / 3.0, 0.012},
        {1, divergence * 0.707106781, 0.5, 0.5, 0.015},
        {2, divergence * 0.707106781, 0.0, 0.0, 1e-9},
        {7, divergence, 0.0, 0.0, 1e-9},
    };
    const Vector3 beam = Normalized({1.0, 1.0, 1.0});
    const int n = 20000;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "DivType " << c.div_type);
        const double cos_rim = std::cos(c.half_angle_deg * kPi / 180.0);
        Ranmar rng = RunSeeds();
        double sum_t = 0.0, sum_t2 = 0.0;
        Vector3 sum_lateral;
        for (int k = 0; k < n; ++k) {
            Vector3 dir = beam;
            ApplyDivergence(rng, dir, c.div_type, divergence);
            ASSERT_NEAR(Length(dir), 1.0, 1e-12);
            const double cos_gamma = Dot(dir, beam);
            const double t = (cos_gamma - cos_rim) / (1.0 - cos_rim);
            // Type 0 stays inside the cone, type 1 inside cos γ ≥ 2 cos R − 1.
            ASSERT_GE(t, c.div_type == 1 ? -1.0 - 1e-9 : -1e-9);
            ASSERT_LT(t, 1.0 + 1e-9);
            if (c.div_type != 0 && c.div_type != 1) {
                ASSERT_NEAR(cos_gamma, cos_rim, 1e-13);
            }
            sum_t += t;
            sum_t2 += t * t;
            const Vector3 lateral = dir - cos_gamma * beam;
            if (Length(lateral) > 1e-9) sum_lateral += Normalized(lateral);
        }
        EXPECT_NEAR(sum_t / n, c.mean_t, c.tol);
        EXPECT_NEAR(sum_t2 / n, c.mean_t2, c.tol);
        EXPECT_LT(Length(sum_lateral) / n, 0.03);
    }
}

// Directions along x (within 1e-6) take z as the reference axis; the turned
// direction must still lie exactly on the rim.  Without the switch (1, 0, 0)
// has no perpendicular plane.
TEST(BeamDivergence, ReferenceAxisSwitchNearX) {
    const Vector3 beams[] = {{1, 0, 0}, {-1, 0, 0}, Normalized({1, 1e-4, 0}),
                             Normalized({-1, 0, 2e-3}), Normalized({1, 3e-3, 0})};
    const double cos_rim = std::cos(2.0 * kPi / 180.0);
    for (const Vector3& beam : beams) {
        SCOPED_TRACE(testing::Message() << "beam " << beam);
        Ranmar rng = RunSeeds();
        for (int k = 0; k < 100; ++k) {
            Vector3 dir = beam;
            ApplyDivergence(rng, dir, 3, 2.0);
            ASSERT_NEAR(Length(dir), 1.0, 1e-12);
            ASSERT_NEAR(Dot(dir, beam), cos_rim, 1e-12);
        }
    }
}

TEST(RandomRotation, ProperRotationsUniformOverOrientations) {
    Ranmar rng = RunSeeds();
    const int n = 4000;
    Vector3 sum_column2, sum_row2;
    for (int k = 0; k < n; ++k) {
        const Ranmar before = rng;
        Matrix3 r;
        RandomRotation(rng, r);
        ASSERT_GE(DrawsBetween(before, rng), 8);
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                ASSERT_NEAR(Dot(r.Row(a), r.Row(b)), a == b ? 1.0 : 0.0, 1e-12);
            }
        }
        ASSERT_NEAR(Dot(Cross(r.Row(0), r.Row(1)), r.Row(2)), 1.0, 1e-12) << "determinant";
        sum_column2 += Vector3{r.m[2], r.m[5], r.m[8]};
        sum_row2 += r.Row(2);
    }
    // R·z and Rᵀ·z are uniform on the sphere: each mean component has a
    // standard error of 1/√(3n) ≈ 0.009.
    EXPECT_LT(Length(sum_column2) / n, 0.05);
    EXPECT_LT(Length(sum_row2) / n, 0.05);
}

// Hand-chosen draws: φ from (0.5, 0.25) after a rejected (0, 0): cos φ = 0.6,
// sin φ = 0.8; cos θ = 0.5; ψ from (0.25, 0.5) after a rejected (0, 0):
// cos ψ = −0.6, sin ψ = 0.8, then flipped.  In the z-y-z convention R·z =
// (cos φ sin θ, sin φ sin θ, cos θ) and Rᵀ·z = (−sin θ cos ψ, sin θ sin ψ, cos θ).
TEST(RandomRotation, RiggedDrawsGiveEulerAngles) {
    Ranmar rng = Rigged({0.0, 0.0, 0.5, 0.25, 0.25, 0.5, 0.25, 0.0, 0.0, 0.25, 0.5, 0.75, 0.3});
    Matrix3 r;
    RandomRotation(rng, r);
    const double s = std::sqrt(0.75);
    ExpectNear({r.m[2], r.m[5], r.m[8]}, {0.6 * s, 0.8 * s, 0.5}, 1e-15);
    ExpectNear(r.Row(2), {0.6 * s, -0.8 * s, 0.5}, 1e-15);
    EXPECT_EQ(rng.Uniform(), std::floor(0.3 * kTwo24) / kTwo24) << "exactly 12 draws";
}

TEST(BeamDirection, TiltTwistAndMiller) {
    const Matrix3 standard = Frame({1, 0, 0}, {0, 1, 0});
    const Matrix3 wafer110 = Frame({1, 1, 0}, {0, 0, 1});
    const double h = std::sqrt(0.5);
    const struct {
        int miller;
        Vector3 dir;
        double tha, phi;
        Matrix3 frame;
        Vector3 expected;
        double tol;
    } cases[] = {
        // (cos 7°, sin 7° sin 22°, sin 7° cos 22°) with the lateral z axis reversed.
        {0, {0, 0, 0}, 7, 22, standard, {0.99255, 0.04565, -0.11300}, 5e-6},
        // Normal incidence runs along the surface normal, row 0 of the frame.
        {0, {0, 0, 0}, 0, 0, wafer110, {h, h, 0}, 1e-15},
        // With Miller the crystal direction is taken, normalised; tilt is ignored.
        {1, {1, 1, 0}, 7, 22, standard, {h, h, 0}, 1e-15},
        {1, {0.5, 0, 0}, 0, 0, wafer110, {1, 0, 0}, 0.0},
    };
    for (const auto& c : cases) {
        ExpectNear(ComputeBeamDirection(c.miller, c.dir, c.tha, c.phi, c.frame), c.expected, c.tol);
    }
}

TEST(StartPosition, FixedOrDrawnOnTheSurface) {
    const Vector3 given{-3.0, 12.5, 7.0};
    const double win_a = 300.0, win_b = 200.0;
    const Matrix3 standard = Frame({1, 0, 0}, {0, 1, 0});
    const Matrix3 wafer110 = Frame({1, 1, 0}, {0, 0, 1});

    // Randomize 0: the given point, no draw.
    {
        Ranmar rng = RunSeeds();
        const Ranmar before = rng;
        EXPECT_EQ(SampleStartPosition(rng, Normalized({1, 0.1, -0.2}), 0, given, win_a, win_b,
                                      wafer110),
                  given);
        EXPECT_EQ(rng, before);
    }

    const struct {
        Matrix3 frame;
        Vector3 dir;
    } cases[] = {
        {standard, Normalized({1.0, 0.1, -0.2})},
        {wafer110, ComputeBeamDirection(0, {}, 7, 22, wafer110)},
        {wafer110, Normalized({1.0, -0.3, 0.4})},
        {wafer110, Normalized({-1.0, 0.2, 0.1})},  // does not enter the surface
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "dir " << c.dir);
        Ranmar rng = RunSeeds();
        Ranmar copy = rng;
        const double a = copy.Uniform();
        const double b = copy.Uniform();
        const Vector3 window{0.0, a * win_b, b * win_a};
        const Vector3 pos = SampleStartPosition(rng, c.dir, 1, given, win_a, win_b, c.frame);
        EXPECT_EQ(rng, copy) << "two draws";

        if (c.frame.Depth(c.dir) <= 0.0 || c.frame.Depth(window) == 0.0) {
            // (100) wafer, or a direction away from the surface: one unit behind the window point.
            EXPECT_EQ(pos, Vector3(-c.dir.x, a * win_b - c.dir.y, b * win_a - c.dir.z));
        } else {
            // One unit behind the surface, on the line through the window point.
            EXPECT_NEAR(c.frame.Depth(pos + c.dir), 0.0, 1e-12);
            EXPECT_LT(Length(Cross(pos + c.dir - window, c.dir)), 1e-10);
        }
    }
}

TEST(StartEnergy, SpreadsAndSigma) {
    const struct {
        int spread;
        double sigma, percentage;
        double sigma_after;
        int min_draws, max_draws;
        double low, high;  // range of the result, [low, high)
    } cases[] = {
        {2, 0.0, 0.0, 0.0, 2, 1000, 1000.0, 1000.0},     // Gaussian of zero width: exact
        {1, 0.0, 10.0, 100.0, 1, 1, 950.0, 1050.0},      // percentage sets the full width
        {0, 50.0, 0.0, 50.0, 0, 0, 1000.0, 1000.0},      // no spread: no draw
        {3, 50.0, 10.0, 100.0, 0, 0, 1000.0, 1000.0},    // sigma still rewritten
    };
    const double energy = 1000.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "EnergySpread " << c.spread);
        Ranmar rng = RunSeeds();
        double sigma = c.sigma;
        for (int k = 0; k < 200; ++k) {
            const Ranmar before = rng;
            const double e = SampleEnergy(rng, energy, c.spread, sigma, c.percentage);
            EXPECT_EQ(sigma, c.sigma_after);
            const int draws = DrawsBetween(before, rng);
            EXPECT_GE(draws, c.min_draws);
            EXPECT_LE(draws, c.max_draws);
            if (c.low == c.high) {
                EXPECT_EQ(e, c.low);
            } else {
                EXPECT_GE(e, c.low);
                EXPECT_LT(e, c.high);
            }
        }
    }
}

// Mean and standard deviation of both spreads: uniform of full width sigma has
// standard deviation sigma/√12; the Gaussian has sigma.
TEST(StartEnergy, SpreadMoments) {
    const int n = 20000;
    const struct {
        int spread;
        double sigma, stddev;
    } cases[] = {{1, 100.0, 100.0 / std::sqrt(12.0)}, {2, 10.0, 10.0}};
    for (const auto& c : cases) {
        Ranmar rng = RunSeeds();
        double sigma = c.sigma;
        double sum = 0.0, sum2 = 0.0;
        for (int k = 0; k < n; ++k) {
            const double e = SampleEnergy(rng, 1000.0, c.spread, sigma, 0.0) - 1000.0;
            sum += e;
            sum2 += e * e;
        }
        const double mean = sum / n;
        EXPECT_NEAR(mean, 0.0, 5.0 * c.stddev / std::sqrt(n));
        const double stddev = std::sqrt(sum2 / n - mean * mean);
        EXPECT_NEAR(stddev, c.stddev, 5.0 * c.stddev / std::sqrt(2.0 * n));
    }
}

// Polar method with hand-chosen draws: (0.5, 0.5) gives p = q = 0, s = 0, and
// is rejected; (0.75, 0.5) gives p = 0.5, q = 0, s = 0.25.
TEST(StartEnergy, GaussianRejectsTheOrigin) {
    Ranmar rng = Rigged({0.5, 0.5, 0.75, 0.5, 0.3});
    double sigma = 10.0;
    const double e = SampleEnergy(rng, 1000.0, 2, sigma, 0.0);
    EXPECT_NEAR(e, 1000.0 + 10.0 * 0.5 * std::sqrt(-2.0 * std::log(0.25) / 0.25), 1e-12);
    EXPECT_EQ(rng.Uniform(), std::floor(0.3 * kTwo24) / kTwo24) << "exactly 4 draws";
}

}  // namespace
}  // namespace quarnix
