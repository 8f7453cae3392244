#pragma once
// Three-dimensional concentration maps and coordinate lists of the finished ions.

#include <string>

#include "output/PositionGrid.h"
#include "util/Vector3.h"

namespace quarnix {

/// Turns the entries of `grid` into a 50 x 50 x 50 concentration map and
/// writes it to `outputDirectory`/Ion.NN.histo3D.bin, and with `ascii` also as
/// text to `outputDirectory`/Ion.NN.histo3D.dat.
///
/// The entry positions are target coordinates, depth first, as the end-of-ion
/// bookkeeping stores them.  The map spans depth 0..Xmax and the lateral
/// extremes of the entries (each range containing 0); entries in
/// front of the surface count only as outside weight.  Concentrations (at/cm³)
/// are weights × dose (ions/cm²) × `windowArea` (Å²) / (total weight × cell
/// volume).  The cells of `grid` are cleared, filled and left holding the
/// concentrations.
///
/// Ends the run (status 403, "RealIons <=0") when the total weight is not
/// positive, also when there are no entries.  A file that cannot be created
/// is skipped silently.
///
/// Binary layout (native byte order): three int32 50, 50, 50; six doubles 0,
/// Xmax, Ymin, Ymax, Zmin, Zmax (Å); 125 000 doubles, cell (i, j, k) at
/// i × 2500 + j × 50 + k: 1 000 060 bytes.
void SavePositionMap(PositionGrid& grid, const std::string& outputDirectory, int species, double dose,
                     double windowArea, bool ascii);

/// Writes `outputDirectory`/Ion.NN.coordinates.dat: one row per entry with its
/// position (Å), weight and distance travelled (Å) as stored, then a footer
/// with the dose, the summed weight and the number of entries.  The weight,
/// dose and summed weight are written so that they read back exactly.  Skipped
/// silently when the file cannot be created.
void SaveCoordinates(const PositionGrid& grid, const std::string& outputDirectory, int species, double dose);

}  // namespace quarnix
