#pragma once
// Final positions of the ions of one tracked species, for the 3D maps.

#include <type_traits>
#include <vector>

#include "util/List.h"

namespace quarnix {

/// One recorded ion image: position in target coordinates (Å), statistical
/// weight and distance travelled (Å).
struct PositionEntry {
    double x = 0.0;         ///< depth, Å
    double y = 0.0;         ///< Å
    double z = 0.0;         ///< Å
    double weight = 0.0;    ///< real ions the entry stands for
    double distance = 0.0;  ///< distance travelled, Å
};
static_assert(std::is_trivially_copyable_v<PositionEntry>);

/// The positions of the finished ions of one species during a dose step.
///
/// The end-of-ion bookkeeping appends one entry per ion and per lateral image
/// of the implant window that the ion's start point admits; the map and
/// coordinate writers read them at the end of the step.  The entries are
/// emptied when a dose step begins.
///
/// The 50 x 50 x 50 cells are the map writer's work space: summed weights, then
/// concentrations (at/cm³).  They are allocated by the first map (1 MB) and
/// reused, cleared, by every later one.
class PositionGrid {
public:
    static constexpr int kCellsPerAxis = 50;
    static constexpr int kCellCount = kCellsPerAxis * kCellsPerAxis * kCellsPerAxis;

    /// Cell (i, j, k) along the depth and the two lateral axes; k runs fastest.
    static constexpr int CellIndex(int i, int j, int k) {
        return (i * kCellsPerAxis + j) * kCellsPerAxis + k;
    }

    List<PositionEntry> entries;
    /// Summed weight of the ions that were not implanted (backscattered,
    /// transmitted, not followed): they count in the total, never in a cell.
    double notImplantedWeight = 0.0;
    std::vector<double> cells;  ///< kCellCount values once a map was made, empty before

    /// Appends one entry: position (Å, target coordinates), weight, distance travelled (Å).
    void AddPosition(double x, double y, double z, double weight, double distance) {
        entries.Add(PositionEntry{x, y, z, weight, distance});
    }

    /// Empties the entry list (the nodes are kept for the next step).
    void Clear() {
        entries.Clear();
        notImplantedWeight = 0.0;
    }

    /// Number of entries (virtual ions, counting every image).
    int Count() const { return entries.Count(); }
};

}  // namespace quarnix
