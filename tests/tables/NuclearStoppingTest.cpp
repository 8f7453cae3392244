// The nuclear stopping of the scattering lookup against the scattering
// integral of the same potential.
//
// The collision engine slows an ion down by the T of the lookup, so the
// lookup's nuclear stopping cross-section Sn(E) = Integral_0^5Å T(p) 2 pi p dp
// is what the simulated ranges follow.  The reference is the converged
// Gauss-Mehler quadrature of the classical scattering angle
// (`ScatteringIntegral`) with the pair's universal potential, integrated to
// the same 5 Å.
//
// Two sources of error are told apart:
//  - the lookup itself (grid and interpolation): its tables filled with the
//    exact T at the grid points;
//  - the tables as a run computes them (`TC`: T from the scattering
//    integral, stored in single precision and printed to seven digits, no
//    transfer at 5 Å, beyond the screening cut-off).
// Ions B, P, As, Sb, In in Si and O at 0.5 to 500 keV (about 3 s for the ten
// pairs; one pair in the sanitizer build).  The deviations are printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "tables/PairTable.h"
#include "tables/ScatteringIntegral.h"
#include "tables/TC.h"
#include "tables/TableFixtures.h"

namespace quarnix {
namespace {

struct Element {
    const char* symbol;
    int Z;
    double mass;  ///< amu
};
constexpr Element kIons[] = {
    {"B", 5, 11.009}, {"P", 15, 30.974}, {"As", 33, 74.922}, {"Sb", 51, 121.76}, {"In", 49, 114.818},
};
constexpr Element kTargets[] = {{"Si", 14, 28.086}, {"O", 8, 15.999}};
constexpr double kEnergies_keV[] = {0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500};
/// Largest impact parameter of a lookup (p = 5 Å ends the run), Å.
constexpr double kLargestImpact_A = 5.0;

struct Pair {
    Element ion, target;
};

/// The energy indices whose records the lookups at the test energies read.
std::vector<int> NeededEnergyIndices() {
    std::vector<int> indices;
    for (double E_keV : kEnergies_keV) {
        const int iE = GridInterval(EnergyGrid, 1000.0 * E_keV);
        indices.push_back(iE);
        indices.push_back(iE + 1);
    }
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

std::size_t At(int iE, int ip, int k) {
    return (static_cast<std::size_t>(iE) * kImpactCount + static_cast<std::size_t>(ip)) * kValueCount +
           static_cast<std::size_t>(k);
}

/// The pair's table as a run reads it: computed by `TC` at the needed
/// energies (1.0 elsewhere, as `TC` leaves them), each value printed as in
/// the text file and read back.
PairTable ComputedTable(const Pair& pair) {
    const SpecificPotentialTable universal{};
    TC tc;
    tc.Init(pair.ion.Z, pair.target.Z, pair.ion.mass, pair.target.mass, kEnergyCount, universal, "./");
    std::ostream discard(nullptr);
    for (int iE : NeededEnergyIndices()) tc.CalculateIndex(iE, discard);
    auto values = std::make_unique<double[]>(kPairTableValues);
    for (int iE = 0; iE < kEnergyCount; ++iE) {
        for (int ip = 0; ip < kImpactCount; ++ip) {
            for (int k = 0; k < kValueCount; ++k) {
                char printed[32];
                std::snprintf(printed, sizeof printed, "%15.6e", static_cast<double>(tc.Value(iE, ip, k)));
                values[At(iE, ip, k)] = std::strtod(printed, nullptr);
            }
        }
    }
    return PairTable(std::move(values));
}

/// The pair's table with the exact collisions at the grid points of the
/// needed energies: T and the recoil cosine sin(theta/2) of the scattering
/// integral, the projectile keeping E - T, no asymptote offsets.
PairTable IntegralTable(const ScatteringIntegral& integral) {
    auto values = std::make_unique<double[]>(kPairTableValues);
    std::fill(values.get(), values.get() + kPairTableValues, 1.0);
    for (int iE : NeededEnergyIndices()) {
        const double E = EnergyGrid[static_cast<std::size_t>(iE)];
        for (int ip = 0; ip < kImpactCount; ++ip) {
            const double half_sine = std::sin(0.5 * integral.Angle(E, ImpactGrid[static_cast<std::size_t>(ip)]));
            const double T = integral.MaximumTransfer(E) * half_sine * half_sine;
            const double record[kValueCount] = {0.0, 0.0, half_sine, E - T, T, 0.0, 0.0};
            for (int k = 0; k < kValueCount; ++k) values[At(iE, ip, k)] = record[k];
        }
    }
    return PairTable(std::move(values));
}

/// Sn (eV·Å²) of the lookup's T: an 8-point Gauss-Legendre rule on four
/// parts of every grid interval (the lookup is smooth inside each) and of
/// [0, first point], up to 5 Å.
double LookupStoppingCrossSection(const PairTable& table, double E) {
    constexpr double kNodes[4] = {0.183434642495649805, 0.525532409916328986, 0.796666477413626740,
                                  0.960289856497536232};
    constexpr double kWeights[4] = {0.362683783378361983, 0.313706645877887287, 0.222381034453374471,
                                    0.101228536290376259};
    std::vector<double> edges{0.0};
    edges.insert(edges.end(), ImpactGrid.begin(), ImpactGrid.end());
    double sum = 0.0;
    for (std::size_t n = 0; n + 1 < edges.size() && edges[n] < kLargestImpact_A; ++n) {
        constexpr int kParts = 4;
        const double width = (edges[n + 1] - edges[n]) / kParts;
        for (int part = 0; part < kParts; ++part) {
            const double centre = edges[n] + (part + 0.5) * width;
            for (int q = 0; q < 4; ++q) {
                for (const double side : {-1.0, 1.0}) {
                    const double p = centre + side * 0.5 * width * kNodes[q];
                    sum += 0.5 * width * kWeights[q] * table.Interpolate(E, p)[4] * 2.0 * std::numbers::pi * p;
                }
            }
        }
    }
    return sum;
}

/// Relative deviations (lookup / integral - 1) of one pair at the test
/// energies.
template <class TableMaker>
std::vector<double> Deviations(const Pair& pair, TableMaker make_table) {
    const ScatteringIntegral integral(pair.ion.Z, pair.target.Z, pair.ion.mass, pair.target.mass, 0, "./");
    const PairTable table = make_table(pair, integral);
    std::vector<double> deviations;
    for (double E_keV : kEnergies_keV) {
        const double E = 1000.0 * E_keV;
        deviations.push_back(LookupStoppingCrossSection(table, E) / integral.StoppingCrossSection(E, kLargestImpact_A) -
                             1.0);
    }
    return deviations;
}

void Print(const Pair& pair, const std::vector<double>& deviations) {
    std::printf("[ measured ] %-2s in %-2s:", pair.ion.symbol, pair.target.symbol);
    for (double deviation : deviations) std::printf(" %+6.2f", 100.0 * deviation);
    std::printf("  (%% at 0.5 ... 500 keV)\n");
}

/// Every ion in every target; boron in silicon alone in the sanitizer build.
std::vector<Pair> CheckedPairs() {
    if (test::kReducedTables) return {{kIons[0], kTargets[0]}};
    std::vector<Pair> pairs;
    for (const Element& ion : kIons) {
        for (const Element& target : kTargets) pairs.push_back({ion, target});
    }
    return pairs;
}

// The grid and the interpolation: with exact T at the grid points the
// lookup's Sn is within 1 % of the integral (measured: at most 0.71 %, in
// magnitude, B in O at 500 keV; the heavy ions lie 0.5 to 0.7 % low at
// 0.5 keV, where the tail beyond 1 Å counts).
TEST(NuclearStopping, LookupFollowsTheScatteringIntegral) {
    for (const Pair& pair : CheckedPairs()) {
        SCOPED_TRACE(testing::Message() << pair.ion.symbol << " in " << pair.target.symbol);
        const std::vector<double> deviations =
            Deviations(pair, [](const Pair&, const ScatteringIntegral& integral) { return IntegralTable(integral); });
        Print(pair, deviations);
        for (std::size_t n = 0; n < deviations.size(); ++n) {
            EXPECT_LT(std::fabs(deviations[n]), 0.01) << kEnergies_keV[n] << " keV";
        }
    }
}

// The tables as a run computes them: within 2 % of the integral for every
// pair and energy.  The trajectory integration alone, whose fixed step does
// not resolve the closest collisions of light ions at high energy, put B in
// Si 7.0 % and B in O 8.2 % high at 500 keV; its T is no longer tabulated.
TEST(NuclearStopping, ComputedTablesFollowTheScatteringIntegral) {
    for (const Pair& pair : CheckedPairs()) {
        SCOPED_TRACE(testing::Message() << pair.ion.symbol << " in " << pair.target.symbol);
        const std::vector<double> deviations =
            Deviations(pair, [](const Pair& computed, const ScatteringIntegral&) { return ComputedTable(computed); });
        Print(pair, deviations);
        for (std::size_t n = 0; n < deviations.size(); ++n) {
            EXPECT_LT(std::fabs(deviations[n]), 0.02) << kEnergies_keV[n] << " keV";
        }
    }
}

}  // namespace
}  // namespace quarnix
