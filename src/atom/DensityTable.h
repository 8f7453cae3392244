#pragma once
// Radial electron-density tables of free atoms ("N%02d.den"), sampled from
// the self-consistent LDA density for the electron-density superposition.

#include <string>
#include <vector>

#include "atom/AtomSolver.h"

namespace quarnix::atom {

/// Bohr radius in Å (CODATA 2018).
inline constexpr double kBohrRadius_A = 0.529177210903;

/// One row of a radial density table.
struct DensityRow {
    double radius_A = 0.0;   ///< r, Å
    double density_A3 = 0.0; ///< electrons per Å^3
};

/// How a table is sampled.  The simulator's reader keeps at most 2000 rows
/// and interpolates ln(density) linearly in r between rows 1 .. last
/// (extrapolating the first and last of those intervals), so the rows are
/// placed and valued for that interpolation.
struct DensityTableOptions {
    double first_radius_A = 1e-5;   ///< first row, Å (well inside the 1s shell of U)
    double cover_radius_A = 10.0;   ///< the table reaches at least this radius, Å
    double last_radius_A = 20.0;    ///< and ends here at the latest, Å
    double min_density_A3 = 1e-12;  ///< beyond cover_radius_A, stop below this density
    /// Chord tolerance in ln(density) that places the rows.
    double selection_tolerance = 6e-4;
    /// Largest relative deviation of the log-linear interpolation between
    /// rows from the density at the solver's radii.
    double tolerance = 5e-4;
    int max_rows = 2000;
};

/// File name of the table of element `atomic_number`: "N%02d.den", e.g. "N14.den".
std::string DensityTableName(int atomic_number);

/// The density of a solved atom at `radius_bohr`, in electrons per bohr^3:
/// six-point Lagrange interpolation of ln(density) in ln r between the
/// solver's radii (relative error far below 1e-9 where the density matters).
double DensityAt(const AtomResult& atom, double radius_bohr);

/// The rows of the table of a solved atom.  Row 0 holds the density at the
/// nucleus (r = 0), which the reader stores but never interpolates from.
/// Rows 1.. lie at solver radii from first_radius_A to at least
/// cover_radius_A, then on until the density falls below min_density_A3 or
/// last_radius_A is reached.  Their radii are placed by chords of ln(density)
/// within selection_tolerance; their densities are the charge-weighted
/// least-squares fit of the reader's piecewise log-linear interpolation to
/// the solver density, refined until that interpolation is within
/// `tolerance` of the density at every solver radius.  The fit keeps the
/// table's interpolated charge equal to Z to second order in the tolerance.
/// The defaults give 40 to 240 rows.
std::vector<DensityRow> SampleDensityTable(const AtomResult& atom, const DensityTableOptions& options = {});

/// The text of a table: one "radius density" pair per line, both in "%.9e".
std::string FormatDensityTable(const std::vector<DensityRow>& rows);

}  // namespace quarnix::atom
