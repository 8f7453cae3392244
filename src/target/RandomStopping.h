#pragma once
// The electronic stopping an ion meets in a random (amorphous) medium built
// from a layer: the non-local friction averaged over the layer's cell plus
// the local (collision) loss of partners met at random impact parameters.

#include <vector>

namespace quarnix {

class EDT;
class Inel;
class STP;

/// One element of a random medium.
struct MediumElement {
    double atomic_number = 0.0;
    double atoms_per_A3 = 0.0;  ///< number density, atoms/Å³
};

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
/// path each and the energy unchanged.
double RandomLocalStopping(const std::vector<MediumElement>& elements, double atomic_number,
                           double mass_amu, double energy_eV, Inel& local);

/// Both parts: what the engine's random medium shows on average.
RandomStoppingParts RandomStopping(const EDT& density, const std::vector<MediumElement>& elements,
                                   double atomic_number, double mass_amu, double energy_eV,
                                   STP& stopping, Inel& local);

}  // namespace quarnix
