#pragma once
// Local (collision) electronic loss: tables of the loss function per element pair.

#include "util/Vector3.h"

namespace quarnix {

/// Store of the local-loss tables, one per unordered element pair.
class Inel {
public:
    /// The local-loss function G(R) of the pair (Za, Zb) at distance R (Å).
    double FFF(double R, double Za, double Zb);

    /// Energy (eV) lost by the projectile (Z1, M1 amu) to the electrons of one
    /// partner (Z2) along the incoming leg from `xp` in direction `d1` (energies
    /// `ea` to `eb`, length `length` Å, partner moving from `t0` to `t1`) and the
    /// outgoing leg in direction `d2` (partner along `dt`).
    double LocalElectronicLoss(double Z1, double M1, const Vector3& xp, const Vector3& d1,
                               double ea, double eb, double length, double Z2, const Vector3& t0,
                               const Vector3& t1, const Vector3& dt, const Vector3& d2);
};

}  // namespace quarnix
