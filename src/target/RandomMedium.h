#pragma once
// Amorphous material as a random medium: the atoms of a layer at its atomic
// density and composition, with no order between them.
//
// A particle in a random medium flies a constant free path λ = N^(-1/3)
// between collisions (N the atomic density) and meets one atom at the end of
// it, at an impact parameter drawn uniformly in the disc of area 1/(N λ) that
// holds, on average, one atom per free path.  The partner's species follows
// the composition of the layer's cell.  Nothing here depends on how the cell
// describes the material (number of basis atoms, supercell, orientation) or
// on the interaction radius of the crystal query: only N and the composition
// enter.
//
// Lengths in Å.

#include <array>
#include <cstdint>

#include "target/LayerRecord.h"

namespace quarnix {

/// One kind of site of a random medium: a basis atom of the layer's cell,
/// with its share of the atoms.
struct MediumSite {
    std::uint8_t kind = 0;         ///< the basis atom's index (selects its displacement energies)
    std::uint8_t native = 0;       ///< atom index the site holds with probability `occupancy`
    std::uint8_t alternative = 0;  ///< atom index it holds otherwise
    double occupancy = 1.0;
    double cumulative = 0.0;       ///< share of the sites of this kind and the kinds before it
};

class RandomMedium {
public:
    static constexpr int kMaxSites = 30;

    RandomMedium() = default;

    /// The medium of `layer`'s cell, with `atoms_per_cm3` the cell's atomic
    /// density.  Every basis atom counts with the lattice points of its
    /// centring (1, 2 or 4 per cell).  A layer without basis atoms or with a
    /// density that is not positive gives an empty medium.
    RandomMedium(const LayerRecord& layer, double atoms_per_cm3);

    /// True when the medium holds atoms.
    bool Valid() const { return count_ > 0 && density_ > 0.0; }
    /// Atoms per Å³.
    double Density() const { return density_; }
    /// Constant free path between collisions, Å.
    double FreePath() const { return freePath_; }
    /// Radius of the disc impact parameters are drawn in, Å.
    double MaxImpact() const { return maxImpact_; }

    /// The kind of site a uniform deviate `u` in [0, 1) selects.
    const MediumSite& SiteFor(double u) const;

    int SiteCount() const { return count_; }
    const MediumSite& Site(int i) const { return sites_[static_cast<std::size_t>(i)]; }

private:
    std::array<MediumSite, kMaxSites> sites_{};
    int count_ = 0;
    double density_ = 0.0;
    double freePath_ = 0.0;
    double maxImpact_ = 0.0;
};

/// Lattice points per cell of a basis atom of centring `basis_type` (a
/// `BasisType` code; any other code is primitive).
int LatticePointsPerCell(std::int32_t basis_type);

}  // namespace quarnix
