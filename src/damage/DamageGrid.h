#pragma once
// The three-dimensional damage accumulator: defect density over depth and the
// two lateral directions of the target, and its damage files.
//
// Defect production follows the Kinchin-Pease estimate N = E/(2 Ed) (G. H.
// Kinchin and R. S. Pease, Rep. Prog. Phys. 18 (1955) 1-51) with the
// displacement efficiency κ of M. J. Norgett, M. T. Robinson and I. M.
// Torrens, Nucl. Eng. Des. 33 (1975) 50-54 (κ = 0.8), scaled by a
// recombination factor for the defects that annihilate in the cascade.  A
// saturation factor 1 - ρ/ρam, this simulator's accumulation model, lowers
// production linearly to zero as a cell approaches the amorphization density
// ρam, so a cell's density approaches ρam without passing it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quarnix {

/// One cell of the damage grid: depth bin 0..99, lateral bins 0..20.
struct CellIndex {
    int ix = 0;  ///< depth bin
    int iy = 0;  ///< lateral bin along y
    int iz = 0;  ///< lateral bin along z
    friend bool operator==(const CellIndex&, const CellIndex&) = default;
};

/// Defect-density field of 100 depth bins by 21 x 21 lateral bins, kept for
/// the whole run so that later ions see the damage left by earlier ones.
///
/// The collision step deposits defects with `Deposit`; the cascade asks
/// `AmorphousFraction` whether a point is treated as amorphous.  The depth
/// axis starts at 0 and only grows: a position beyond its end re-bins the
/// field onto a longer axis (`Grow`), preserving the number of defects.
/// Lateral positions beyond the grid fall into the outermost lateral bins.
/// `WriteFile` writes the field as percent amorphization (the binary layout is
/// documented beside the writer in DamageGrid.cpp); `LoadPrevious` reads the
/// damage of an earlier run.
///
/// Deposits and queries are a few arithmetic operations on one cell and never
/// allocate; growth, the files and the set-up are out of line.  The object
/// holds 44,100 floats: keep it inside a heap-allocated owner.
class DamageGrid {
public:
    static constexpr int kDepthBins = 100;
    static constexpr int kLateralBins = 21;
    /// Lateral bin of coordinate 0: the grid is centred on the implant axis.
    static constexpr int kLateralCentre = kLateralBins / 2;
    static constexpr std::size_t kCellsPerDepth =
        static_cast<std::size_t>(kLateralBins) * kLateralBins;
    static constexpr std::size_t kCells = static_cast<std::size_t>(kDepthBins) * kCellsPerDepth;
    /// The damage file is written at every this many deposits, the first included.
    static constexpr int kWriteInterval = 10000;
    /// Damage file: three int32 counts and six doubles, then one double per cell.
    static constexpr std::size_t kFileHeaderBytes = 3 * 4 + 6 * 8;
    static constexpr std::size_t kFileBytes = kFileHeaderBytes + kCells * 8;

    /// Index into `density` of cell [ix][iy][iz] (depth-major, then iy, then iz).
    static constexpr std::size_t Index(int ix, int iy, int iz) {
        return (static_cast<std::size_t>(ix) * kLateralBins + static_cast<std::size_t>(iy)) *
                   kLateralBins +
               static_cast<std::size_t>(iz);
    }
    static constexpr std::size_t Index(const CellIndex& cell) {
        return Index(cell.ix, cell.iy, cell.iz);
    }

    /// Defect density of cell [ix][iy][iz] in Å⁻³, depth-major, then iy, then iz.
    std::array<float, kCells> density{};
    float depthMin = 0.0f;              ///< start of the depth axis, Å (always 0)
    float depthMax = 1000.0f;           ///< end of the depth axis, Å
    float depthBin = 10.0f;             ///< (depthMax - depthMin)·0.01, Å
    float lateralBinY = 20.0f / 21.0f;  ///< Å
    float lateralBinZ = 20.0f / 21.0f;  ///< Å
    double implantationArea = 100.0;    ///< Å²
    double cutOffEnergy = 0.15;         ///< eV/Å³
    double displacementEnergy = 15.0;   ///< eV
    double recombinationFactor = 0.06;
    double kinchinPease = 0.8;
    double amorphizationDensity = 0.0049968;  ///< Å⁻³
    int level = 0;                      ///< LevelOfSimulation
    int depositCount = 0;               ///< deposits since start-up
    double totalDefects = 0.0;          ///< defects deposited since the last ResetTotal

    /// Prepares the grid for a dose step: stores the model parameters, sets
    /// both lateral widths to sqrt(area) and, when `previous_damage_file` is
    /// not empty, loads it (LoadPrevious), which also sets the depth range and
    /// lateral widths from the file.  Otherwise the densities are kept.
    ///
    /// `previous_damage_file` is the text as the keyword reader stores it,
    /// ending in one blank: that blank is removed the first time a name is
    /// used, and every later step loads the same shortened name.  The dose,
    /// the window and the step index do not influence the model.
    void Setup(double dose_per_cm2, double implantation_area_A2, int level_of_simulation,
               double recombination_factor, double kinchin_pease,
               double amorphization_density_per_A3, double cut_off_energy_eV_per_A3,
               double displacement_energy_eV, double win_a_A, double win_b_A, int step_index,
               const std::string& previous_damage_file);

    /// The cell holding (x, y, z) (Å, x the depth), or none before the surface
    /// (x < 0; also for a depth that is not a finite number).  A depth beyond
    /// the end of the axis grows the grid to just past it and lands in the
    /// last depth bin.
    std::optional<CellIndex> CellOf(double x, double y, double z) {
        if (!(x >= 0.0 && x <= std::numeric_limits<double>::max())) return std::nullopt;
        const double bins = x / static_cast<double>(depthBin);
        int ix = 0;
        if (bins >= kDepthBins) {
            // trunc(bins) + 1 bins of the present width reach just past x.
            GrowToHold(bins);
            ix = kDepthBins - 1;
        } else {
            ix = static_cast<int>(bins);
        }
        return CellIndex{ix, LateralBin(y, lateralBinY), LateralBin(z, lateralBinZ)};
    }

    /// Adds the defects of one deposit event at (x, y, z) (Å) of energy
    /// `energy_eV` with statistical weight `weight` (the temperature, K, is
    /// not used).  A deposit before the surface adds nothing but is counted.
    /// Writes the damage file at the first deposit and every kWriteInterval
    /// deposits after it.
    ///
    /// Modified Kinchin-Pease rule (see the top of this file):
    ///   N = E'·κ/(2·Ed)·f_rec·(1 - ρ/ρam),  with V = A·depthBin and
    ///   E' = min(E, cutOffEnergy·V) at level 1, Ed·w for code 'B', E otherwise;
    /// ρ is the cell's density before the deposit, which then grows by N/V.
    void Deposit(double x, double y, double z, double E, char code, double w,
                 [[maybe_unused]] double temperature_K) {
        if (const auto cell = CellOf(x, y, z)) {
            const std::size_t index = Index(*cell);
            float& rho = density[index];
            const double V = implantationArea * static_cast<double>(depthBin);
            double E_eff = E;
            if (level == 1)
                E_eff = std::min(E, cutOffEnergy * V);
            else if (code == 'B')
                E_eff = displacementEnergy * w;
            const double N = E_eff * kinchinPease / (2.0 * displacementEnergy) *
                             recombinationFactor *
                             (1.0 - static_cast<double>(rho) / amorphizationDensity);
            totalDefects += N;
            rho = static_cast<float>(static_cast<double>(rho) + N / V);
            NoteChanged(index);
        }
        if (depositCount % kWriteInterval == 0) WriteFile();
        // Two's-complement wrap instead of signed overflow in an endless run.
        depositCount = static_cast<int>(static_cast<unsigned>(depositCount) + 1u);
    }

    /// Density of the cell holding (x, y, z) divided by ρam, or none before
    /// the surface.  Grows the grid like CellOf.
    std::optional<double> AmorphousFraction(double x, double y, double z) {
        const auto cell = CellOf(x, y, z);
        if (!cell) return std::nullopt;
        return static_cast<double>(density[Index(*cell)]) / amorphizationDensity;
    }

    /// Re-bins the depth axis onto [0, new_max_A] with 100 bins, each new bin
    /// the length-weighted average of the old bins it covers; the number of
    /// defects is preserved.  Nothing changes when the new bins would be
    /// narrower than the present ones.  Works in place, without allocating.
    void Grow(double new_max_A);

    double TotalDefects() const { return totalDefects; }
    /// The largest cell density; cells that are not a number are passed
    /// over, and a grid of nothing but them gives -infinity.
    float MaxDensity() const;
    /// MaxDensity over the cells that deposits changed since the previous
    /// call, -infinity when none did; over every cell at the first call and
    /// whenever the grid changed otherwise (growth, a load,
    /// `MarkAllChanged`) or more cells changed than the record holds.
    ///
    /// A cell left alone still holds what it held at the previous call, no
    /// more than that call's answer or an earlier one.  So a running maximum
    /// taken over the answers, from the first call on, is the running
    /// maximum of MaxDensity after every call, for the cost of the changed
    /// cells instead of all 44,100.  One such running maximum per grid.
    float MaxDensityOfChanged();
    /// Makes the next MaxDensityOfChanged look at every cell: for code that
    /// writes `density` directly.
    void MarkAllChanged() { changedAll_ = true; }
    void ResetTotal() { totalDefects = 0.0; }

    /// Writes (replaces) OutputDirectory()/Target.damage3D.bin.  Ends the run
    /// with status 301 when the file cannot be created or written.
    void WriteFile() const;

    /// Loads the damage of an earlier run from the file named exactly `name`:
    /// the text form (five numbers per cell) or a Target.damage3D.bin written
    /// by this simulator, recognised by its size and header.  Writes
    /// "# Reading (name)" to the output stream.  Ends the run with status 300
    /// when the file cannot be opened, and when it is not a whole damage grid:
    /// empty (or a directory), a binary damage file cut short, a text with
    /// fewer cells than the grid, no positive lateral widths, or densities that
    /// are not finite numbers of 0 or more.
    void LoadPrevious(const std::string& name);

    /// Directory of the damage file (the run's output directory; "." until set).
    void SetOutputDirectory(std::string directory) { outputDirectory_ = std::move(directory); }
    const std::string& OutputDirectory() const { return outputDirectory_; }
    /// Full path of the damage file.
    std::string FilePath() const { return outputDirectory_ + "/Target.damage3D.bin"; }

    /// Where the "# Reading (" line goes (standard output unless redirected).
    void SetOutputStream(std::ostream& out) { out_ = &out; }

private:
    /// Lateral bin of a coordinate: trunc(coordinate/width + 10) limited to
    /// 0..20, with the limits applied before the conversion to an integer so
    /// that any coordinate (even 1e300 or NaN) is safe.
    static int LateralBin(double coordinate, float width) {
        const double t = coordinate / static_cast<double>(width) + kLateralCentre;
        if (!(t >= 1.0)) return 0;
        if (t >= kLateralBins - 1) return kLateralBins - 1;
        return static_cast<int>(t);
    }

    /// Grows the axis to (trunc(bins) + 1) present bins; out of line.
    void GrowToHold(double bins);

    /// Records that cell `index` changed, for MaxDensityOfChanged.
    void NoteChanged(std::size_t index) {
        if (changedAll_) return;
        if (changedCount_ < changed_.size()) {
            changed_[changedCount_++] = static_cast<std::uint32_t>(index);
        } else {
            changedAll_ = true;
        }
    }

    /// Reads the text form; returns the number of whole cells read.
    std::size_t LoadText(const std::string& content, const std::string& name);
    void LoadDamageFile(const std::string& content, const std::string& name);
    /// Sets the depth range from its end; ends the run if that gives no usable axis.
    void SetDepthRange(double end_A, double bin_A, const std::string& name);

    std::string outputDirectory_ = ".";
    mutable std::vector<unsigned char> image_;  ///< the damage file as `WriteFile` forms it
    std::ostream* out_ = &std::cout;
    std::string previousDamageName_;        ///< the shortened name, once used
    bool previousDamageNameShortened_ = false;
    /// The cells changed since the last MaxDensityOfChanged (repeats
    /// included), unless `changedAll_`.
    std::array<std::uint32_t, 4096> changed_{};
    std::size_t changedCount_ = 0;
    bool changedAll_ = true;
};

}  // namespace quarnix
