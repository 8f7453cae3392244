#include "target/RandomStopping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "tables/Inel.h"
#include "tables/STP.h"
#include "target/EDT.h"

namespace quarnix {

namespace {

double TotalDensity(const std::vector<MediumElement>& elements) {
    double total = 0.0;
    for (const MediumElement& element : elements) total += element.atoms_per_A3;
    return total;
}

/// Impact parameters per element pass of the disc integral (midpoint rule).
constexpr int kImpactPoints = 400;

}  // namespace

double RandomFreePath(const std::vector<MediumElement>& elements) {
    return std::cbrt(1.0 / TotalDensity(elements));
}

double RandomImpactRadius(const std::vector<MediumElement>& elements) {
    const double density = TotalDensity(elements);
    return std::sqrt(1.0 / (std::numbers::pi * density * RandomFreePath(elements)));
}

std::vector<double> CellRadii(const EDT& density, int points_per_axis) {
    const auto& sides = density.Sides();
    const double m = points_per_axis;
    std::vector<double> radii;
    radii.reserve(static_cast<std::size_t>(points_per_axis) * points_per_axis * points_per_axis);
    // A row of points along z at a time, looked up together.
    std::vector<Vector3> row(static_cast<std::size_t>(points_per_axis));
    std::vector<double> rho(row.size());
    for (int i = 0; i < points_per_axis; ++i) {
        const double x = -0.5 * sides[0] + (i + 0.5) * sides[0] / m;
        for (int j = 0; j < points_per_axis; ++j) {
            const double y = -0.5 * sides[1] + (j + 0.5) * sides[1] / m;
            for (int k = 0; k < points_per_axis; ++k)
                row[static_cast<std::size_t>(k)] = {x, y, -0.5 * sides[2] + (k + 0.5) * sides[2] / m};
            density.Densities(row.data(), points_per_axis, rho.data());
            // The Wigner-Seitz radius in bohr, as the path loss forms it.
            for (const double value : rho) radii.push_back(EDT::OneElectronRadius(value));
        }
    }
    return radii;
}

double MeanNonLocalStopping(const std::vector<double>& radii, double atomic_number, double speed_au,
                            STP& stopping) {
    // The table read at this speed once, then each radius from its rows: the
    // same values as one lookup a radius, added in the same order.
    std::array<double, STP::kRows> column;
    double sum = 0.0;
    if (!stopping.ColumnAt(speed_au, atomic_number, column.data())) {
        for (const double rs : radii) sum += stopping.Stopping(speed_au, atomic_number, rs);
        return sum / static_cast<double>(radii.size());
    }
    for (const double rs : radii) {
        const double s = STP::StoppingInColumn(column.data(), rs);
        sum += std::isnan(s) ? stopping.Stopping(speed_au, atomic_number, rs) : s;
    }
    return sum / static_cast<double>(radii.size());
}

double CellAverageNonLocalStopping(const EDT& density, double atomic_number, double speed_au,
                                   STP& stopping, int points_per_axis) {
    return MeanNonLocalStopping(CellRadii(density, points_per_axis), atomic_number, speed_au, stopping);
}

double RandomLocalStopping(const std::vector<MediumElement>& elements, double atomic_number,
                           double mass_amu, double energy_eV, Inel& local,
                           const CollisionOffset& offset) {
    const double free_path = RandomFreePath(elements);
    const double radius = RandomImpactRadius(elements);
    const double dp = radius / kImpactPoints;
    const Vector3 along{1.0, 0.0, 0.0};
    const Vector3 partner{0.0, 0.0, 0.0};
    const Vector3 still{0.0, 0.0, 0.0};
    double stopping = 0.0;
    for (const MediumElement& element : elements) {
        double integral = 0.0;  // ∫ Q(p)·2πp dp, eV·Å²
        for (int n = 0; n < kImpactPoints; ++n) {
            const double p = (n + 0.5) * dp;
            // A straight pass: closest approach at the end of the incoming leg.
            const Vector3 start{-free_path, p, 0.0};
            double loss;
            if (!offset) {
                loss = local.LocalElectronicLoss(atomic_number, mass_amu, start, along, energy_eV,
                                                 energy_eV, free_path, element.atomic_number, partner,
                                                 partner, still, along);
            } else {
                const CollisionGeometry g = offset(element, energy_eV, p);
                // The recoil leaves at θ2 from the path, away from the projectile's side.
                const double c = std::clamp(g.cos_theta2, -1.0, 1.0);
                const double k = std::sqrt(element.mass_amu * (g.transfer_eV / energy_eV) / mass_amu);
                const Vector3 recoil{k * c, -k * std::sqrt(1.0 - c * c), 0.0};
                const Vector3 remaining = along - recoil;
                const double r2 = Dot(remaining, remaining);
                const Vector3 out = r2 > 0.0 ? Normalized(remaining) : along;
                const Vector3 recoil_start{std::max(g.x2, 1e-10), 0.0, 0.0};
                loss = local.LocalElectronicLoss(atomic_number, mass_amu, start, along, energy_eV,
                                                 energy_eV * r2, free_path + g.x1, element.atomic_number,
                                                 partner, recoil_start, recoil, out);
            }
            integral += loss * 2.0 * std::numbers::pi * p * dp;
        }
        stopping += element.atoms_per_A3 * integral;
    }
    return stopping;
}

RandomStoppingParts RandomStopping(const EDT& density, const std::vector<MediumElement>& elements,
                                   double atomic_number, double mass_amu, double energy_eV,
                                   STP& stopping, Inel& local, const CollisionOffset& offset) {
    RandomStoppingParts parts;
    const double speed_au = std::sqrt(energy_eV * 4.0028650643040303e-05 / mass_amu);
    parts.non_local_eV_per_A = CellAverageNonLocalStopping(density, atomic_number, speed_au, stopping);
    parts.local_eV_per_A = RandomLocalStopping(elements, atomic_number, mass_amu, energy_eV, local, offset);
    return parts;
}

}  // namespace quarnix
