#pragma once
// Three-dimensional electron density of a crystal over one unit cell.

#include "util/List.h"
#include "util/Vector3.h"

namespace quarnix {

class STP;

/// Electron-density table of one crystal, used periodically.
class EDT {
public:
    /// Electronic energy (eV) lost on a straight path of `length` Å from
    /// `start` along the unit vector `direction`, by a particle (Z1, M1 amu)
    /// whose energy goes from `e0` to `e1` eV; `z2` is the atomic number of
    /// the collision partner (0 for a free flight), `nearby` the displaced
    /// lattice atoms near the path.
    double PathElectronicLoss(double Z1, double M1, const Vector3& start, const Vector3& direction,
                              double e0, double e1, double length, int z2, STP& stopping,
                              const List<Vector3>& nearby) const;
};

}  // namespace quarnix
