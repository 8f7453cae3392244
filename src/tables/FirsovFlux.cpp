#include "tables/FirsovFlux.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quarnix {

namespace {

/// (1/4)·n·v̄ = (3/16)·(3π²)^(1/3)·n^(4/3).
const double kFluxFactor = 3.0 / 16.0 * std::cbrt(3.0 * std::numbers::pi * std::numbers::pi);

/// Radial step of the tabulated F(R), bohr, and the distance beyond which
/// it is taken as zero.
constexpr double kStep = 0.01;
constexpr double kReach = 12.0;

}  // namespace

double FirsovFriction(const SphericalDensity& n1, double z1, const SphericalDensity& n2, double z2,
                      double R) {
    const double d1 = R / (1.0 + std::pow(z2 / z1, 1.0 / 6.0));
    const double d2 = R - d1;
    // ρ = s·t/(1 - t) maps t in (0, 1) onto the whole plane; midpoint rule.
    constexpr int kPoints = 400;
    constexpr double s = 0.5;
    double sum = 0.0;
    for (int i = 0; i < kPoints; ++i) {
        const double t = (i + 0.5) / kPoints;
        const double rho = s * t / (1.0 - t);
        const double weight = s / ((1.0 - t) * (1.0 - t)) / kPoints;
        const double n = n1(std::hypot(d1, rho)) + n2(std::hypot(d2, rho));
        sum += 2.0 * std::numbers::pi * rho * std::pow(n, 4.0 / 3.0) * weight;
    }
    return kFluxFactor * sum;
}

double FirsovStoppingPerSpeed(const SphericalDensity& n1, double z1, const SphericalDensity& n2,
                              double z2, double atoms_per_bohr3, double disc_radius, double leg) {
    const int points = static_cast<int>(kReach / kStep);
    std::vector<double> table(static_cast<std::size_t>(points) + 1);
    for (int k = 0; k <= points; ++k)
        table[static_cast<std::size_t>(k)] = FirsovFriction(n1, z1, n2, z2, k * kStep);
    auto F = [&](double R) {
        const double at = R / kStep;
        if (at >= points) return 0.0;
        const int k = static_cast<int>(at);
        return table[static_cast<std::size_t>(k)] +
               (at - k) * (table[static_cast<std::size_t>(k) + 1] - table[static_cast<std::size_t>(k)]);
    };
    const double p_max = std::min(disc_radius, kReach);
    const double x_max = std::min(leg, kReach);
    constexpr int kImpact = 300, kAlong = 600;
    double sum = 0.0;
    for (int i = 0; i < kImpact; ++i) {
        const double p = (i + 0.5) * p_max / kImpact;
        double line = 0.0;
        for (int j = 0; j < kAlong; ++j) {
            const double x = (j + 0.5) * x_max / kAlong;
            line += 2.0 * F(std::hypot(x, p)) * x_max / kAlong;
        }
        sum += 2.0 * std::numbers::pi * p * line * p_max / kImpact;
    }
    return atoms_per_bohr3 * sum;
}

}  // namespace quarnix
