#pragma once
// One implant as the input file describes it between NextSimulation keywords,
// and later one dose step of the run.
//
// The keyword reader fills a current record; NextSimulation appends a copy of
// it to the ImplantList and the record keeps its values, so each implant
// inherits every field of the one before.  Dose splitting then turns records
// into dose steps.  Records are plain values, copied whole.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <type_traits>
#include <vector>

#include "util/Constants.h"
#include "util/Vector3.h"

namespace quarnix {

/// One implant (later one dose step).  Member initialisers give the defaults.
struct ImplantRecord {
    /// Entries of the projectile atom list and of the dose distribution.
    static constexpr int kListEntries = 10;

    std::int32_t ion = 1;  ///< atom index of the ion, 1-based into the AtomList
    /// Atom indices of the atoms that make up the implanted ion; 0 = empty.
    /// When the first entry is 0 the ion alone is the projectile.
    std::array<std::int32_t, kListEntries> projectiles{};
    std::int32_t miller = 0;     ///< non-zero: the beam direction is `direction` as read
    std::int32_t rareEvent = 0;  ///< rare-event level, 0 = off
    double energy = 200.0;       ///< ion energy, eV
    double tha = 0.0;            ///< beam tilt, degrees
    double phi = 0.0;            ///< beam twist, degrees
    double divergence = 0.0;     ///< beam divergence, degrees
    double dose = 1e13;          ///< ions/cm²
    double temperature = 300.0;  ///< K
    std::array<double, kMaxLayerSlots> rs0{1.85, 1.85, 1.85, 1.85, 1.85};  ///< one per layer
    Vector3 direction{1.0, 0.0, 0.0};    ///< beam direction used when `miller` is non-zero
    std::int32_t numberOfImplants = 10;  ///< simulated ions per step (used as unsigned)
    std::array<double, kListEntries> doseDistribution{};  ///< explicit dose pieces, ions/cm²
    std::int32_t doseSplitting = 0;                       ///< non-zero: split this implant's dose
};
static_assert(std::is_trivially_copyable_v<ImplantRecord>);

/// Writes the summary block of one implant (the form Parameters.out shows for
/// every dose step).  Numbers use the stream's current format.
void PrintImplant(std::ostream& os, const ImplantRecord& record);

/// The distinct non-zero atom indices of a projectile list, in list order:
/// BF2 listed as 1 2 2 gives 1 2, the species that own a histogram.
std::vector<std::int32_t> DistinctAtoms(std::span<const std::int32_t> atoms);

}  // namespace quarnix
