#pragma once
// Depth histogram of one tracked species, with the rare-event split depths.

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "util/List.h"

namespace quarnix {

/// How an ion ended: only implanted ions enter the profiles; the others are
/// counted apart.
enum class IonFate : std::uint8_t {
    Implanted = 0,
    Backscattered = 1,  ///< left through the front surface
    Transmitted = 2,    ///< left through the back of the stack
    NotFollowed = 3,    ///< beyond MaxDepth, or abandoned at an iteration limit
};
inline constexpr int kIonFates = 4;

/// One finished ion: depth (Å), statistical weight, second value, the
/// number of the simulated ion it comes from (split copies share it) and how
/// it ended.
struct HistEntry {
    double depth = 0.0;
    double weight = 0.0;
    double second = 0.0;
    std::uint32_t ion = 0;
    IonFate fate = IonFate::Implanted;
};

/// Collects the final state of the ions of one species during a dose step and
/// turns it into depth profiles; holds the split depths of the rare-event
/// enhancement that the cascade loop reads.
///
/// The second value of an entry is the depth again, or the distance the ion
/// travelled (Å), as the caller chooses; the split depths are quantiles of the
/// second profile, so they are compared with the same quantity.
///
/// Life of one dose step: `Initialize`, then `Add` per finished ion; from time
/// to time `BuildProfile` (profiles, totals and errors are stale between two
/// calls), optionally `UpdateSplitDepths`, and the file writers, which read
/// the state left by the last `BuildProfile`.
///
/// Virtual ions are the number of entries (simulated trajectories); real ions
/// are their summed statistical weight.
class Hist {
public:
    static constexpr int kMaxLevels = 20;
    static constexpr int kBins = 101;

    double dose = 0.0;             ///< ions/cm²
    /// Atoms of this species in one implanted ion (2 for the F of BF2): the
    /// species' own dose is dose × atomsPerIon.
    double atomsPerIon = 1.0;
    double realIons = 0.0;         ///< summed weight of the entries
    double largestSecond = 0.0;    ///< largest second value among the entries
    List<HistEntry> entries;
    std::int32_t RareEvent = 0;
    std::int32_t levels = 0;       ///< number of split depths n
    std::array<double, kMaxLevels> splitDepths{};  ///< Å, entries 0..n-1 used, ascending
    std::array<double, kBins> depthProfile{};      ///< summed weight per depth bin
    std::array<double, kBins> secondProfile{};     ///< summed weight per bin of the second value
    /// Entries per depth bin; after `BuildProfile` bins 0..99 hold the absolute
    /// error of the depth profile instead (1e10 for an empty bin) and bin 100
    /// keeps its count.
    std::array<double, kBins> countsErrors{};
    double largestDepth = 0.0;     ///< Å
    double smallestDepth = 1e10;   ///< Å
    double outsideWeight = 0.0;    ///< summed weight of the entries not binned
    /// Summed weight and number of the entries of each fate (indexed by
    /// IonFate); implanted entries in front of the surface count as
    /// backscattered.
    std::array<double, kIonFates> fateWeight{};
    std::array<int, kIonFates> fateCount{};

    /// Prepares the histogram for a dose step: stores the dose (ions/cm²), the
    /// species' atoms per ion and the rare-event order, sets n = trunc(3.321928095 × rareEvent) split
    /// depths evenly spaced up to `maxDepth` (Å), clears both profiles and the
    /// entries.  Ends the run (status 402) for a negative order or more than
    /// 20 levels (orders above 6).
    void Initialize(std::int32_t rareEvent, double maxDepth, double stepDose, double atomsOfSpeciesPerIon = 1.0);

    /// Atoms of this species implanted per unit area: the ion dose times the
    /// species' atoms per ion.  The profiles integrate to it.
    double SpeciesDose() const { return dose * atomsPerIon; }

    /// Appends one finished ion: depth (Å), statistical weight, second value.
    /// Each entry added so stands for its own simulated ion.
    void Add(double depth, double weight, double second) {
        entries.Add(HistEntry{depth, weight, second, static_cast<std::uint32_t>(entries.Count()), IonFate::Implanted});
    }

    /// Appends one finished ion of simulated ion `ion` that ended as `fate`.
    void Add(double depth, double weight, double second, std::uint32_t ion, IonFate fate) {
        entries.Add(HistEntry{depth, weight, second, ion, fate});
    }

    /// Summed weight of the implanted entries in the depth bins.
    double ImplantedWeight() const { return fateWeight[0]; }

    /// One line per fate with its count and share of the real ions.
    void PrintFates(std::ostream& out, int species) const;

    /// Number of entries (simulated trajectories).
    int VirtualIons() const { return entries.Count(); }

    /// Fills the depth and second profiles, the real ions, the extremes, the
    /// outside weight and the errors from the entries.  Bins are hundredths of
    /// the largest value, so the deepest entry lands in bin 100, which no
    /// file shows; entries with a negative depth count as outside.
    void BuildProfile();

    /// Moves split depth i to the start of the bin of the second profile at
    /// which the accumulated weight first exceeds (1 − 2^−(i+1)) of the real
    /// ions: 1/2, 3/4, 7/8, …  Needs a fresh `BuildProfile`.
    void UpdateSplitDepths();

    /// Appends the ion number and the split depths (nm) to
    /// `outputDirectory`/RE_Depths.NN and, when `plotPipe` is not null, sends
    /// the commands that replot that file.  Ends the run (status 301) when the
    /// file cannot be opened.
    void SaveREDepths(const std::string& outputDirectory, int species, std::uint32_t ionNumber,
                      std::FILE* plotPipe) const;

    /// Writes the depth profile `outputDirectory`/.PREFIX_NN: a header with the
    /// ion number, real ions, virtual ions and the outside concentration, then
    /// 100 rows of bin start (nm), concentration (at/cm³) and its lower and
    /// upper error bounds.  With `fullDoseOutput` off the concentrations are
    /// scaled by ionNumber / plannedIons (the part of the dose simulated so
    /// far; plannedIons is the number of ions the step runs).  Ends the run
    /// (status 301) when the file cannot be created.
    void SaveHisto(const std::string& outputDirectory, int species, const std::string& prefix,
                   bool fullDoseOutput, std::uint32_t ionNumber, std::uint32_t plannedIons) const;

    /// Writes the profile over the second value `outputDirectory`/.D_PREFIX_NN.
    /// Ends the run (status 301) when the file cannot be created.
    void SaveHistoR(const std::string& outputDirectory, int species, const std::string& prefix) const;

    /// Writes the real and virtual ion totals to `out` in the stream's current
    /// number format.
    void PrintIonCounts(std::ostream& out, int species) const;
};

}  // namespace quarnix
