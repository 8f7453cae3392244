#pragma once
// The classical scattering integral of a screened Coulomb pair, by quadrature:
// an independent reference for the trajectory tables and their lookup.

#include <string>

#include "tables/SSF.h"

namespace quarnix {

/// Classical binary scattering of one projectile-target pair in the
/// centre-of-mass frame, for the potential of the pair's nuclear table:
/// V(r) = Z1 Z2 e²/(4 pi eps0 r)·phi(r/a), with the constants of the tables
/// (e = 1.60217733e-19 C, 1/(4 pi eps0) = 9e9 N·m²/C²) and the universal
/// screening length a.  phi is the analytic form of the pair's potential
/// type, without the 4.99 Å cut-off of the screening tables (a jump that
/// would slow the quadrature down at large p; it changes the stopping
/// cross-section by less than 1e-6); for the specific potentials (codes 1
/// and 6), the screening table read from their file, cut-off included.
///
/// The scattering angle is the Gauss-Mehler quadrature of
///   theta = pi - 2 p Integral_r0^inf dr / (r² sqrt(1 - V(r)/Ec - p²/r²))
/// (Ec = E M2/(M1 + M2) the centre-of-mass energy, r0 the distance of
/// closest approach), in a form free of cancellation at small angles, with
/// the node count doubled until two successive angles agree to 1e-8 of the
/// angle.  The nuclear tables take their energies and recoil direction from
/// it (`TC`), and it validates their lookup; it is not meant for the
/// collision engine (an angle costs some hundreds of potential evaluations).
class ScatteringIntegral {
public:
    /// The pair: integer atomic numbers, masses (any common unit), the
    /// potential type code and the table directory (read for codes 1 and 6
    /// only).
    ScatteringIntegral(int Z1, int Z2, double W1, double W2, int type_code, const std::string& table_dir);

    /// Distance of closest approach (Å) at laboratory energy E (eV) and
    /// impact parameter p (Å).
    double ClosestApproach(double E_eV, double p_A) const;

    /// Centre-of-mass scattering angle (rad) at laboratory energy E (eV) and
    /// impact parameter p (Å).
    double Angle(double E_eV, double p_A) const;

    /// Energy given to the target atom (eV): Tmax sin²(theta/2).
    double Transfer(double E_eV, double p_A) const;

    /// Largest energy transfer at laboratory energy E (eV): 4 M1 M2/(M1 + M2)² E.
    double MaximumTransfer(double E_eV) const { return transferFactor_ * E_eV; }

    /// Nuclear stopping cross-section (eV·Å²) at laboratory energy E (eV):
    /// Integral_0^pmax T(p) 2 pi p dp, to a relative accuracy of about 1e-6.
    double StoppingCrossSection(double E_eV, double p_max_A) const;

private:
    /// V(r)/Ec at distance r (Å) for the centre-of-mass energy Ec (eV).
    double ReducedPotential(double r_A, double Ec_eV) const;

    int typeCode_ = 0;
    bool analytic_ = true;
    double screeningLength_ = 0.0;     ///< a, Å
    SSF table_;                         ///< screening table of a specific potential
    double coulomb_eVA_ = 0.0;          ///< Z1 Z2 e²/(4 pi eps0), eV·Å
    double centreOfMassFraction_ = 0.0; ///< M2/(M1 + M2)
    double transferFactor_ = 0.0;       ///< 4 M1 M2/(M1 + M2)²
};

}  // namespace quarnix
