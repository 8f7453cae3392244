#pragma once
// One pair's nuclear scattering table, as stored and as the lookup reads it.

#include <array>
#include <cstddef>
#include <memory>

#include "tables/TC.h"

namespace quarnix {

/// Doubles of one pair's table: 72 energies × 51 impact parameters × 7 values.
inline constexpr std::size_t kPairTableValues =
    static_cast<std::size_t>(kEnergyCount) * kImpactCount * kValueCount;
/// Bytes of one pair's table (205632).
inline constexpr std::size_t kPairTableBytes = kPairTableValues * sizeof(double);

/// Index of the grid interval that holds x, by bisection: lo = 0, hi = N;
/// repeat mid = (lo + hi)/2, an exact grid value selects mid, grid[mid] > x
/// sets hi = mid, else lo = mid; until hi - lo = 1, giving lo.  That is the
/// largest index whose value is <= x: 0 below the grid, N - 1 at or beyond
/// the last value and for NaN.  The search here finds the same index with a
/// fixed number of halvings and no data-dependent branch (a mispredicted
/// branch per halving would cost more than the whole interpolation).
template <std::size_t N>
int GridInterval(const std::array<double, N>& grid, double x) {
    static_assert(N >= 2);
    std::size_t base = 0;
    std::size_t length = N;
    while (length > 1) {
        const std::size_t half = length / 2;
        // "not greater" also moves up for NaN, as the bisection's else-branch does.
        base = !(grid[base + half] > x) ? base + half : base;
        length -= half;
    }
    return static_cast<int>(base);
}

/// The table of one projectile-target pair: the records of `TC` on the grid
/// `EnergyGrid` × `ImpactGrid`, energy-major, as read from the pair's file,
/// and the interpolation the collision engine asks for.
///
/// The energy T given to the atom spans many decades over the grid: near
/// Tmax at small p, and falling nearly exponentially with p through the
/// screened tail.  A straight line in T between the points of such a curve
/// overstates it everywhere in between, and with it the nuclear stopping.  T is
/// therefore interpolated in ln T, linear in p and in ln E (at a fixed p, T
/// follows a power of E closely over one energy step); the recoil cosine,
/// which elastic kinematics ties to T by cos²(theta2) = T/Tmax with Tmax
/// proportional to E, the same way, so that the pair stays consistent.  The
/// asymptote abscissae are interpolated linearly with the same weights.  The
/// projectile keeps E - T: the collision is elastic (the stored final
/// energy is E - T at the grid points, and is not read).  Where a corner of the interval holds
/// no transfer (T or the cosine <= 0: at 5 Å, beyond the screening cut-off),
/// T and the cosine are interpolated linearly instead.
///
/// The logarithms are taken once, when the table is built, into a second
/// array of 32-byte points beside the stored values.
class PairTable {
public:
    /// Takes the stored values of a pair (kPairTableValues doubles, the
    /// records of `TC`) and prepares the lookup.  Ends the run with status
    /// 302 when memory runs out.
    explicit PairTable(std::unique_ptr<double[]> values);

    /// The stored values, as read (kPairTableValues doubles).
    const double* Values() const { return values_.get(); }

    /// The collision at projectile energy E (eV) and impact parameter p (Å):
    /// value 0 the projectile asymptote abscissa, limited to <= 0; 1 the
    /// recoil asymptote abscissa; 2 the recoil cosine; 3 the projectile's
    /// final energy E - T; 4 the recoil energy T, limited to 0..E; 5 and 6
    /// are 0.  Extrapolated below the grids (from the first interval); E at or
    /// beyond the last tabulated energy, or p >= 5 Å, ends the run with status
    /// 407.
    CollisionValues Interpolate(double E, double p) const;

private:
    /// What the lookup reads at one grid point.
    struct Point {
        double projectileAbscissa;  ///< value 0, Å
        double recoilAbscissa;      ///< value 1, Å
        double logCosine;           ///< ln(value 2); NaN when value 2 <= 0
        double logTransfer;         ///< ln(value 4 in eV); NaN when value 4 <= 0
    };

    [[noreturn, gnu::noinline, gnu::cold]] static void BeyondTables(double E, double p, int iE, int ip);
    [[gnu::noinline]] void LinearTransfer(std::size_t corner, double wE, double wp, double& cosine,
                                          double& transfer) const;

    std::unique_ptr<double[]> values_;  ///< [72][kImpactCount][7], as stored
    std::unique_ptr<Point[]> points_;   ///< [72][kImpactCount]
};

}  // namespace quarnix
