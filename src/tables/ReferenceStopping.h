#pragma once
// Measured random electronic stopping of ions in the elements, the quantity
// the stopping model is scaled to (see StoppingNormalization).

#include <span>

namespace quarnix {

/// One energy of a stopping curve.
struct StoppingPoint {
    double energy_keV = 0.0;
    double stopping_eV_per_nm = 0.0;
};

/// The random electronic stopping of one ion isotope in one element.
struct StoppingCurve {
    int z1 = 0;
    int z2 = 0;
    double mass_amu = 0.0;          ///< the ion's mass the energies refer to
    double atoms_per_nm3 = 0.0;     ///< the element's density the stopping refers to
    std::span<const StoppingPoint> points;  ///< ascending energies
};

/// The curve of ion `z1` in element `z2`, or null when none is held.
const StoppingCurve* ReferenceStoppingCurve(int z1, int z2);

/// Ion speed in atomic units of a curve's energy `energy_keV`.
double CurveSpeedAu(const StoppingCurve& curve, double energy_keV);

/// The stopping cross-section (eV·Å², per target atom) of `curve` at speed
/// `speed_au`: ln S linear in ln v between the points, proportional to v
/// below the first, and by the last two points' power beyond the last.
double StoppingCrossSection(const StoppingCurve& curve, double speed_au);

}  // namespace quarnix
