#include "target/RandomMedium.h"

#include <cmath>
#include <numbers>

namespace quarnix {

int LatticePointsPerCell(std::int32_t basis_type) {
    switch (static_cast<BasisType>(basis_type)) {
        case BasisType::BodyCentered:
        case BasisType::AEndCentered:
        case BasisType::BEndCentered:
        case BasisType::CEndCentered:
            return 2;
        case BasisType::FaceCentered:
            return 4;
        default:
            return 1;
    }
}

RandomMedium::RandomMedium(const LayerRecord& layer, double atoms_per_cm3) {
    double total = 0.0;
    int kind = 0;
    for (const BasisAtom& atom : layer.basis) {
        if (kind >= kMaxSites) break;
        MediumSite& site = sites_[static_cast<std::size_t>(kind)];
        site.kind = static_cast<std::uint8_t>(kind);
        site.native = static_cast<std::uint8_t>(atom.element1);
        site.alternative = static_cast<std::uint8_t>(atom.element2);
        site.occupancy = atom.fraction1;
        total += LatticePointsPerCell(atom.basisType);
        site.cumulative = total;
        ++kind;
    }
    count_ = kind;
    if (count_ == 0 || !(total > 0.0)) {
        count_ = 0;
        return;
    }
    for (int i = 0; i < count_; ++i) sites_[static_cast<std::size_t>(i)].cumulative /= total;
    sites_[static_cast<std::size_t>(count_ - 1)].cumulative = 1.0;

    density_ = atoms_per_cm3 * 1e-24;
    if (!(density_ > 0.0) || !std::isfinite(density_)) {
        count_ = 0;
        density_ = 0.0;
        return;
    }
    freePath_ = std::cbrt(1.0 / density_);
    maxImpact_ = std::sqrt(1.0 / (std::numbers::pi * density_ * freePath_));
}

const MediumSite& RandomMedium::SiteFor(double u) const {
    for (int i = 0; i + 1 < count_; ++i) {
        if (u < sites_[static_cast<std::size_t>(i)].cumulative) return sites_[static_cast<std::size_t>(i)];
    }
    return sites_[static_cast<std::size_t>(count_ - 1)];
}

}  // namespace quarnix
