#pragma once
// Non-local electronic stopping: tables of stopping power per ion species and layer.

namespace quarnix {

/// Store of the non-local stopping tables.
class STP {
public:
    /// Stopping power in eV/Å for speed `v` (atomic units), ion atomic number
    /// `Z1` and one-electron radius `rs` (bohr), for the current layer.
    double Stopping(double v, double Z1, double rs);
    /// Frees every table (end of a dose step).
    void Release();
};

}  // namespace quarnix
