#include "atom/AtomSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "atom/AtomTestSupport.h"
#include "atom/Configuration.h"

namespace quarnix::atom {
namespace {

using test::ElementsToCheck;
using test::SolvedAtom;

TEST(AtomConfiguration, MatchesNistGroundConfigurations) {
    const auto totals = test::NistTotals();
    ASSERT_EQ(totals.size(), 92u);
    for (const auto& row : totals) {
        SCOPED_TRACE(row.symbol);
        EXPECT_EQ(ElementSymbol(row.atomic_number), row.symbol);
        const auto shells = GroundConfiguration(row.atomic_number);
        EXPECT_EQ(FormatConfiguration(shells), row.configuration);
        double electrons = 0.0;
        for (const Shell& shell : shells) {
            EXPECT_LE(shell.occupation, 2.0 * (2 * shell.l + 1));
            electrons += shell.occupation;
        }
        EXPECT_EQ(electrons, row.atomic_number);
    }
    EXPECT_TRUE(GroundConfiguration(0).empty());
    EXPECT_TRUE(GroundConfiguration(93).empty());
    EXPECT_FALSE(SolveAtom(93).converged);
}

// The total energy of every element against the NIST LDA reference data,
// printed to 1e-6 hartree.
TEST(AtomSolver, TotalEnergiesMatchNist) {
    const auto totals = test::NistTotals();
    double worst = 0.0;
    int worst_z = 0;
    double seconds = 0.0;
    for (const int z : ElementsToCheck()) {
        const auto& reference = totals.at(static_cast<std::size_t>(z - 1));
        ASSERT_EQ(reference.atomic_number, z);
        const AtomResult& atom = SolvedAtom(z);
        SCOPED_TRACE(reference.symbol);
        ASSERT_TRUE(atom.converged) << "residual " << atom.residual;
        const double error = atom.energy.total - reference.total;
        EXPECT_LE(std::fabs(error), 1e-6) << "E = " << atom.energy.total;
        if (std::fabs(error) > std::fabs(worst)) {
            worst = error;
            worst_z = z;
        }
        seconds += test::SolveSeconds().at(z);
    }
    char line[160];
    std::snprintf(line, sizeof line, "[ atom     ] %zu elements in %.2f s; worst E - E_NIST = %+.2e hartree (Z = %d)\n",
                  ElementsToCheck().size(), seconds, worst, worst_z);
    std::cout << line;
}

// Eigenvalues where the reference lists them (NIST files, or dftatom's
// converged values for atoms NIST's stored files lack).
TEST(AtomSolver, EigenvaluesMatchReference) {
    const auto elements = ElementsToCheck();
    int checked = 0;
    for (const auto& row : test::NistEigenvalues()) {
        if (std::find(elements.begin(), elements.end(), row.atomic_number) == elements.end()) continue;
        const AtomResult& atom = SolvedAtom(row.atomic_number);
        bool found = false;
        for (const OrbitalLevel& level : atom.levels) {
            const std::string name = std::to_string(level.shell.n) + OrbitalLetter(level.shell.l);
            if (name != row.orbital) continue;
            found = true;
            EXPECT_NEAR(level.eigenvalue, row.eigenvalue, 2e-6) << "Z = " << row.atomic_number << " " << name;
        }
        EXPECT_TRUE(found) << "Z = " << row.atomic_number << " " << row.orbital;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// The parts of the energy are functionals of the density, so they test the
// density itself.  From La on, NIST's split of the energy between kinetic and
// electron-nucleus parts carries errors of its own, growing to about 4e-6
// hartree for Pb, Th and U, while their sum (and the total) does not: an
// independent pseudospectral solution of U (AtomEnergyLevels.jl, README,
// "Uranium atom") gives Ekin = 25651.231179, Eenuc = -60876.210617,
// Ecoul = 9991.594177, Exc = -425.032628, 4.5e-6 and 5.6e-6 from NIST's
// Ekin and Eenuc and within 1e-6 of ours.  So every atom is checked at 2e-6
// on the Hartree and exchange-correlation parts and on kinetic plus
// electron-nucleus, the two parts singly at 2e-6 up to Ba and 5e-6 beyond,
// and U's parts also at 2e-6 against that independent solution.
TEST(AtomSolver, EnergyComponentsMatchReference) {
    const auto elements = ElementsToCheck();
    for (const auto& row : test::NistEnergyComponents()) {
        const int z = row.atomic_number;
        if (std::find(elements.begin(), elements.end(), z) == elements.end()) continue;
        SCOPED_TRACE(z);
        const EnergyParts& e = SolvedAtom(z).energy;
        const double split_tolerance = z <= 56 ? 2e-6 : 5e-6;
        EXPECT_NEAR(e.total, row.energy.total, 1e-6);
        EXPECT_NEAR(e.hartree, row.energy.hartree, 2e-6);
        EXPECT_NEAR(e.exchange_correlation, row.energy.exchange_correlation, 2e-6);
        EXPECT_NEAR(e.kinetic + e.electron_nucleus, row.energy.kinetic + row.energy.electron_nucleus, 2e-6);
        EXPECT_NEAR(e.kinetic, row.energy.kinetic, split_tolerance);
        EXPECT_NEAR(e.electron_nucleus, row.energy.electron_nucleus, split_tolerance);
    }
    const EnergyParts& u = SolvedAtom(92).energy;
    EXPECT_NEAR(u.kinetic, 25651.231179, 2e-6);
    EXPECT_NEAR(u.electron_nucleus, -60876.210617, 2e-6);
    EXPECT_NEAR(u.hartree, 9991.594177, 2e-6);
    EXPECT_NEAR(u.exchange_correlation, -425.032628, 2e-6);
}

}  // namespace
}  // namespace quarnix::atom

namespace quarnix::atom {
namespace {

// Each level's share of the density holds exactly its occupation, and the
// shares add up to the density bit for bit (the order of the sum is kept).
TEST(AtomSolver, LevelDensitiesHoldTheirOccupationsAndSumToTheDensity) {
    for (int z : {14, 29, 51}) {
        const AtomResult& atom = test::SolvedAtom(z);
        SCOPED_TRACE(z);
        ASSERT_EQ(atom.level_density.size(), atom.levels.size());
        const std::vector<double>& r = atom.grid.r;
        std::vector<double> sum(r.size(), 0.0);
        for (std::size_t l = 0; l < atom.levels.size(); ++l) {
            double charge = 0.0;  // 4π ∫ ρ r² dr on the logarithmic grid
            for (std::size_t i = 0; i < r.size(); ++i) {
                charge += atom.level_density[l][i] * r[i] * r[i] * r[i];
                sum[i] += atom.level_density[l][i];
            }
            charge *= 4.0 * 3.141592653589793 * atom.grid.step;
            EXPECT_NEAR(charge, atom.levels[l].shell.occupation, 1e-6 * atom.levels[l].shell.occupation);
        }
        EXPECT_EQ(sum, atom.density);
    }
}

}  // namespace
}  // namespace quarnix::atom
