#pragma once
// Shared by the atomic-structure tests: the NIST reference data, solved atoms
// cached for the whole test run, and a reader that sees a density table the
// way the simulator's radial-table reader does.

#include <map>
#include <string>
#include <vector>

#include "atom/AtomSolver.h"

namespace quarnix::atom::test {

/// The full element set runs in optimised builds; sanitizer and unoptimised
/// builds (about ten times slower) check a representative subset.
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
inline constexpr bool kAllElements = false;
#else
inline constexpr bool kAllElements = true;
#endif

/// Elements checked in the slow builds: every row of the energy-component
/// file among them, open d and f shells (Cr, Gd), the heaviest (U).
std::vector<int> ElementsToCheck();

/// One element of nist_lda_total_energies.csv.
struct NistTotal {
    int atomic_number = 0;
    std::string symbol;
    double total = 0.0;  ///< hartree
    std::string configuration;
};
/// One row of nist_lda_eigenvalues.csv.
struct NistEigenvalue {
    int atomic_number = 0;
    std::string orbital;  ///< e.g. "3d"
    double eigenvalue = 0.0;
    std::string source;   ///< "NIST" or "dftatom"
};
/// One row of nist_lda_energy_components.csv.
struct NistComponents {
    int atomic_number = 0;
    EnergyParts energy;
};

std::vector<NistTotal> NistTotals();
std::vector<NistEigenvalue> NistEigenvalues();
std::vector<NistComponents> NistEnergyComponents();

/// The atom solved with the default options, computed once per test run.
const AtomResult& SolvedAtom(int atomic_number);

/// Wall-clock seconds SolvedAtom spent on each element so far.
const std::map<int, double>& SolveSeconds();

/// A density table as the radial-table reader stores it: pairs read in
/// order until a negative radius, a non-positive density, a failed read or
/// 2000 pairs; radii and natural logarithms of the densities.
struct ReadBackTable {
    std::vector<double> radius_A;
    std::vector<double> log_density;
    int last_index() const { return static_cast<int>(radius_A.size()) - 1; }
    /// The reader's lookup: 0 at r <= 0; bisection from index 1; exponential
    /// of the linear interpolation of ln(density) on the bracketing interval
    /// (extrapolating the first used and the last interval).
    double Interpolate(double radius) const;
};
ReadBackTable ReadTableText(const std::string& text);

/// 4 pi Integral rho r^2 dr of the table as the lookup above sees it, from
/// r = 0 to its last radius (exact integration of each exponential piece).
double TableCharge(const ReadBackTable& table);

}  // namespace quarnix::atom::test
