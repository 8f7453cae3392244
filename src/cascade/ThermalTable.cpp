#include "cascade/ThermalTable.h"

#include <cmath>

namespace quarnix {

namespace {

/// x = TDebye / T up to which the Bernoulli series is used, above which the
/// exponential series.
constexpr double kSeriesSwitch = 2.16;

/// sqrt(3 hbar^2 / (1 amu * k_B * 1 K)) in Å: with the mass in amu and the
/// Debye temperature in K, TAmp = kAmplitudeScale * sqrt(F / (TDebye * mass)).
/// (CODATA 2018 constants give 12.063424; the amplitudes keep this value so
/// that results stay comparable with earlier runs.)
constexpr double kAmplitudeScale = 12.063464;

/// Coefficients a_k = B_2k / ((2k)! (2k + 1)), k = 1..10, of the expansion
///   (1/x^2) Integral_0^x t / (e^t - 1) dt = 1/x - 1/4 + sum_k a_k x^(2k-1),
/// from the generating function t/(e^t - 1) = sum_n B_n t^n / n!
/// (Abramowitz and Stegun 23.1.1 and Table 23.2 for the Bernoulli numbers).
constexpr double kBernoulliTerms[10] = {
    (1.0 / 6.0) / (2.0 * 3.0),                                   // B2 = 1/6
    (-1.0 / 30.0) / (24.0 * 5.0),                                // B4 = -1/30
    (1.0 / 42.0) / (720.0 * 7.0),                                // B6 = 1/42
    (-1.0 / 30.0) / (40320.0 * 9.0),                             // B8 = -1/30
    (5.0 / 66.0) / (3628800.0 * 11.0),                           // B10 = 5/66
    (-691.0 / 2730.0) / (479001600.0 * 13.0),                    // B12 = -691/2730
    (7.0 / 6.0) / (87178291200.0 * 15.0),                        // B14 = 7/6
    (-3617.0 / 510.0) / (20922789888000.0 * 17.0),               // B16 = -3617/510
    (43867.0 / 798.0) / (6402373705728000.0 * 19.0),             // B18 = 43867/798
    (-174611.0 / 330.0) / (2432902008176640000.0 * 21.0),        // B20 = -174611/330
};

}  // namespace

double NormalUpperQuantile(double b) {
    // Abramowitz and Stegun (1964), eq. 26.2.23: for 0 < b <= 0.5 the x with
    // Q(x) = b is c - (c0 + c1 c + c2 c^2) / (1 + d1 c + d2 c^2 + d3 c^3),
    // c = sqrt(ln(1/b^2)), with |error| < 4.5e-4.
    const double c = std::sqrt(-2.0 * std::log(b));
    return c - (2.515517 + 0.802853 * c + 0.010328 * c * c) /
                   (1.0 + 1.432788 * c + 0.189269 * c * c + 0.001308 * c * c * c);
}

double DebyeDisplacementFactor(double x) {
    // Debye model of the mean-square displacement of an atom along one axis
    // (e.g. Willis and Pryor, "Thermal Vibrations in Crystallography", 1975):
    //   <u_x^2> = 3 hbar^2 / (M k Theta) * (phi(x)/x + 1/4),
    //   phi(x) = (1/x) Integral_0^x t / (e^t - 1) dt,   x = Theta / T,
    // the 1/4 being the zero-point motion.  F = phi(x)/x + 1/4 is evaluated
    // with two series that agree to about 5e-12 where they meet at x = 2.16.
    if (x > kSeriesSwitch) {
        // Large x: Integral_x^inf t e^(-n t) dt = e^(-n x) (x/n + 1/n^2), so
        //   phi(x)/x = pi^2 / (6 x^2) - sum_n e^(-n x) (1/(n x)) (1 + 1/(n x)).
        // Terms beyond n x = 160 are below 1e-69 and are left out (n = 1 is
        // always taken).
        double tail = 0.0;
        for (int n = 1; n <= 10; ++n) {
            const double nx = n * x;
            if (n > 1 && nx > 160.0) break;
            tail += std::exp(-nx) * (1.0 / nx) * (1.0 + 1.0 / nx);
        }
        return kPi * kPi / (6.0 * x * x) + 0.25 - tail;
    }
    // Small x: the Bernoulli expansion; the -1/4 it carries cancels the
    // zero-point 1/4, leaving 1/x + sum_k a_k x^(2k-1) (ten terms, to x^19).
    double factor = 1.0 / x;
    double power = x;
    for (const double a : kBernoulliTerms) {
        factor += a * power;
        power *= x * x;
    }
    return factor;
}

void ComputeThermalAmplitudes(ThermalTable& table, List<AtomRecord>& atoms, double temperature_K) {
    // Quantiles for the tail probabilities 0.5 - i/4097, b stepping down from
    // 0.5 by 1/4097; entry 0 (b = 0.5) is exactly the median 0.
    table[0] = 0.0;
    double b = 0.5;
    for (int i = 1; i < kNormalQuantiles; ++i) {
        b -= 1.0 / 4097.0;
        table[i] = NormalUpperQuantile(b);
    }

    int index = 0;
    for (AtomRecord& atom : atoms) {
        ++index;
        if (atom.TDebye <= 0.0) continue;
        double factor;
        if (temperature_K > 0.0) {
            factor = DebyeDisplacementFactor(atom.TDebye / temperature_K);
        } else if (temperature_K == 0.0) {
            factor = 0.25;  // zero-point motion only
        } else {
            factor = 0.0;  // thermal vibration switched off
        }
        atom.TAmp = kAmplitudeScale * std::sqrt(factor / (atom.TDebye * atom.mass));
        if (index <= kMaxAtoms) table[kThermalAmplitudeOffset + index] = atom.TAmp;
    }
}

}  // namespace quarnix
