#pragma once
// Bound states of the radial Schroedinger equation in a central potential.

#include <vector>

#include "atom/RadialGrid.h"

namespace quarnix::atom {

/// Outcome of one eigenstate search.
struct RadialState {
    double eigenvalue = 0.0;  ///< hartree
    int iterations = 0;       ///< integrations used
    bool converged = false;
};

/// Finds the bound state n, l of
///     -1/2 P'' + [V(r) + l(l+1)/(2 r^2)] P = eps P
/// on a logarithmic grid.  With r = e^x and P = r^(1/2) y the equation reads
///     y'' = g(x) y,   g = 2 r^2 (V - eps) + (l + 1/2)^2,
/// integrated with Numerov's method (Numerov 1924; e.g. Koonin, Computational
/// Physics, 1986, sec. 3.1), outward from the nucleus and inward from the
/// classically forbidden region to the outermost turning point.  The node
/// count of the outward solution brackets the eigenvalue (bisection); once
/// it is right, the derivative mismatch at the matching point gives the
/// first-order eigenvalue correction (Cooley, Math. Comp. 15, 363 (1961)).
/// The solver keeps its work arrays between calls: no allocation per state.
class RadialEquationSolver {
public:
    explicit RadialEquationSolver(const RadialGrid& grid);

    /// Solves for the state with n - l - 1 nodes in the potential `potential`
    /// (hartree, on the grid, including the nuclear -Z/r), starting from the
    /// eigenvalue estimate `guess` (hartree).  `nuclear_charge` sets the
    /// behaviour y ~ r^(l+1/2) (1 - Z r/(l+1)) at the first two points.
    /// On return `y` holds the normalised y = P / r^(1/2), i.e.
    /// Integral r^2 y^2 dx = 1, and zero beyond the decayed tail.
    RadialState Solve(int n, int l, double nuclear_charge, const std::vector<double>& potential,
                      double guess, std::vector<double>& y);

private:
    /// Outward Numerov integration of points 0 .. last; returns the number of sign changes.
    int IntegrateOutward(int l, double nuclear_charge, int last, std::vector<double>& y);
    /// Inward Numerov integration from the decayed tail to point `first`;
    /// returns the index of the last non-zero point.
    int IntegrateInward(int turning_point, int first, std::vector<double>& y);
    /// Outermost point where g < 0 (classically allowed), or -1.
    int TurningPoint() const;
    void FillNumerovFactors(double eigenvalue);

    const RadialGrid& grid_;
    std::vector<double> weight_;      ///< 2 r^2
    std::vector<double> centrifugal_; ///< 2 r^2 V + (l + 1/2)^2 for the current state
    std::vector<double> g_;           ///< g(x) at the current eigenvalue
    std::vector<double> f_;           ///< 1 - h^2 g / 12
};

}  // namespace quarnix::atom
