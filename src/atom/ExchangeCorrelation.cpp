#include "atom/ExchangeCorrelation.h"

#include <cmath>
#include <numbers>

namespace quarnix::atom {

namespace {

// Vosko, Wilk and Nusair, Can. J. Phys. 58, 1200 (1980), eq. (4.4) with the
// paramagnetic parameters of their fit to Ceperley and Alder's correlation
// energies, A converted from rydberg to hartree (0.0621814 Ry / 2), as the
// NIST LDA reference data use them.
constexpr double kVwnA = 0.0310907;
constexpr double kVwnX0 = -0.10498;
constexpr double kVwnB = 3.72744;
constexpr double kVwnC = 12.9352;

}  // namespace

XcValue LdaExchangeCorrelation(double density) {
    XcValue value;
    if (!(density > 1e-300)) return value;
    constexpr double pi = std::numbers::pi;

    // Slater exchange (Dirac 1930): eps_x = -(3/4)(3 rho/pi)^(1/3), v_x = (4/3) eps_x.
    const double exchange_potential = -std::cbrt(3.0 * density / pi);
    const double exchange_energy = 0.75 * exchange_potential;

    // VWN correlation in x = sqrt(rs), rs = (3 / (4 pi rho))^(1/3):
    //   eps_c = A [ ln(x^2/X) + (2b/Q) atan(Q/(2x+b))
    //               - (b x0/X(x0)) ( ln((x-x0)^2/X) + (2(b+2x0)/Q) atan(Q/(2x+b)) ) ],
    //   X(x) = x^2 + b x + c,  Q = sqrt(4c - b^2),
    //   v_c = eps_c - (rs/3) d eps_c/d rs = eps_c - (x/6) d eps_c/dx.
    const double rs = std::cbrt(3.0 / (4.0 * pi * density));
    const double x = std::sqrt(rs);
    const double big_x = x * x + kVwnB * x + kVwnC;
    const double big_x0 = kVwnX0 * kVwnX0 + kVwnB * kVwnX0 + kVwnC;
    const double q = std::sqrt(4.0 * kVwnC - kVwnB * kVwnB);
    const double two_x_b = 2.0 * x + kVwnB;
    const double arctan = std::atan(q / two_x_b);
    const double shift = kVwnB * kVwnX0 / big_x0;
    const double correlation_energy =
        kVwnA * (std::log(x * x / big_x) + 2.0 * kVwnB / q * arctan -
                 shift * (std::log((x - kVwnX0) * (x - kVwnX0) / big_x) +
                          2.0 * (kVwnB + 2.0 * kVwnX0) / q * arctan));
    const double atan_slope = 1.0 / (two_x_b * two_x_b + q * q);
    const double derivative =
        kVwnA * (2.0 / x - two_x_b / big_x - 4.0 * kVwnB * atan_slope -
                 shift * (2.0 / (x - kVwnX0) - two_x_b / big_x -
                          4.0 * (kVwnB + 2.0 * kVwnX0) * atan_slope));
    const double correlation_potential = correlation_energy - x / 6.0 * derivative;

    value.energy_per_electron = exchange_energy + correlation_energy;
    value.potential = exchange_potential + correlation_potential;
    return value;
}

}  // namespace quarnix::atom
