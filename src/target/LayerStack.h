#pragma once
// The target: one crystal per layer, and the target's front and back surfaces.

#include <array>
#include <iosfwd>
#include <string>

#include "cascade/AtomRecord.h"
#include "target/Crystal.h"
#include "target/LayerRecord.h"
#include "util/Constants.h"
#include "util/List.h"
#include "util/Vector3.h"

namespace quarnix {

/// The built target, one per run.  The run set-up fills the first four
/// members; `BuildTarget` fills the rest.  The n-th crystal belongs to the
/// n-th layer of the layer list.
struct LayerStack {
    double blockFactor = 0.0;           ///< size of the block of cells a crystal is built from
    double interactionRadius = 0.0;     ///< largest impact parameter of a collision, Å
    double defaultFreePath = 0.0;       ///< free path when no lattice site lies ahead, Å
    double simultaneousDistance = 0.0;  ///< projection window of simultaneous partners, Å
    double backSurface = 0.0;           ///< largest layer back, Å
    double frontSurface = 0.0;          ///< smallest layer front, Å
    List<Crystal> CrystalList;          ///< one crystal per layer, in layer order
};

/// Number of basis-atom sites of each element in a layer, by atom index
/// 0..9; a pure site counts twice for its element (once as each of its two
/// elements).  Indices above 9 are not counted.
using ElementCounts = std::array<int, kMaxAtoms>;

/// Counts the elements of `layer`'s basis atoms.
ElementCounts CountElements(const LayerRecord& layer);

/// The name of an auto-named electron-density table: "EDT_" followed, for
/// every element 1..9 present, by its symbol and, when its count divided by
/// the greatest common divisor of all counts is 2 or more, that quotient
/// (one digit up to 9, the decimal number beyond).
std::string AutoEdtName(const ElementCounts& counts, const List<AtomRecord>& atoms);

/// The layer a target without layers gets: a diamond lattice of 5.431 Å of
/// `element` (two face-centred basis atoms at (0,0,0) and (¼,¼,¼), 15 eV),
/// from depth 0 to 1e9 Å.
LayerRecord DefaultLayer(int element);

/// Builds the target.  An empty `layers` list first gains the default layer,
/// of atom 2 when `atoms` holds at least two atoms (atom 1 is the ion),
/// otherwise of atom 1.  Then every layer, in list order, becomes a crystal
/// appended to `stack.CrystalList`; the stack's surfaces become the smallest
/// front and the largest back; each layer's electron-density table is named
/// (the name is written back into the layer) and prepared.  With `verbose`,
/// the layer summaries and surfaces go to `out` and each layer's sites to
/// "Layer_NN.xyz" in the working directory, their coordinates along the axes
/// of `target_frame`.  Table progress goes to `err`.
void BuildTarget(LayerStack& stack, List<LayerRecord>& layers, const List<AtomRecord>& atoms,
                 const Matrix3& target_frame, bool load_tables, bool verbose, std::ostream& out,
                 std::ostream& err);

/// Gives `crystal` its three-dimensional electron-density table: read from
/// the table named in `layer` when `load_tables` is set, or built by
/// superposing the radial densities ("N%02i.den") of the elements counted in
/// `counts` when the layer asks for it (EDTCreate) or no table file exists.
/// Radial tables are read from, and 3D tables read from and cached in,
/// `edt_directory` (a plain prefix).  Without `load_tables` and EDTCreate
/// the crystal gets an empty table.  `layer_number` counts from 1.
/// Progress goes to `err`.
void PrepareElectronDensity(Crystal& crystal, const LayerRecord& layer, int layer_number,
                            const List<AtomRecord>& atoms, const ElementCounts& counts,
                            bool load_tables, const std::string& edt_directory,
                            std::ostream& err);

}  // namespace quarnix
