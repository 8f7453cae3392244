#pragma once
// Nuclear scattering tables: the outcome of a binary collision for every
// ordered pair of elements of the run, interpolated for the collision engine.

#include <array>
#include <cassert>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>

#include "cascade/AtomRecord.h"
#include "input/Input.h"
#include "tables/TC.h"
#include "util/List.h"

namespace quarnix {

/// Elements that take part in nuclear tables (the atom list holds at most 10).
inline constexpr int kTableElements = 10;
/// Doubles of one pair's table: 72 energies × 30 impact parameters × 7 values.
inline constexpr std::size_t kPairTableValues =
    static_cast<std::size_t>(kEnergyCount) * kImpactCount * kValueCount;
/// Bytes of one pair's table (120960).
inline constexpr std::size_t kPairTableBytes = kPairTableValues * sizeof(double);
/// Bytes of the header block that starts both table files.
inline constexpr std::size_t kTableHeaderBytes = 200;

/// The nuclear table set of a run.
///
/// Holds one table per ordered pair (projectile element i, target element j)
/// of the atom list: the seven collision values of `TC` on the 72 × 30 grid of
/// `EnergyGrid` × `ImpactGrid`, as doubles, energy-major.  Each pair lives in
/// two files in the table directory: the text table written by the
/// calculation ("Zel1414.dat"; the letter names the potential type) and a
/// binary copy for fast loading ("Zel1414.lit").  `LoadAll` reads whatever
/// exists at start-up; a pair without a file is computed on its first
/// `Lookup` and its text file written, and the binary copy is made at the
/// next start-up.
///
/// A damaged table file (shorter than its table, or holding items that are
/// not numbers) is never used: it is reported with a one-line warning and
/// the pair is read from its other file or computed again.
///
/// The atom list and the specific-potential table are bound by reference and
/// must outlive the object.
class TBL {
public:
    TBL();
    ~TBL();
    TBL(const TBL&) = delete;
    TBL& operator=(const TBL&) = delete;

    /// A hundred empty table slots and a header of 200 '%' characters.
    void Reset();

    /// Binds what the tables are computed from: the atom list (1-based,
    /// index 1 the ion), the specific-potential table, the table directory
    /// (a plain prefix ending with "/", see TablesDirectory()) and the stream
    /// for progress and warnings (standard error in a run).
    void Bind(const List<AtomRecord>& atoms, const SpecificPotentialTable& potentials, std::string table_dir,
              std::ostream& log);

    /// For every ordered pair of elements of the bound atom list, in list
    /// order: loads the binary file, else the text file followed by
    /// `SaveBinary`.  Pairs with neither file stay empty.
    void LoadAll();
    /// `Bind`, then `LoadAll`.
    void LoadAll(const List<AtomRecord>& atoms, const SpecificPotentialTable& potentials, std::string table_dir,
                 std::ostream& log);

    /// Reads the text file of `name` (extension set to "dat") into slot
    /// [i][j] (0-based positions); false, with the slot empty, when the file
    /// cannot be opened or is damaged (with a warning).
    bool LoadASCII(int i, int j, const std::string& name);
    /// Reads the binary file of `name` (extension set to "lit") into slot
    /// [i][j]; false when it cannot be opened or is damaged (with a warning).
    bool LoadBinary(int i, int j, const std::string& name);
    /// Writes the table of slot [i][j] as the binary file of `name`
    /// (extension set to "lit").  Ends the run with status 301 on failure.
    void SaveBinary(int i, int j, const std::string& name);

    /// Computes the table of elements i and j (1-based atom indices), writes
    /// its text file and loads it.
    void Generate(int i, int j);

    /// The collision of a projectile of element i with energy E (eV) passing
    /// an atom of element j at impact parameter p (Å); i and j are 1-based
    /// atom indices.  Bilinear interpolation in E and p (extrapolated below
    /// the grids); value 0 is limited to <= 0, value 3 to 0..E, value 4 to
    /// >= 0, values 5 and 6 are 0.  Computes a missing pair first.  E at or
    /// beyond the last tabulated energy, or p >= 5 Å, ends the run with
    /// status 407.
    CollisionValues Lookup(int i, int j, double E, double p) {
        assert(i >= 1 && i <= kTableElements && j >= 1 && j <= kTableElements);
        const double* table = tables_[SlotIndex(i - 1, j - 1)].get();
        if (table == nullptr) [[unlikely]] table = GenerateMissing(i, j);
        return Interpolate(table, E, p);
    }

    /// Interpolation in one pair's table (the arithmetic of `Lookup`).
    static CollisionValues Interpolate(const double* table, double E, double p);

    /// Index of the grid interval that holds x, by bisection: lo = 0,
    /// hi = N; repeat mid = (lo + hi)/2, an exact grid value selects mid,
    /// grid[mid] > x sets hi = mid, else lo = mid; until hi - lo = 1, giving
    /// lo.  That is the largest index whose value is <= x: 0 below the grid,
    /// N - 1 at or beyond the last value and for NaN.  The search here finds
    /// the same index with a fixed number of halvings and no data-dependent
    /// branch (a mispredicted branch per halving would cost more than the
    /// whole interpolation).
    template <std::size_t N>
    static int Bracket(const std::array<double, N>& grid, double x) {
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

    /// File name (".dat") of the pair at 0-based positions i, j of the bound atom list.
    std::string FileName(int i, int j) const;
    /// File name of the pair (Zi, Zj): "%cel%02d%02d.dat" with the letter of
    /// the pair's potential type, e.g. "Zel1414.dat".
    static std::string FileName(int Zi, int Zj, const SpecificPotentialTable& potentials);

    /// The table of slot [i][j] (0-based), null while not loaded.
    const double* Table(int i, int j) const { return tables_[SlotIndex(i, j)].get(); }
    /// The header block of the last file read, or of the last binary file written.
    const std::array<char, kTableHeaderBytes>& Header() const { return header_; }
    const std::string& TableDirectory() const { return tableDirectory_; }

private:
    enum class ReadResult { Missing, Damaged, Loaded };

    static std::size_t SlotIndex(int i, int j) {
        return static_cast<std::size_t>(i) * kTableElements + static_cast<std::size_t>(j);
    }
    [[gnu::noinline, gnu::cold]] const double* GenerateMissing(int i, int j);
    [[noreturn, gnu::noinline, gnu::cold]] static void BeyondTables(double E, double p, int iE, int ip);
    ReadResult ReadASCII(int i, int j, const std::string& path, std::string& problem);
    const AtomRecord& Atom(int index) const;

    std::array<std::unique_ptr<double[]>, kTableElements * kTableElements> tables_;  ///< [i][j], i projectile
    std::string tableDirectory_;                                                  ///< prefix of every file
    std::array<char, kTableHeaderBytes> header_{};
    const List<AtomRecord>* atoms_ = nullptr;
    const SpecificPotentialTable* potentials_ = nullptr;
    std::ostream* log_ = nullptr;
};

inline CollisionValues TBL::Interpolate(const double* table, double E, double p) {
    const int iE = Bracket(EnergyGrid, E);
    const int ip = Bracket(ImpactGrid, p);
    if (iE > kEnergyCount - 2 || ip > kImpactCount - 2) [[unlikely]] BeyondTables(E, p, iE, ip);

    const auto e = static_cast<std::size_t>(iE);
    const auto b = static_cast<std::size_t>(ip);
    // Linear weights in E and p (no logarithms); negative below the grids.
    const double wE = (E - EnergyGrid[e]) / (EnergyGrid[e + 1] - EnergyGrid[e]);
    const double wp = (p - ImpactGrid[b]) / (ImpactGrid[b + 1] - ImpactGrid[b]);

    constexpr std::size_t kNextImpact = kValueCount;
    constexpr std::size_t kNextEnergy = static_cast<std::size_t>(kImpactCount) * kValueCount;
    const double* t00 = table + (e * kImpactCount + b) * kValueCount;  // [iE][ip]
    const double* t01 = t00 + kNextImpact;                             // [iE][ip+1]
    const double* t10 = t00 + kNextEnergy;                             // [iE+1][ip]
    const double* t11 = t10 + kNextImpact;                             // [iE+1][ip+1]
    double v[5];
    for (std::size_t k = 0; k < 5; ++k) {
        const double low = t00[k] + wE * (t10[k] - t00[k]);
        const double high = t01[k] + wE * (t11[k] - t01[k]);
        v[k] = low + wp * (high - low);
    }

    CollisionValues out{};
    out[0] = v[0] > 0.0 ? 0.0 : v[0];  // the asymptote never lies beyond the atom
    out[1] = v[1];
    out[2] = v[2];
    out[3] = v[3] > 0.0 ? v[3] : 0.0;  // 0 <= final energy <= E
    if (out[3] > E) out[3] = E;
    out[4] = v[4] > 0.0 ? v[4] : 0.0;
    return out;
}

}  // namespace quarnix
