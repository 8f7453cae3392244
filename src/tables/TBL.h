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
#include "tables/PairTable.h"
#include "tables/TableKey.h"
#include "tables/TC.h"
#include "util/List.h"

namespace quarnix {

/// Elements that take part in nuclear tables (the atom list holds at most 10).
inline constexpr int kTableElements = 10;
/// Bytes of the header block that starts both table files.
inline constexpr std::size_t kTableHeaderBytes = 200;
/// Version of the nuclear tables' content, part of their file names: a table
/// computed on another grid, or another way, is never read in place of this
/// one.  Version 1, the 30-point impact-parameter grid, had no tag in its
/// file names; version 2 took the energies and the recoil cosine from the
/// trajectory integration; version 3 takes them from the scattering integral.
inline constexpr int kNuclearTableVersion = 3;

/// The nuclear table set of a run.
///
/// Holds one table per ordered pair (projectile element i, target element j)
/// of the atom list: the seven collision values of `TC` on the 72 × 51 grid of
/// `EnergyGrid` × `ImpactGrid`, as doubles, energy-major (`PairTable`).  Each
/// pair lives in two files in the table directory: the text table written by
/// the calculation ("Zel1414.v3.dat"; the letter names the potential type,
/// "v3" the table version) and a binary copy for fast loading
/// ("Zel1414.v3.lit").  `LoadAll` reads whatever exists at start-up; a pair
/// without a file is computed on its first `Lookup` and its text file
/// written, and the binary copy is made at the next start-up.
///
/// Each file has a key file beside it ("Zel1414.v3.dat.key"): the name
/// leaves out the masses and tells the specific potentials (codes 1 and 6)
/// apart only by their letter, so a file is read only when its key records
/// this pair's inputs and its content gives the recorded checksum.  A file
/// that may not be used, or a damaged one (shorter than its table, holding
/// items that are not numbers), is reported in one line and the pair is
/// read from its other file or computed again.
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
    /// atom indices.  The interpolation of `PairTable::Interpolate`: T and the
    /// recoil cosine in their logarithms, linear in ln E and p (extrapolated
    /// below the grids); value 0 is limited to <= 0, value 4 to 0..E, value 3
    /// is E - T, values 5 and 6 are 0.  Computes a missing pair first.  E at
    /// or beyond the last tabulated energy, or p >= 5 Å, ends the run with
    /// status 407.
    CollisionValues Lookup(int i, int j, double E, double p) {
        assert(i >= 1 && i <= kTableElements && j >= 1 && j <= kTableElements);
        const PairTable* table = tables_[SlotIndex(i - 1, j - 1)].get();
        if (table == nullptr) [[unlikely]] table = GenerateMissing(i, j);
        return table->Interpolate(E, p);
    }

    /// Index of the grid interval that holds x (`GridInterval`).
    template <std::size_t N>
    static int Bracket(const std::array<double, N>& grid, double x) {
        return GridInterval(grid, x);
    }

    /// What the table of the pair at 0-based positions i, j of the bound
    /// atom list is computed from, as its key files record it: the table
    /// version, both atomic numbers and masses, the potential type code and,
    /// for the specific potentials, the checksum of their screening file.
    TableKey TableKeyOf(int i, int j) const;
    /// The same for a projectile and target atom, the specific-potential
    /// table and the table directory.
    static TableKey TableKeyOf(const AtomRecord& projectile, const AtomRecord& target,
                               const SpecificPotentialTable& potentials, const std::string& table_dir);

    /// File name (".dat") of the pair at 0-based positions i, j of the bound atom list.
    std::string FileName(int i, int j) const;
    /// File name of the pair (Zi, Zj): "%cel%02d%02d.v%d.dat" with the letter
    /// of the pair's potential type and the table version, e.g.
    /// "Zel1414.v3.dat".
    static std::string FileName(int Zi, int Zj, const SpecificPotentialTable& potentials);

    /// The stored values of slot [i][j] (0-based), null while not loaded.
    const double* Table(int i, int j) const {
        const PairTable* table = tables_[SlotIndex(i, j)].get();
        return table != nullptr ? table->Values() : nullptr;
    }
    /// The header block of the last file read, or of the last binary file written.
    const std::array<char, kTableHeaderBytes>& Header() const { return header_; }
    const std::string& TableDirectory() const { return tableDirectory_; }

private:
    enum class ReadResult { Damaged, Loaded };

    static std::size_t SlotIndex(int i, int j) {
        return static_cast<std::size_t>(i) * kTableElements + static_cast<std::size_t>(j);
    }
    [[gnu::noinline, gnu::cold]] const PairTable* GenerateMissing(int i, int j);
    ReadResult ParseASCII(int i, int j, const std::string& text, std::string& problem);
    const AtomRecord& Atom(int index) const;

    std::array<std::unique_ptr<PairTable>, kTableElements * kTableElements> tables_;  ///< [i][j], i projectile
    std::string tableDirectory_;                                                  ///< prefix of every file
    std::array<char, kTableHeaderBytes> header_{};
    const List<AtomRecord>* atoms_ = nullptr;
    const SpecificPotentialTable* potentials_ = nullptr;
    std::ostream* log_ = nullptr;
};

}  // namespace quarnix
