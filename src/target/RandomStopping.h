#pragma once
// The electronic stopping an ion meets in a random (amorphous) medium built
// from a layer: the non-local friction averaged over the layer's cell plus
// the local (collision) loss of partners met at random impact parameters.

#include <functional>
#include <vector>

namespace quarnix {

class EDT;
class Inel;
class STP;

/// One element of a random medium.
struct MediumElement {
    double atomic_number = 0.0;
    double atoms_per_A3 = 0.0;  ///< number density, atoms/Å³
    int atom_index = 0;         ///< the run's atom index of the element, 0 when none
    double mass_amu = 0.0;
};

/// A collision as the nuclear table gives it (see `TBL::Lookup`): the
/// offsets along the projectile's path of its asymptotic collision point
/// (x1 <= 0) and of the recoil's starting point (x2), measured from the
/// partner's foot on the path, the recoil cosine and the energy transferred.
struct CollisionGeometry {
    double x1 = 0.0;
    double x2 = 0.0;
    double cos_theta2 = 1.0;
    double transfer_eV = 0.0;
};

/// The collision of the projectile with a partner of `element` at energy
/// (eV) and impact parameter p (Å).
using CollisionOffset =
    std::function<CollisionGeometry(const MediumElement& element, double energy_eV, double p)>;

/// The random stopping split into its two parts, eV/Å.
struct RandomStoppingParts {
    double non_local_eV_per_A = 0.0;
    double local_eV_per_A = 0.0;
    double Total() const { return non_local_eV_per_A + local_eV_per_A; }
};

/// Free path of the random medium, λ = N^(-1/3) (Å), and the radius of the
/// disc of area 1/(N·λ) in which a partner's impact parameter lies (Å); N is
/// the total number density of `elements`.
double RandomFreePath(const std::vector<MediumElement>& elements);
double RandomImpactRadius(const std::vector<MediumElement>& elements);

/// The one-electron radii (bohr) at the midpoints of `points_per_axis`³
/// equal boxes of the cell of `density`, formed as the path loss forms them,
/// in the order x outer, z inner.
std::vector<double> CellRadii(const EDT& density, int points_per_axis);

/// The mean of the non-local stopping (eV/Å) of ion `atomic_number` at
/// `speed_au` over the one-electron radii `radii` (bohr).
double MeanNonLocalStopping(const std::vector<double>& radii, double atomic_number, double speed_au,
                            STP& stopping);

/// The mean over the cell of `density` of the non-local stopping (eV/Å) of
/// an ion of atomic number `atomic_number` at speed `speed_au` (a.u.):
/// the density is read at the midpoints of `points_per_axis`³ equal boxes
/// of the cell and turned into rs as the path loss does.
double CellAverageNonLocalStopping(const EDT& density, double atomic_number, double speed_au,
                                   STP& stopping, int points_per_axis = 64);

/// The local loss per unit path (eV/Å) of an ion (atomic number, mass amu,
/// energy eV) in the random medium: Σ over elements of N_e·∫ Q(p)·2πp dp for
/// p up to `RandomImpactRadius`, Q(p) being the local loss of a straight
/// pass at impact parameter p, with incoming and outgoing legs of one free
/// path each and the energy unchanged.  With `offset`, each pass is laid out
/// as the collision step lays it out: the legs end and start at the
/// projectile's collision point (one free path plus x1 long), the partner
/// moves on to the recoil's starting point during the incoming leg and on
/// along the recoil direction during the outgoing one, the projectile leaves
/// deflected, with the energy its momentum keeps at the end of the incoming leg.
double RandomLocalStopping(const std::vector<MediumElement>& elements, double atomic_number,
                           double mass_amu, double energy_eV, Inel& local,
                           const CollisionOffset& offset = {});

/// Both parts: what the engine's random medium shows on average.
RandomStoppingParts RandomStopping(const EDT& density, const std::vector<MediumElement>& elements,
                                   double atomic_number, double mass_amu, double energy_eV,
                                   STP& stopping, Inel& local, const CollisionOffset& offset = {});

}  // namespace quarnix
