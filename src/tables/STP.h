#pragma once
// Non-local electronic stopping: tables of stopping power per ion species and layer.

#include <iosfwd>
#include <string>

namespace quarnix {

/// Store of the non-local stopping tables.
class STP {
public:
    /// Where the tables are cached (a plain prefix), the selected stopping and
    /// ionization model rows, and the stream for progress and warnings.
    void Bind(std::string table_dir, int selected_stopping, int selected_ionization,
              std::ostream& log);
    /// The layer the moving particle is in (0-based) and that layer's RS0.
    void SetCurrentLayer(int layer_index, double rs0);
    /// Stopping power in eV/Å for speed `v` (atomic units), ion atomic number
    /// `Z1` and one-electron radius `rs` (bohr), for the current layer.
    double Stopping(double v, double Z1, double rs);
    /// Frees every table (end of a dose step).
    void Release();
};

}  // namespace quarnix
