#include "tables/PairTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>
#include <string>

#include "util/Error.h"

namespace quarnix {

namespace {

/// 1 / ln(E[k+1]/E[k]) for every energy interval k of `EnergyGrid`.
const std::array<double, kEnergyCount - 1>& InverseLogEnergySteps() {
    static const std::array<double, kEnergyCount - 1> steps = [] {
        std::array<double, kEnergyCount - 1> inverse{};
        for (std::size_t k = 0; k + 1 < EnergyGrid.size(); ++k) {
            inverse[k] = 1.0 / std::log(EnergyGrid[k + 1] / EnergyGrid[k]);
        }
        return inverse;
    }();
    return steps;
}

/// ln x for x > 0; NaN otherwise (the lookup then interpolates linearly).
double LogOfPositive(double x) { return x > 0.0 ? std::log(x) : std::numeric_limits<double>::quiet_NaN(); }

}  // namespace

PairTable::PairTable(std::unique_ptr<double[]> values) : values_(std::move(values)) {
    constexpr std::size_t kPoints = static_cast<std::size_t>(kEnergyCount) * kImpactCount;
    points_.reset(new (std::nothrow) Point[kPoints]);
    if (!points_) {
        Fatal(ExitStatus::OutOfMemory, "\n# Error: TBL, Can't allocate " + std::to_string(kPoints * sizeof(Point)) +
                                           " bytes !!\n");
    }
    for (std::size_t n = 0; n < kPoints; ++n) {
        const double* record = values_.get() + n * kValueCount;
        points_[n] = {record[0], record[1], LogOfPositive(record[2]), LogOfPositive(record[4])};
    }
}

CollisionValues PairTable::Interpolate(double E, double p) const {
    const int iE = GridInterval(EnergyGrid, E);
    const int ip = GridInterval(ImpactGrid, p);
    if (iE > kEnergyCount - 2 || ip > kImpactCount - 2) [[unlikely]] BeyondTables(E, p, iE, ip);

    const auto e = static_cast<std::size_t>(iE);
    const auto b = static_cast<std::size_t>(ip);
    // Weights linear in ln E and in p; negative below the grids, where the
    // first interval is extrapolated (E = 0 as the smallest positive double).
    const double wE =
        std::log(std::max(E, std::numeric_limits<double>::min()) / EnergyGrid[e]) * InverseLogEnergySteps()[e];
    const double wp = (p - ImpactGrid[b]) / (ImpactGrid[b + 1] - ImpactGrid[b]);

    const std::size_t corner = e * kImpactCount + b;
    const Point& p00 = points_[corner];                 // [iE][ip]
    const Point& p01 = points_[corner + 1];             // [iE][ip+1]
    const Point& p10 = points_[corner + kImpactCount];  // [iE+1][ip]
    const Point& p11 = points_[corner + kImpactCount + 1];
    const auto bilinear = [&](double Point::*field) {
        const double low = p00.*field + wE * (p10.*field - p00.*field);
        const double high = p01.*field + wE * (p11.*field - p01.*field);
        return low + wp * (high - low);
    };

    const double projectile_abscissa = bilinear(&Point::projectileAbscissa);
    const double recoil_abscissa = bilinear(&Point::recoilAbscissa);
    const double log_cosine = bilinear(&Point::logCosine);
    const double log_transfer = bilinear(&Point::logTransfer);
    double cosine = std::exp(log_cosine);
    double transfer = std::exp(log_transfer);
    // A corner without transfer makes the sum NaN.
    if (std::isnan(log_cosine + log_transfer)) [[unlikely]] LinearTransfer(corner, wE, wp, cosine, transfer);

    transfer = transfer > 0.0 ? std::min(transfer, E) : 0.0;  // 0 <= T <= E
    CollisionValues out{};
    out[0] = projectile_abscissa > 0.0 ? 0.0 : projectile_abscissa;  // the asymptote never lies beyond the atom
    out[1] = recoil_abscissa;
    out[2] = cosine;
    out[3] = E - transfer;
    out[4] = transfer;
    return out;
}

void PairTable::LinearTransfer(std::size_t corner, double wE, double wp, double& cosine, double& transfer) const {
    const double* t00 = values_.get() + corner * kValueCount;
    const double* t01 = t00 + kValueCount;
    const double* t10 = t00 + static_cast<std::size_t>(kImpactCount) * kValueCount;
    const double* t11 = t10 + kValueCount;
    const auto bilinear = [&](std::size_t k) {
        const double low = t00[k] + wE * (t10[k] - t00[k]);
        const double high = t01[k] + wE * (t11[k] - t01[k]);
        return low + wp * (high - low);
    };
    cosine = bilinear(2);
    transfer = bilinear(4);
}

void PairTable::BeyondTables(double E, double p, int iE, int ip) {
    std::ostringstream text;
    text << "# Error: Maximum energy tabulated reached\n"
         << "# E= " << E << " eV, p=" << p << " angstroms\n"
         << "# nE= " << iE << ", np=" << ip << "\n";
    Fatal(ExitStatus::BeyondTables, text.str());
}

}  // namespace quarnix
