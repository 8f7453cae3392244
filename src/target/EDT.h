#pragma once
// Three-dimensional electron density of a crystal over one unit cell, and the
// radial densities of free atoms it is built from.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <emmintrin.h>

#include "cascade/FastRandom.h"
#include "tables/SSF.h"
#include "util/CubeRoot.h"
#include "util/HugePages.h"
#include "util/List.h"
#include "util/Vector3.h"

namespace quarnix {

class Crystal;
class STP;

/// The directory of the electron-density files (radial tables and 3D tables
/// with their binary caches): the value of the environment variable EDTDIR,
/// or "./" when it is unset.  A plain prefix: names are appended unchanged,
/// so a directory given in EDTDIR must end with "/".
std::string ElectronDensityDirectory();

/// Points of a radial table.
inline constexpr int kRadialPoints = 2000;

/// Radial electron density of a free atom: ln ρ tabulated against r, read
/// from a two-column text file "r (Å)  ρ (electrons/Å³)".
///
/// Index 0 holds the first pair read but never takes part in the
/// interpolation; between and beyond the other pairs ln ρ is linear in r.
class EDT1D {
public:
    EDT1D() = default;

    /// Reads `directory` + `name`: pairs until a negative radius, a density
    /// that is not positive, an item that is not a number, the end of the
    /// file or 2000 pairs; then writes "(path) ND = <last index>" on `log`.
    /// A missing or unreadable file ends the run (status 300), and so do a
    /// value that is not finite, a radius not beyond the one before it, and
    /// a file of fewer than four pairs, with which the interpolation cannot
    /// bracket every radius.  The message names the file.
    void ReadTable(const std::string& directory, const std::string& name, std::ostream& log);

    /// Reads the free-atom table "N%02i.den" of the element `atomic_number`
    /// (`ReadTable`) and checks that it holds the element's electrons:
    /// `Electrons()` within 1 % of the atomic number, or the run ends (status
    /// 300) with a message naming the file.  A table cut short, or of
    /// another element, fails here rather than baking a wrong crystal table.
    void ReadAtom(const std::string& directory, int atomic_number, std::ostream& log);

    /// The electrons the table holds: the integral of 4 pi r² ρ over the
    /// pairs read, ln ρ linear in r between them.
    double Electrons() const;

    /// Density (electrons/Å³) at `r` Å; 0 at r <= 0.
    double Interpolate(double r) const {
        if (r <= 0.0) return 0.0;
        int lo = 1;
        int hi = lastIndex;
        do {
            const int mid = (lo + hi) / 2;
            if (r >= radius[static_cast<std::size_t>(mid)]) {
                lo = mid;
            } else {
                hi = mid;
            }
        } while (hi - lo != 1);
        const std::size_t u = static_cast<std::size_t>(hi < lastIndex ? hi : lastIndex);
        return std::exp(logDensity[u - 1] + (r - radius[u - 1]) * (logDensity[u] - logDensity[u - 1]) /
                                                (radius[u] - radius[u - 1]));
    }

    /// True once a table of at least four pairs has been read.
    bool Usable() const { return lastIndex >= 3; }

    std::array<double, kRadialPoints> radius{};      ///< r, Å, increasing
    std::array<double, kRadialPoints> logDensity{};  ///< ln ρ at each radius
    std::int32_t lastIndex = 1;                      ///< index of the last valid pair (ND)
};

/// One radial table per atom index 0..10 (slots 1..9 are used).
using RadialTableSet = std::array<EDT1D, 11>;

/// The process-wide radial tables, created on the first call.
RadialTableSet& RadialTables();

/// The universal screening function φ(x) of Ziegler, Biersack and Littmark
/// ("The Stopping and Range of Ions in Solids", Pergamon 1985, eq. 2-73)
/// at the reduced distances x = i/200, i = 0..998: the potential term of
/// `EDT::PathElectronicLoss` (zero from index 998 on).
const std::array<double, 999>& PathScreeningTable();

/// Electron density of one crystal over a box the size of its unit cell,
/// centred on the first basis atom and repeated periodically.
///
/// Grid point (i, j, k) stands for (-Lx/2 + i·Lx/nx, -Ly/2 + j·Ly/ny,
/// -Lz/2 + k·Lz/nz); values in electrons/Å³, k fastest.  The table is built
/// once per run and shared by the copies of its crystal.
class EDT {
public:
    /// Points per axis of a table built by superposition.
    static constexpr int kSuperpositionPoints = 112;
    /// Bytes of the header of a binary table file.
    static constexpr int kHeaderBytes = 301;

    /// Stores the sides (Å) and point counts and allocates the values (zero).
    /// Counts below 2 or a grid beyond 2 GB end the run (status 504); an
    /// allocation failure ends it with "# No memory" (status 302).
    void Allocate(double Lx, double Ly, double Lz, int nx, int ny, int nz);

    /// Value (i, j, k) = `value`; no bounds check.
    void SetValue(int i, int j, int k, double value) { values_[Offset(i, j, k)] = value; }

    /// Value (i, j, k).
    double Value(int i, int j, int k) const { return values_[Offset(i, j, k)]; }

    /// Density (electrons/Å³) at (x, y, z) Å: periodic trilinear
    /// interpolation, never below 1e-10.  A table not yet read or built
    /// gives 1e-10 everywhere.
    double Density(double x, double y, double z) const {
        if (!values_) return 1e-10;
        if (wide_) return DensityWide(x, y, z);
        return Interpolate(Locate(x, y, z));
    }
    double Density(const Vector3& point) const { return Density(point.x, point.y, point.z); }
    /// `Density` at `count` points, to the bit, worked out together: the
    /// processor overlaps the independent lookups.
    void Densities(const Vector3* points, int count, double* rho) const;

    /// Reads the table `name` from `directory`: the binary cache name + ".lit"
    /// when it exists, else the text form (and, with `save`, writes the
    /// binary cache beside it).  Returns 0 when a table was read, 1 when no
    /// file was found ("# Error: EDT::ReadTable3D, File not found: " on
    /// `log`).  A binary cache that is shorter than its header announces, or
    /// whose header is unusable, is reported as a warning and passed over.
    int ReadTable3D(const std::string& directory, const std::string& name, int save,
                    std::ostream& log);

    /// Writes the binary cache `path` + ".lit": a 301-byte text header, then
    /// the values as raw little-endian doubles.  A file that cannot be
    /// created ends the run (status 301).
    void SaveBinTable3D(const std::string& path, std::ostream& log) const;

    /// Builds the table of `crystal` by superposing the radial densities of
    /// the free atoms (`radial`, by atom index) around every site of its
    /// `SiteList`, on 112³ points over its cell, and saves it as
    /// `directory` + `name` + ".lit".  Progress goes to `log`.
    void CreateIADS(const Crystal& crystal, const std::string& directory, const std::string& name,
                    const RadialTableSet& radial, std::ostream& log);

    /// Electronic energy (eV) lost on a straight path of `length` Å from
    /// `start` along the unit vector `direction`, by a particle (Z1, M1 amu)
    /// whose energy goes from `e0` to `e1` eV; `z2` is the atomic number of
    /// the collision partner (0 for a free flight), `nearby` the displaced
    /// lattice atoms near the path.
    double PathElectronicLoss(double Z1, double M1, const Vector3& start, const Vector3& direction,
                              double e0, double e1, double length, int z2, STP& stopping,
                              const List<Vector3>& nearby) const;

    /// The same with the stopping given as `stopping`(v a.u., Z1, rs bohr)
    /// in eV/Å.  The path is sampled at exactly 30 points, the first at
    /// `start`, each one step length/30 after the previous.
    template <class StoppingFunction>
    double PathElectronicLossWith(StoppingFunction&& stopping, double Z1, double M1,
                                  const Vector3& start, const Vector3& direction, double e0,
                                  double e1, double length, int z2,
                                  const List<Vector3>& nearby) const;

    /// The fast engine's estimate of `PathElectronicLossWith`: of the 30
    /// sample points, one drawn at random from each of `kSampledPoints` runs
    /// of equal length (one point, weighing thirty), evaluated independently:
    /// an ion's kinetic energy at a point is the energy interpolated between
    /// `e0` and `e1` less the potential energy, without the electronic loss taken
    /// earlier on the same path (well below 1 % of the energy on any path).
    /// Only one path in `kPathKeptOneIn`, chosen by the same draw, is
    /// evaluated, at that many times the weight (Russian roulette); the
    /// others lose nothing.  Its mean over the draws is the 30-point sum with
    /// that simplification.
    /// `prepared`, when given, is what `PrepareSampledPath` worked out for
    /// this path and the draw about to be taken.
    struct SampledPath;
    template <class StoppingFunction>
    double SampledPathElectronicLossWith(StoppingFunction&& stopping, double Z1, double M1,
                                         const Vector3& start, const Vector3& direction,
                                         double e0, double e1, double length, int z2,
                                         const List<Vector3>& nearby, FastRandom& rng,
                                         const SampledPath* prepared = nullptr) const;
    /// The same with the stopping tables.
    double SampledPathElectronicLoss(double Z1, double M1, const Vector3& start,
                                     const Vector3& direction, double e0, double e1,
                                     double length, int z2, STP& stopping,
                                     const List<Vector3>& nearby, FastRandom& rng,
                                     const SampledPath* prepared = nullptr) const;
    /// Works out the points and cells that the fast engine's path loss will
    /// read for this path when its generator next gives `bits`
    /// (`FastRandom::Peek`), and asks the memory for their table lines:
    /// work done before that call then overlaps their loads, and the call
    /// given `path` does not locate them again.
    void PrepareSampledPath(const Vector3& start, const Vector3& direction, double length,
                            std::uint64_t bits, SampledPath& path) const;
    /// The farthest a nearby atom can be from a sample point and still add
    /// to its potential energy, Å, for a run whose lightest atom has atomic
    /// number `smallest_z`: the screening table ends at 4.99 screening
    /// lengths, and the screening length of a pair is largest for the two
    /// lightest atoms.  Rounded up to 5 lengths.
    static double PotentialReach(int smallest_z) {
        const int z = smallest_z > 1 ? smallest_z : 1;
        return 5.0 * ScreeningLength(z, z);
    }
    /// The one-electron (Wigner-Seitz) radius in bohr at density `rho`
    /// (electrons/Å³): (3/(4πρ))^(1/3), converted from Å.
    static double OneElectronRadius(double rho) {
        return CubeRoot(0.23873241460667102 / rho) * 1e-10 * 18897259885.789234;
    }
    /// Samples of a path, and how many of the 30 each stands for.
    static constexpr int kPathSamples = 30;
    static constexpr int kSampledPoints = 1;
    /// The fast engine evaluates the loss of one path in this many.
    static constexpr int kPathKeptOneIn = 2;
    /// Whether the fast engine evaluates the path whose draw is `bits`: its
    /// top bit (the points take the lowest ones).
    static constexpr bool PathKept(std::uint64_t bits) {
        static_assert(kPathKeptOneIn == 2, "one bit keeps one path in two");
        return (bits >> 63) != 0;
    }

    /// Whether density queries (single ones and the samples of a path) use
    /// the processor's 256-bit (AVX2) arithmetic: on by default where the
    /// processor has it.  Both ways give the same bits (the same operations,
    /// lane by lane); switching is for tests and benchmarks.
    bool WideArithmetic() const { return wide_; }
    /// Switches the 256-bit path on (where the processor has it) or off.
    void UseWideArithmetic(bool on);

    const std::array<double, 3>& Sides() const { return sides_; }
    const std::array<std::int32_t, 3>& Counts() const { return counts_; }
    /// Bytes of the values, 8·nx·ny·nz.
    std::int32_t SizeBytes() const { return size_; }
    bool Empty() const { return !values_; }

private:
    /// The cell of a point: storage offsets of its corners along each axis
    /// and the point's weights within it.
    struct Cell {
        std::size_t x0, x1, y0, y1, z0, z1;
        double wx, wy, wz;
    };

public:
    /// The points that the fast engine's path loss reads for one path, and
    /// their cells in the table (when it has values).
    struct SampledPath {
        std::uint64_t bits = 0;       ///< the draw that chose them
        Vector3 start, direction;     ///< the path they were chosen on
        double length = 0.0;
        int index[kSampledPoints];    ///< each point's place among the 30 of the path
        Vector3 at[kSampledPoints];
        Cell cells[kSampledPoints];
        /// Whether these are the points of this path for the draw `draw`.
        bool Of(std::uint64_t draw, const Vector3& from, const Vector3& along, double size) const {
            return bits == draw && length == size && start.x == from.x && start.y == from.y &&
                   start.z == from.z && direction.x == along.x && direction.y == along.y &&
                   direction.z == along.z;
        }
    };

private:
    /// The cell of (x, y, z) Å, folded into the box.
    Cell Locate(double x, double y, double z) const {
        int gx, gy, gz;
        Cell cell;
        if (!LocatePair(x, sides_[0], counts_[0], y, sides_[1], counts_[1], gx, cell.wx, gy, cell.wy)) {
            Locate(x, sides_[0], counts_[0], gx, cell.wx);
            Locate(y, sides_[1], counts_[1], gy, cell.wy);
        }
        Locate(z, sides_[2], counts_[2], gz, cell.wz);
        cell.x0 = offsetX_[static_cast<std::size_t>(gx)];
        cell.x1 = offsetX_[static_cast<std::size_t>(gx) + 1];
        cell.y0 = offsetY_[static_cast<std::size_t>(gy)];
        cell.y1 = offsetY_[static_cast<std::size_t>(gy) + 1];
        cell.z0 = offsetZ_[static_cast<std::size_t>(gz)];
        cell.z1 = offsetZ_[static_cast<std::size_t>(gz) + 1];
        return cell;
    }

    /// Trilinear interpolation in `cell`, never below 1e-10.
    double Interpolate(const Cell& cell) const {
        const double* v = values_.get();
        const std::size_t x0 = cell.x0, x1 = cell.x1, y0 = cell.y0, y1 = cell.y1, z0 = cell.z0,
                          z1 = cell.z1;
        const double wx = cell.wx, wy = cell.wy, wz = cell.wz;
        double c[8] = {v[x0 + y0 + z0], v[x0 + y0 + z1], v[x0 + y1 + z0], v[x0 + y1 + z1],
                       v[x1 + y0 + z0], v[x1 + y0 + z1], v[x1 + y1 + z0], v[x1 + y1 + z1]};
        // Corners without density (outside the atoms' reach in a table read
        // from outside) take the largest of the cell.  Tables built here have
        // density everywhere, so the search is skipped when no corner needs it.
        const bool all_dense = (c[0] > 1e-10) & (c[1] > 1e-10) & (c[2] > 1e-10) & (c[3] > 1e-10) &
                               (c[4] > 1e-10) & (c[5] > 1e-10) & (c[6] > 1e-10) & (c[7] > 1e-10);
        if (!all_dense) {
            // The largest corner, by pairs (the same value as a running
            // maximum, with a shorter chain).
            const double top01 = c[1] > c[0] ? c[1] : c[0];
            const double top23 = c[3] > c[2] ? c[3] : c[2];
            const double top45 = c[5] > c[4] ? c[5] : c[4];
            const double top67 = c[7] > c[6] ? c[7] : c[6];
            const double top03 = top23 > top01 ? top23 : top01;
            const double top47 = top67 > top45 ? top67 : top45;
            const double top = top47 > top03 ? top47 : top03;
            for (double& value : c) value = value > 1e-10 ? value : top;
        }
        // c[(ix·2 + iy)·2 + iz]: along x, then y, then z.
        const double y00 = c[0] + wx * (c[4] - c[0]);  // iy = 0, iz = 0
        const double y01 = c[1] + wx * (c[5] - c[1]);  // iy = 0, iz = 1
        const double y10 = c[2] + wx * (c[6] - c[2]);  // iy = 1, iz = 0
        const double y11 = c[3] + wx * (c[7] - c[3]);  // iy = 1, iz = 1
        const double along_z0 = y00 + wy * (y10 - y00);
        const double along_z1 = y01 + wy * (y11 - y01);
        const double result = along_z0 + wz * (along_z1 - along_z0);
        return result > 0.0 ? result : 1e-10;
    }

    /// The cells of `count` points, the same cells and weights as `Locate`
    /// point by point (with 256-bit arithmetic, or two points at a time),
    /// and a request to the memory for the corners of each.
    void LocateSamples(const Vector3* points, int count, Cell* cells) const;
    /// The densities in `count` cells, as `Interpolate` gives them.
    void InterpolateSamples(const Cell* cells, int count, double* rho) const;
    /// `LocateSamples` without the 256-bit arithmetic: two points at a time.
    void LocateSamplesPortable(const Vector3* points, int count, Cell* cells) const;

    /// Folds coordinate `c` into the box of side `side` and finds its cell
    /// `g` (clamped to 0..n-2, so the last interval extrapolates) and weight.
    static void Locate(double c, double side, int n, int& g, double& w) {
        const double f = c + 0.5 * side;
        const double q = f / side;
        double m;
        if (q >= 0.0 && q < 1.0) {
            m = side * q;  // inside the box: trunc(q) = 0
        } else {
            m = f >= 0.0 ? side * (q - Trunc(q)) : side - side * (Trunc(q) - q);
        }
        const double d = (m - 0.5 * side) * n / side;
        // d + n/2 lies in [0, n] once folded, where trunc is the integer
        // conversion; NaN (from a non-finite coordinate) goes to cell 0.
        double u = d + n / 2;
        u = u >= 0.0 ? u : 0.0;
        u = u < n ? u : n;
        int cell = static_cast<int>(u);
        cell = cell < n - 2 ? cell : n - 2;
        g = cell;
        w = d + 0.5 * n - cell;
    }

    /// `Locate` of two coordinates at once (each with its own side and point
    /// count), operation for operation, so the results are identical: the
    /// fold with its truncation done through 32-bit integers (exact for
    /// |q| < 2^31), the clamps as masks.  False, with nothing stored, for a
    /// quotient beyond 2^31 or NaN: such coordinates take the scalar path.
    static bool LocatePair(double c0, double side0, int n0, double c1, double side1, int n1, int& g0,
                           double& w0, int& g1, double& w1) {
        const __m128d side = _mm_set_pd(side1, side0);
        const __m128d half_side = _mm_set_pd(0.5 * side1, 0.5 * side0);
        const __m128d f = _mm_add_pd(_mm_set_pd(c1, c0), half_side);
        const __m128d q = _mm_div_pd(f, side);
        if (_mm_movemask_pd(_mm_cmpnlt_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), q),
                                          _mm_set1_pd(2147483648.0))) != 0)
            return false;
        const __m128d zero = _mm_setzero_pd();
        const __m128d n = _mm_set_pd(static_cast<double>(n1), static_cast<double>(n0));
        const __m128d tq = _mm_cvtepi32_pd(_mm_cvttpd_epi32(q));
        const __m128d inside = _mm_and_pd(_mm_cmpge_pd(q, zero), _mm_cmplt_pd(q, _mm_set1_pd(1.0)));
        const __m128d m_inside = _mm_mul_pd(side, q);
        const __m128d m_ahead = _mm_mul_pd(side, _mm_sub_pd(q, tq));
        const __m128d m_behind = _mm_sub_pd(side, _mm_mul_pd(side, _mm_sub_pd(tq, q)));
        const __m128d ahead = _mm_cmpge_pd(f, zero);
        const __m128d m_outside = _mm_or_pd(_mm_and_pd(ahead, m_ahead), _mm_andnot_pd(ahead, m_behind));
        const __m128d m = _mm_or_pd(_mm_and_pd(inside, m_inside), _mm_andnot_pd(inside, m_outside));
        const __m128d d = _mm_div_pd(_mm_mul_pd(_mm_sub_pd(m, half_side), n), side);
        // d + n/2 (integer half), at least 0 (NaN gives 0) and at most n.
        __m128d u = _mm_add_pd(d, _mm_set_pd(static_cast<double>(n1 / 2), static_cast<double>(n0 / 2)));
        u = _mm_and_pd(u, _mm_cmpge_pd(u, zero));
        const __m128d below = _mm_cmplt_pd(u, n);
        u = _mm_or_pd(_mm_and_pd(below, u), _mm_andnot_pd(below, n));
        const __m128i g = _mm_cvttpd_epi32(u);
        int cell0 = _mm_cvtsi128_si32(g);
        int cell1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(g, 1));
        cell0 = cell0 < n0 - 2 ? cell0 : n0 - 2;
        cell1 = cell1 < n1 - 2 ? cell1 : n1 - 2;
        const __m128d w = _mm_sub_pd(_mm_add_pd(d, _mm_set_pd(0.5 * n1, 0.5 * n0)),
                                     _mm_set_pd(static_cast<double>(cell1), static_cast<double>(cell0)));
        g0 = cell0;
        g1 = cell1;
        w0 = _mm_cvtsd_f64(w);
        w1 = _mm_cvtsd_f64(_mm_unpackhi_pd(w, w));
        return true;
    }

    /// std::trunc without the library call the baseline instruction set
    /// needs: exact, since every double of magnitude 2^52 or more is an
    /// integer already (NaN passes through).
    static double Trunc(double value) {
        return std::fabs(value) < 4503599627370496.0
                   ? static_cast<double>(static_cast<std::int64_t>(value))
                   : value;
    }

    /// `Density` with the three axes folded in one 256-bit register and the
    /// interpolation done on four corners at a time (AVX2); same bits.
    double DensityWide(double x, double y, double z) const;
    /// `LocateSamples` and `InterpolateSamples` with 256-bit arithmetic.
    void LocateSamplesWide(const Vector3* points, int count, Cell* cells) const;
    void InterpolateSamplesWide(const Cell* cells, int count, double* rho) const;
    /// The cell of (x, y, z) as `Locate` finds it, and the interpolation in
    /// it as `Interpolate` does, with 256-bit arithmetic: the parts of both,
    /// inlined into each.
    Cell LocateWide(double x, double y, double z) const;
    double InterpolateWide(const Cell& cell) const;

    /// The potential energy (eV) of ion `Z1` at `N` points in the screened
    /// Coulomb field of the `nearby` atoms, each taken as of atomic number
    /// `z2` (universal screening length, Ziegler, Biersack and Littmark
    /// 1985), added to `potential` (zero on entry).  Atom by atom, every
    /// point at once: each point still sums the atoms in list order, and the
    /// square roots and divisions of the points are independent of each other.
    template <int N>
    static void AddPotential(const Vector3* at, const List<Vector3>& nearby, double Z1, int z2,
                             double* potential) {
        const double screening_length = ScreeningLength(static_cast<int>(Z1), z2);
        const double coupling = Z1 * z2 * 1.60217733e-19 * 9e19;  // Z1·Z2·e²/(4πε0), eV·Å
        const double* phi = PathScreeningTable().data();
        double ax[N], ay[N], az[N];
        for (int n = 0; n < N; ++n) {
            ax[n] = at[n].x;
            ay[n] = at[n].y;
            az[n] = at[n].z;
        }
        // The table ends at 4.99 screening lengths (q < 998): an atom farther
        // than 5 of them from the segment through the points adds exactly
        // nothing at any point, and is passed over before the square roots
        // and divisions.  The margin covers the rounding of the points; a
        // distance that is not a number passes nothing over.
        const double far2 = 25.0 * screening_length * screening_length;
        // The segment (unused for a single point).
        const Vector3 first = at[0];
        Vector3 along;
        double inverse_along2 = 0.0;
        if constexpr (N > 1) {
            along = at[N - 1] - first;
            const double along2 = Dot(along, along);
            if (along2 > 0.0) inverse_along2 = 1.0 / along2;
        }
        for (const Vector3& atom : nearby) {
            if constexpr (N == 1) {
                // One point: its own distance, as the sum below forms it.
                const double dx = atom.x - ax[0];
                const double dy = atom.y - ay[0];
                const double dz = atom.z - az[0];
                if (dx * dx + dy * dy + dz * dz > far2) continue;
            } else {
                const Vector3 from_first = atom - first;
                const double t = std::clamp(Dot(from_first, along) * inverse_along2, 0.0, 1.0);
                const Vector3 off = from_first - along * t;
                if (Dot(off, off) > far2) continue;
            }
            double r_at[N];
            double q_at[N];
            for (int n = 0; n < N; ++n) {
                const double dx = atom.x - ax[n];
                const double dy = atom.y - ay[n];
                const double dz = atom.z - az[n];
                r_at[n] = std::sqrt(dx * dx + dy * dy + dz * dz);
                q_at[n] = 200.0 * r_at[n] / screening_length;
            }
            double screening_at[N];
            for (int n = 0; n < N; ++n) {
                const double q = q_at[n];
                double screening = 0.0;
                if (q < 998.0) {
                    const int k = static_cast<int>(q);
                    screening = phi[k] + (q - k) * (phi[k + 1] - phi[k]);
                }
                screening_at[n] = screening;
            }
            for (int n = 0; n < N; ++n) potential[n] += screening_at[n] / r_at[n];
        }
        for (int n = 0; n < N; ++n) potential[n] = coupling * potential[n];
    }

    /// The sample points of the fast engine's path loss chosen by `bits`:
    /// the index of each among the 30 of the path, and where it lies.
    static void SampledPoints(std::uint64_t bits, const Vector3& start, const Vector3& direction,
                              double length, int* index, Vector3* at);

    /// Reads the binary cache; false (with a warning) when it is unusable.
    bool ReadBinary(std::istream& file, const std::string& binary_path, std::ostream& log);

    std::array<double, 3> sides_{};          ///< Lx, Ly, Lz, Å
    std::array<std::int32_t, 3> counts_{};   ///< nx, ny, nz
    /// Offset of value (i, j, k) in the storage.
    std::size_t Offset(int i, int j, int k) const {
        return offsetX_[static_cast<std::size_t>(i)] + offsetY_[static_cast<std::size_t>(j)] +
               offsetZ_[static_cast<std::size_t>(k)];
    }

    // The values are stored in bricks of 4 x 4 x 4 points (512 bytes, k
    // fastest inside a brick and bricks in i, j, k order), so the eight
    // corners of a cell and those of the next few cells along a path share a
    // handful of cache lines; a table in plain i, j, k order puts the two
    // x-planes of a cell 100 KB apart.  The offset of (i, j, k) is the sum of
    // three per-axis offsets.  Files keep the plain order.
    static constexpr int kBrick = 4;
    LargeTable values_;                      ///< densities, electrons/Å³, in bricks
    std::vector<std::size_t> offsetX_;       ///< storage offset of plane i
    std::vector<std::size_t> offsetY_;       ///< storage offset of row j within a plane
    std::vector<std::size_t> offsetZ_;       ///< storage offset of point k within a row
    std::int32_t size_ = 0;                  ///< 8·nx·ny·nz

    // Per-axis constants of the 256-bit path, one lane per axis (x, y, z, z).
    std::array<double, 4> laneSide_{};       ///< L
    std::array<double, 4> laneHalfSide_{};   ///< 0.5·L
    std::array<double, 4> laneCount_{};      ///< n
    std::array<double, 4> laneHalfIndex_{};  ///< n/2 (integer division)
    std::array<double, 4> laneHalfCount_{};  ///< 0.5·n
    std::array<std::int32_t, 4> laneLastCell_{};  ///< n - 2
    bool wide_ = false;                      ///< queries take the 256-bit path
};

template <class StoppingFunction>
double EDT::PathElectronicLossWith(StoppingFunction&& stopping, double Z1, double M1,
                                   const Vector3& start, const Vector3& direction, double e0,
                                   double e1, double length, int z2,
                                   const List<Vector3>& nearby) const {
    if (!(length > 0.0)) return 0.0;
    // The ion moves in the screened Coulomb field of the nearby displaced
    // atoms (universal screening length, Ziegler, Biersack and Littmark
    // 1985); its kinetic energy at sample n is the energy interpolated from
    // e0 towards e1 (n/30 of the way), less the electronic loss already
    // taken on the path (each stopping value, eV/Å, times the sub-step
    // length) and that potential energy.
    const double h = length / 30.0;
    const Vector3 step = direction * h;
    const double vf = std::sqrt(4.0028650643040303e-05 / M1);  // √E (eV) -> v (a.u.)
    const double energy_change = e1 - e0;  // eV over the whole path

    // The densities and the potential along the path do not depend on the
    // losses: work them out first (independent samples the processor can
    // overlap), then run the chain of kinetic energies.
    Vector3 at[30];           // the samples
    double rho_at[30];         // electron density at each sample, electrons/Å³
    double potential_at[30];  // potential energy in the partner's field, eV
    Vector3 x = start;
    for (int n = 0; n < 30; ++n) {
        at[n] = x;
        x += step;
        potential_at[n] = 0.0;
    }
    // The cells first: their corners are on their way from memory while the
    // potential is worked out.
    Cell cells[30];
    if (values_) LocateSamples(at, 30, cells);
    if (z2 != 0) AddPotential<30>(at, nearby, Z1, z2, potential_at);
    // Short loops of independent samples, so that the processor overlaps
    // the long dependency chains of one sample with the next ones.
    if (values_) {
        InterpolateSamples(cells, 30, rho_at);
    } else {
        for (double& rho : rho_at) rho = 1e-10;
    }
    // The chain of kinetic energies.  The Wigner-Seitz radius of each sample,
    // (3/(4πρ))^(1/3) converted from Å to bohr, is worked out inside it: it
    // does not depend on the chain, so the processor computes it while the
    // previous sample's stopping is still on its way.
    double loss = 0.0;  // sum of the stopping values taken so far, eV/Å
    for (int n = 0; n < 30; ++n) {
        const double rs = OneElectronRadius(rho_at[n]);
        const double interpolated = e0 + (n / 30.0) * energy_change;
        const double kinetic = interpolated - h * loss - potential_at[n];
        double s = 0.0;
        if (kinetic >= 0.0) s = stopping(std::sqrt(kinetic) * vf, Z1, rs);
        loss = loss + s;
    }
    return h * loss;
}

template <class StoppingFunction>
double EDT::SampledPathElectronicLossWith(StoppingFunction&& stopping, double Z1, double M1,
                                          const Vector3& start, const Vector3& direction,
                                          double e0, double e1, double length, int z2,
                                          const List<Vector3>& nearby, FastRandom& rng,
                                          const SampledPath* prepared) const {
    if (!(length > 0.0)) return 0.0;
    constexpr int kRun = kPathSamples / kSampledPoints;
    const double h = length / kPathSamples;
    const double vf = std::sqrt(4.0028650643040303e-05 / M1);
    const double energy_change = e1 - e0;

    const std::uint64_t bits = rng.Next();
    if (!PathKept(bits)) return 0.0;
    SampledPath drawn;
    if (prepared == nullptr || !prepared->Of(bits, start, direction, length)) {
        PrepareSampledPath(start, direction, length, bits, drawn);
        prepared = &drawn;
    }
    const int* index = prepared->index;
    double potential_at[kSampledPoints] = {};
    if (z2 != 0) AddPotential<kSampledPoints>(prepared->at, nearby, Z1, z2, potential_at);
    double rho_at[kSampledPoints];
    if (values_) {
        InterpolateSamples(prepared->cells, kSampledPoints, rho_at);
    } else {
        for (double& rho : rho_at) rho = 1e-10;
    }
    double sum = 0.0;
    for (int k = 0; k < kSampledPoints; ++k) {
        const double rs = OneElectronRadius(rho_at[k]);
        const double kinetic = e0 + (index[k] / 30.0) * energy_change - potential_at[k];
        if (kinetic >= 0.0) sum += stopping(std::sqrt(kinetic) * vf, Z1, rs);
    }
    return h * (kRun * kPathKeptOneIn) * sum;
}

}  // namespace quarnix
