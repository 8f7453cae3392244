#include "tables/TC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "tables/ScatteringIntegral.h"
#include "tables/TableFixtures.h"
#include "util/Error.h"

namespace quarnix {
namespace {

using test::ComputedEnergyIndices;
using test::ComputedPair;
using test::Pair;

struct PairInfo {
    Pair pair;
    const char* name;
    double Z1, W1, Z2, W2;
};
constexpr PairInfo kPairs[] = {
    {Pair::BoronInSilicon, "B in Si", 5, 11.009, 14, 28.086},
    {Pair::SiliconInSilicon, "Si in Si", 14, 28.086, 14, 28.086},
};

double Energy(int iE) { return EnergyGrid[static_cast<std::size_t>(iE)]; }
double Impact(int ip) { return ImpactGrid[static_cast<std::size_t>(ip)]; }

TEST(TC, GridsAreTheStoredTablesPoints) {
    // The irregular values stay as the stored tables have them.
    EXPECT_EQ(EnergyGrid[1], 12.11527659);
    EXPECT_EQ(EnergyGrid[13], 121.1527569);
    EXPECT_EQ(EnergyGrid[3], 20.08546611);
    EXPECT_EQ(EnergyGrid[63], 2008546.611);
    EXPECT_EQ(EnergyGrid[64], 2154434.69);
    EXPECT_EQ(EnergyGrid[66], 3162277.66);
    EXPECT_EQ(EnergyGrid[71], 8254041.852);
    for (int decade = 0; decade < 6; ++decade) {
        EXPECT_EQ(EnergyGrid[static_cast<std::size_t>(12 * decade)], std::pow(10.0, decade + 1));
    }
    for (std::size_t k = 1; k < EnergyGrid.size(); ++k) EXPECT_LT(EnergyGrid[k - 1], EnergyGrid[k]) << k;

    // The impact parameters span 0.0005 to 5 Å, the last step across the
    // 4.99 Å screening cut-off, so that the lookup ends at 5 Å.
    EXPECT_EQ(ImpactGrid.front(), 0.0005);
    EXPECT_EQ(ImpactGrid.back(), 5.0);
    EXPECT_LT(ImpactGrid[kImpactCount - 2], kScreeningCutoffIndex * kScreeningStep);
    for (std::size_t k = 1; k < ImpactGrid.size(); ++k) EXPECT_LT(ImpactGrid[k - 1], ImpactGrid[k]) << k;
}

// Energy balance of the integrated collisions.  The collision is elastic, so
// E1 + T should be E plus the potential energy of the start 3 Å before the
// target atom, up to the integration error.  The integrator is kept exactly
// as the stored tables' asymptotes were computed, although its fixed step
// (0.001 Å of the initial path) resolves close head-on approaches badly at
// high energy, which is why the tables take their energies from the
// scattering integral: this test documents the measured worst points and
// asserts the bounds that hold (measured on the full grids: B in Si 78.3 %
// at 1.21 MeV and 0.0005 Å, Si in Si 54.9 % at 4.64 MeV and 0.0005 Å; away
// from head-on, p >= 0.1 Å, within 0.53 % and 0.38 % once the start's
// potential energy is counted).
TEST(TC, EnergyBalanceOfTheIntegratedCollisions) {
    const SpecificPotentialTable universal{};
    for (const PairInfo& info : kPairs) {
        SCOPED_TRACE(info.name);
        TC tc;
        tc.Init(info.Z1, info.Z2, info.W1, info.W2, 1, universal, "./");
        double worst = 0.0, worst_away = 0.0;
        int worst_iE = 0, worst_ip = 0, away_iE = 0, away_ip = 0, beyond = 0, points = 0;
        for (int iE : ComputedEnergyIndices()) {
            const double E = Energy(iE);
            for (int ip = 0; ip < kImpactCount; ++ip) {
                const CollisionValues v = tc.Collide(E, Impact(ip));
                const double E1 = v[3];
                const double T = v[4];
                EXPECT_GE(E1, 0.0);
                EXPECT_GE(T, 0.0);
                const double error = std::fabs(E1 + T - E) / E;
                ++points;
                if (error > 1e-3) ++beyond;
                if (error > worst) worst = error, worst_iE = iE, worst_ip = ip;

                if (Impact(ip) < 0.1) continue;
                const double start = std::sqrt(9.0 + Impact(ip) * Impact(ip));  // Å
                const double potential_eV = info.Z1 * info.Z2 * 1.60217733e-19 * 9e9 / (start * 1e-10) *
                                            tc.Screening().At(start).phi;
                const double drift = std::fabs(E1 + T - E - potential_eV) / E;
                if (drift > worst_away) worst_away = drift, away_iE = iE, away_ip = ip;
            }
        }
        std::printf("[ measured ] %s: worst |E1 + T - E|/E = %.3g %% at E = %g eV, p = %g A; %d of %d points "
                    "beyond 0.1 %%; for p >= 0.1 A with the start's potential energy: %.3g %% at E = %g eV, "
                    "p = %g A\n",
                    info.name, 100 * worst, Energy(worst_iE), Impact(worst_ip), beyond, points, 100 * worst_away,
                    Energy(away_iE), Impact(away_ip));
        EXPECT_LT(worst, 0.80);
        EXPECT_LT(worst_away, 0.006);
    }
}

// The tabulated records are elastic collisions: the projectile keeps E - T,
// and T = Tmax cos²(recoil angle), at every grid point, close head-on
// collisions at the highest energies included.
TEST(TC, TabulatedCollisionsAreElastic) {
    for (const PairInfo& info : kPairs) {
        SCOPED_TRACE(info.name);
        const TC& tc = ComputedPair(info.pair);
        const double Tmax_fraction = 4 * info.W1 * info.W2 / ((info.W1 + info.W2) * (info.W1 + info.W2));
        for (int iE : ComputedEnergyIndices()) {
            const double E = Energy(iE);
            const double Tmax = Tmax_fraction * E;
            for (int ip = 0; ip < kImpactCount; ++ip) {
                const double cosine = tc.Value(iE, ip, 2);
                const double E1 = tc.Value(iE, ip, 3);
                const double T = tc.Value(iE, ip, 4);
                ASSERT_GE(cosine, 0.0) << iE << ' ' << ip;
                ASSERT_LE(cosine, 1.0) << iE << ' ' << ip;
                ASSERT_GE(T, 0.0) << iE << ' ' << ip;
                ASSERT_LE(T, Tmax * (1 + 1e-6)) << iE << ' ' << ip;
                ASSERT_NEAR(E1 + T, E, 2e-7 * E) << iE << ' ' << ip;
                ASSERT_NEAR(T, Tmax * cosine * cosine, 1e-6 * Tmax) << iE << ' ' << ip;
            }
        }
    }
}

// Where the trajectory's fixed step fails, close collisions at high energy,
// the table holds the converged collision.  References: the scattering
// integral of the universal potential evaluated independently with mpmath
// (tanh-sinh quadrature at 30 digits) for B in Si at 464.16 keV, where the
// trajectory gives T 28 % high at 0.0005 Å and 7 % high at 0.005 Å.
TEST(TC, CloseCollisionsAtHighEnergyAreConverged) {
    const SpecificPotentialTable universal{};
    TC tc;
    tc.Init(5, 14, 11.009, 28.086, kEnergyCount, universal, "./");
    constexpr int kEnergyIndex = 56;  // 464158.8834 eV
    std::ostream discard(nullptr);
    tc.CalculateIndex(kEnergyIndex, discard);
    const struct {
        int ip;
        double transfer_eV, recoil_cosine;
    } cases[] = {
        {0, 337775.257099, 0.948315662419},   // 0.0005 Å
        {10, 30565.9476152, 0.285271206619},  // 0.005 Å
        {13, 7994.30315392, 0.145891272875},  // 0.01 Å
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "p = " << Impact(c.ip));
        EXPECT_NEAR(tc.Value(kEnergyIndex, c.ip, 4), c.transfer_eV, 1e-6 * c.transfer_eV);
        EXPECT_NEAR(tc.Value(kEnergyIndex, c.ip, 2), c.recoil_cosine, 1e-6 * c.recoil_cosine);
        EXPECT_NEAR(tc.Value(kEnergyIndex, c.ip, 3), Energy(kEnergyIndex) - c.transfer_eV,
                    1e-6 * Energy(kEnergyIndex));
    }
}

// Deflection against the classical scattering integral of the same potential
// (universal screening, a = 0.4683766/(Z1^0.23 + Z2^0.23) Å, e²/(4 pi eps0)
// = 9e9·e), theta = pi - 2 p Integral_r0^inf dr / (r² sqrt(1 - V/Ec - p²/r²)),
// evaluated with mpmath; T = Tmax sin²(theta/2), cos(recoil angle) = sin(theta/2).
// The points are collisions the fixed step resolves (energy drift below
// 0.1 %) at energies where the potential left at the 3 Å start is
// negligible; close collisions at high energy drift by more than these
// tolerances (see the energy balance above).
TEST(TC, DeflectionMatchesTheScatteringIntegral) {
    struct Case {
        double Z1, W1, Z2, W2;
        double E, p;
        double recoil_energy_eV;
        double recoil_cosine;
    };
    const Case cases[] = {
        {5, 11.009, 14, 28.086, 3162.27766, 0.4, 39.68339907, 0.1245307984},
        {14, 28.086, 14, 28.086, 3162.27766, 0.4, 319.7204279, 0.3179693015},
        {5, 11.009, 14, 28.086, 10000.0, 0.3, 48.48643284, 0.07740739587},
        {14, 28.086, 14, 28.086, 10000.0, 0.3, 523.8896337, 0.2288863547},
        {5, 11.009, 14, 28.086, 1000.0, 0.2, 348.3212217, 0.6560883221},
    };
    const SpecificPotentialTable universal{};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Z1 = " << c.Z1 << ", E = " << c.E << ", p = " << c.p);
        TC tc;
        tc.Init(c.Z1, c.Z2, c.W1, c.W2, 1, universal, "./");
        const CollisionValues v = tc.Collide(c.E, c.p);
        EXPECT_NEAR(v[4], c.recoil_energy_eV, 0.01 * c.recoil_energy_eV);
        EXPECT_NEAR(v[2], c.recoil_cosine, 0.005 * c.recoil_cosine);
        // Momentum balance: the recoil's share follows from the masses.
        const double Tmax = 4 * c.W1 * c.W2 / ((c.W1 + c.W2) * (c.W1 + c.W2)) * c.E;
        EXPECT_NEAR(v[4], Tmax * v[2] * v[2], 0.01 * c.recoil_energy_eV);
    }
}

// At p = 5 Å the start lies beyond the 4.99 Å cut-off: no force acts.
TEST(TC, NoDeflectionAtFiveAngstrom) {
    for (const PairInfo& info : kPairs) {
        SCOPED_TRACE(info.name);
        const TC& tc = ComputedPair(info.pair);
        constexpr int last = kImpactCount - 1;
        for (int iE : ComputedEnergyIndices()) {
            EXPECT_EQ(tc.Value(iE, last, 0), 0.0f) << iE;
            EXPECT_EQ(tc.Value(iE, last, 1), 0.0f) << iE;
            EXPECT_EQ(tc.Value(iE, last, 2), 0.0f) << iE;
            EXPECT_NEAR(tc.Value(iE, last, 3), Energy(iE), 1e-6 * Energy(iE)) << iE;
            EXPECT_EQ(tc.Value(iE, last, 4), 0.0f) << iE;
            EXPECT_EQ(tc.Value(iE, last, 5), 0.0f) << iE;
            EXPECT_EQ(tc.Value(iE, last, 6), 0.0f) << iE;
        }
    }
}

// Head-on at low energy: a light projectile bounces back off a heavier atom
// (theta1 > 90°) and the atom takes nearly Tmax; an equal-mass projectile
// nearly stops.
TEST(TC, HeadOnLowEnergiesReflect) {
    const SpecificPotentialTable universal{};
    TC boron;
    boron.Init(5, 14, 11.009, 28.086, 1, universal, "./");
    const double Tmax_fraction = 4 * 11.009 * 28.086 / ((11.009 + 28.086) * (11.009 + 28.086));
    for (int iE = 0; iE < 12; ++iE) {
        SCOPED_TRACE(Energy(iE));
        const CollisionValues v = boron.Collide(Energy(iE), 0.0005);
        EXPECT_LT(boron.ProjectileVelocity().x, 0.0);
        EXPECT_GT(boron.TargetVelocity().x, 0.0);
        EXPECT_NEAR(v[2], 1.0, 1e-6);
        EXPECT_NEAR(v[4], Tmax_fraction * Energy(iE), 0.03 * Energy(iE));
        EXPECT_LT(v[0], 0.0);
    }

    TC silicon;
    silicon.Init(14, 14, 28.086, 28.086, 1, universal, "./");
    const CollisionValues v = silicon.Collide(10.0, 0.0005);
    EXPECT_LT(v[3], 0.01 * 10.0);
    EXPECT_NEAR(v[4], 10.0, 0.03 * 10.0);
}

// Every analytic potential gives finite outcomes at the corners of the grid,
// including the closest approaches, below 0.005 Å, where Sommerfeld's form
// has its infinite slope at r = 0.
TEST(TC, EveryAnalyticPotentialGivesFiniteCollisions) {
    for (int code : {0, 2, 3, 4, 5}) {
        SpecificPotentialTable potentials{};
        potentials[14][14] = static_cast<std::uint16_t>(code);
        TC tc;
        tc.Init(14, 14, 28.086, 28.086, 1, potentials, "./");
        for (double E : {EnergyGrid[0], EnergyGrid[71]}) {
            for (double p : {ImpactGrid[0], ImpactGrid[28]}) {
                const CollisionValues v = tc.Collide(E, p);
                for (double value : v) EXPECT_TRUE(std::isfinite(value)) << code << ' ' << E << ' ' << p;
                EXPECT_GT(v[3] + v[4], 0.4 * E) << code << ' ' << E << ' ' << p;
            }
        }
    }
}

// CalculateIndex integrates several trajectories side by side; each record
// must hold the asymptotes of its own single collision and the scattering
// integral's collision at its own impact parameter.
TEST(TC, TableRowsAreSingleCollisions) {
    const SpecificPotentialTable universal{};
    TC single;
    single.Init(14, 14, 28.086, 28.086, 1, universal, "./");
    const ScatteringIntegral integral(14, 14, 28.086, 28.086, 0, "./");
    const TC& table = ComputedPair(Pair::SiliconInSilicon);
    for (int iE : {0, 30, 71}) {
        for (int ip = 0; ip < kImpactCount; ++ip) {
            SCOPED_TRACE(testing::Message() << "iE " << iE << ", ip " << ip);
            const CollisionValues v = single.Collide(Energy(iE), Impact(ip));
            for (int k : {0, 1, 5, 6}) {
                EXPECT_EQ(table.Value(iE, ip, k), static_cast<float>(v[static_cast<std::size_t>(k)])) << k;
            }
            if (Impact(ip) > 4.99) continue;  // no force beyond the cut-off (see above)
            const double half_sine = std::sin(0.5 * integral.Angle(Energy(iE), Impact(ip)));
            EXPECT_EQ(table.Value(iE, ip, 2), static_cast<float>(half_sine));
            EXPECT_EQ(table.Value(iE, ip, 4),
                      static_cast<float>(integral.MaximumTransfer(Energy(iE)) * half_sine * half_sine));
        }
    }
}

TEST(TC, TextTableLayout) {
    const SpecificPotentialTable universal{};
    TC tc;
    tc.Init(14, 14, 28.086, 28.086, kEnergyCount, universal, "./");
    std::ostringstream progress;
    tc.CalculateIndex(71, progress);

    // Progress texts, each erased by as many backspaces.
    const std::string p = progress.str();
    const std::regex pattern(
        "\\( 71:  0\\) ([01])\\.000000 seconds(\b{26})# Index  71/ 71 calculated in ([01])\\.00 seconds(\b{42})");
    EXPECT_TRUE(std::regex_match(p, pattern)) << p;

    test::TempDir dir;
    const auto path = dir.path() / "Zel1414.dat";
    tc.SAVE_ASCII(path.string(), kEnergyCount);
    const std::string text = test::ReadFile(path);
    constexpr std::size_t kLine = 7 * 15 + 6 + 1;
    constexpr std::size_t kRows = static_cast<std::size_t>(kImpactCount);
    ASSERT_EQ(text.size(), 200 + 72 * kRows * kLine);

    // Header: 16 characters, NUL, '%' up to byte 198, line feed.
    EXPECT_EQ(text.substr(0, 17), std::string("nE=72,nS=51,nV=7\0", 17));
    EXPECT_EQ(text.substr(17, 182), std::string(182, '%'));
    EXPECT_EQ(text[199], '\n');

    // Energies not computed keep their initial 1.0.
    const std::string one = "   1.000000e+00";
    EXPECT_EQ(text.substr(200, kLine), one + ' ' + one + ' ' + one + ' ' + one + ' ' + one + ' ' + one + ' ' +
                                           one + '\n');
    // The computed rows: seven fields of width 15 in "%.6e", read back within
    // the printed precision.
    const std::regex line_pattern("( {0,3}-?\\d\\.\\d{6}e[+-]\\d{2} ){6} {0,3}-?\\d\\.\\d{6}e[+-]\\d{2}\n");
    for (int ip = 0; ip < kImpactCount; ++ip) {
        const std::string line = text.substr(200 + (71 * kRows + static_cast<std::size_t>(ip)) * kLine, kLine);
        ASSERT_TRUE(std::regex_match(line, line_pattern)) << line;
        std::istringstream fields(line);
        for (int k = 0; k < kValueCount; ++k) {
            double value = 0.0;
            fields >> value;
            EXPECT_NEAR(value, tc.Value(71, ip, k), 5e-7 * std::fabs(tc.Value(71, ip, k))) << ip << ' ' << k;
        }
    }
    EXPECT_EQ(text.substr(200 + (71 * kRows) * kLine + 5 * 16, 32), "   0.000000e+00    0.000000e+00\n");
}

TEST(TC, UnwritableTableFileEndsTheRun) {
    const SpecificPotentialTable universal{};
    TC tc;
    tc.Init(14, 14, 28.086, 28.086, kEnergyCount, universal, "./");
    test::TempDir dir;
    const std::string path = (dir.path() / "missing" / "Zel1414.dat").string();
    try {
        tc.SAVE_ASCII(path, kEnergyCount);
        ADD_FAILURE() << "no error";
    } catch (const FatalError& error) {
        EXPECT_EQ(error.status(), ExitStatus::CannotWrite);
        EXPECT_EQ(error.message(),
                  "# Error: TC::SAVE_ASCII, Can't write file " + path + " (No such file or directory)\n");
    }
}

}  // namespace
}  // namespace quarnix
