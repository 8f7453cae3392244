#pragma once
// Local-density exchange and correlation of the spin-unpolarised electron gas.

namespace quarnix::atom {

/// Exchange-correlation energy per electron and potential at one density.
struct XcValue {
    double energy_per_electron = 0.0;  ///< eps_xc(rho), hartree
    double potential = 0.0;            ///< v_xc = d(rho eps_xc)/d rho, hartree
};

/// Slater exchange plus the Vosko-Wilk-Nusair correlation (the paramagnetic
/// fit to the Ceperley-Alder gas) at electron density `density` (bohr^-3).
/// Zero for densities below 1e-300 bohr^-3.
XcValue LdaExchangeCorrelation(double density);

}  // namespace quarnix::atom
