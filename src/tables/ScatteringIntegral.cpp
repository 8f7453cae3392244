#include "tables/ScatteringIntegral.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quarnix {

namespace {

constexpr double kElementaryCharge = 1.60217733e-19;  // C, as in the trajectory tables
constexpr double kCoulombConstant = 9e9;               // N·m²/C², as in the trajectory tables
/// e²/(4 pi eps0) in eV·Å with the constants above.
constexpr double kCoulomb_eVA = kElementaryCharge * kCoulombConstant * 1e10;

/// Node counts of the angle quadrature: doubled from the first until two
/// successive angles agree to the tolerance, at most up to the last.
constexpr int kFirstNodes = 16;
constexpr int kLastNodes = 1 << 20;
constexpr double kAngleTolerance = 1e-8;

/// Gauss-Legendre rule of 8 points on [-1, 1], the positive half (M.
/// Abramowitz and I. A. Stegun, "Handbook of Mathematical Functions", 1964,
/// table 25.4).
constexpr double kLegendreNodes[4] = {0.183434642495649805, 0.525532409916328986, 0.796666477413626740,
                                      0.960289856497536232};
constexpr double kLegendreWeights[4] = {0.362683783378361983, 0.313706645877887287, 0.222381034453374471,
                                        0.101228536290376259};

}  // namespace

ScatteringIntegral::ScatteringIntegral(int Z1, int Z2, double W1, double W2, int type_code,
                                       const std::string& table_dir)
    : typeCode_(type_code),
      analytic_(IsAnalyticPotential(type_code)),
      screeningLength_(ScreeningLength(Z1, Z2)),
      coulomb_eVA_(Z1 * Z2 * kCoulomb_eVA),
      centreOfMassFraction_(W2 / (W1 + W2)),
      transferFactor_(4.0 * W1 * W2 / ((W1 + W2) * (W1 + W2))) {
    if (!analytic_) table_.Init(Z1, Z2, type_code, table_dir);
}

double ScatteringIntegral::ReducedPotential(double r_A, double Ec_eV) const {
    const double phi = analytic_ ? AnalyticScreening(typeCode_, r_A / screeningLength_) : table_.At(r_A).phi;
    return coulomb_eVA_ / r_A * phi / Ec_eV;
}

// r0 is the root of g(r) = 1 - V(r)/Ec - p²/r², which grows with r for a
// repulsive potential that falls off: bisection down to the last bit.
double ScatteringIntegral::ClosestApproach(double E_eV, double p_A) const {
    const double Ec = E_eV * centreOfMassFraction_;
    const auto g = [&](double r) { return 1.0 - ReducedPotential(r, Ec) - (p_A / r) * (p_A / r); };
    double high = std::max(p_A, 1e-9);
    if (g(high) >= 0.0) return high;  // no potential at r = p: no deflection
    while (g(high) < 0.0) high *= 2.0;
    double low = high / 2.0;
    while (g(low) >= 0.0) low /= 2.0;
    for (;;) {
        const double middle = 0.5 * (low + high);
        if (middle <= low || middle >= high) break;
        (g(middle) < 0.0 ? low : high) = middle;
    }
    return high;
}

// With u = r0/r, b = p/r0 and v(u) = V(r0/u)/Ec,
//   theta = pi - 2 b Integral_0^1 du / sqrt(1 - v(u) - b²u²).
// At the turning point 1 - v(1) = b², so the root's argument is
//   b² (1 - u²) (1 + D(u)),   D(u) = (v(1) - v(u)) / (b² (1 - u²)) >= 0,
// and, since Integral_0^1 du/sqrt(1 - u²) = pi/2,
//   theta = 2 Integral_0^1 (1 - (1 + D)^(-1/2)) du / sqrt(1 - u²).
// 1 - (1 + D)^(-1/2) = D / (sqrt(1 + D)(1 + sqrt(1 + D))) has no cancellation
// at small angles.  The integrand is smooth and even in u, so the
// Gauss-Chebyshev (Gauss-Mehler) rule with the nodes u_j = cos((2j - 1) pi/(2N))
// gives theta = 2 pi/N · sum_{j=1}^{N/2} D_j / (sqrt(1 + D_j)(1 + sqrt(1 + D_j)))
// (G. Mehler, J. Reine Angew. Math. 63 (1864) 152; the method of the
// scattering integral of J. F. Ziegler, J. P. Biersack and U. Littmark, "The
// Stopping and Range of Ions in Solids", Pergamon 1985, ch. 2).
double ScatteringIntegral::Angle(double E_eV, double p_A) const {
    if (p_A <= 0.0) return std::numbers::pi;
    const double Ec = E_eV * centreOfMassFraction_;
    const double r0 = ClosestApproach(E_eV, p_A);
    const double b_squared = (p_A / r0) * (p_A / r0);
    const double v0 = ReducedPotential(r0, Ec);

    double previous = 0.0;
    for (int nodes = kFirstNodes; nodes <= kLastNodes; nodes *= 2) {
        double sum = 0.0;
        for (int j = 1; j <= nodes / 2; ++j) {
            const double u = std::cos((2 * j - 1) * std::numbers::pi / (2.0 * nodes));
            const double D = (v0 - ReducedPotential(r0 / u, Ec)) / (b_squared * (1.0 - u * u));
            const double root = std::sqrt(1.0 + D);
            sum += D / (root * (1.0 + root));
        }
        const double angle = 2.0 * std::numbers::pi / nodes * sum;
        if (nodes > kFirstNodes && std::fabs(angle - previous) <= kAngleTolerance * angle) return angle;
        previous = angle;
    }
    return previous;
}

double ScatteringIntegral::Transfer(double E_eV, double p_A) const {
    const double half_sine = std::sin(0.5 * Angle(E_eV, p_A));
    return MaximumTransfer(E_eV) * half_sine * half_sine;
}

// Integral over s = ln p in panels of equal width with an 8-point
// Gauss-Legendre rule each, the panel count doubled until two successive
// sums agree to 1e-6.  Below p = 1e-6 Å, T is Tmax to far better than that.
double ScatteringIntegral::StoppingCrossSection(double E_eV, double p_max_A) const {
    constexpr double kSmallest_A = 1e-6;
    const double end = p_max_A;
    const double Tmax = MaximumTransfer(E_eV);
    if (end <= kSmallest_A) return std::numbers::pi * end * end * Tmax;
    const double core = std::numbers::pi * kSmallest_A * kSmallest_A * Tmax;
    const double s0 = std::log(kSmallest_A);
    const double s1 = std::log(end);

    double previous = 0.0;
    for (int panels = 16;; panels *= 2) {
        const double width = (s1 - s0) / panels;
        double sum = 0.0;
        for (int k = 0; k < panels; ++k) {
            const double centre = s0 + (k + 0.5) * width;
            for (int n = 0; n < 4; ++n) {
                for (const double side : {-1.0, 1.0}) {
                    const double p = std::exp(centre + side * 0.5 * width * kLegendreNodes[n]);
                    sum += kLegendreWeights[n] * Transfer(E_eV, p) * p * p;
                }
            }
        }
        const double total = core + std::numbers::pi * width * sum;
        if (panels > 16 && (std::fabs(total - previous) <= 1e-6 * total || panels >= 512)) return total;
        previous = total;
    }
}

}  // namespace quarnix
