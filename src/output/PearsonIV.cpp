#include "output/PearsonIV.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "util/Ratio.h"
#include "util/WrittenFile.h"

namespace quarnix {

namespace {

/// Bins of the depth profile that enter the moments (bin 100 holds only the
/// deepest ion and is never shown).
constexpr int kMomentBins = 100;
/// The tabulation steps by a hundredth of the largest depth; rounding of the
/// running sum can leave room for one more sample.
constexpr int kMaxSamples = 101;
/// 1 / √(2π): the normalisation of the standard normal density.
constexpr double kInvSqrt2Pi = 0.39894228037538715;
/// Å → cm.
constexpr double kCmPerAngstrom = 1e-8;
/// Å → nm.
constexpr double kNmPerAngstrom = 0.1;

/// Central moments of the depth profile (Å) and the Pearson coefficients.
struct PearsonMoments {
    double mean = 0.0;      ///< m1, Å
    double straggle = 0.0;  ///< σ, Å
    double skewness = 0.0;  ///< γ
    double kurtosis = 0.0;  ///< β
    double b0 = 0.0;        ///< Å²
    double b1 = 0.0;        ///< Å
    double b2 = 0.0;
};

/// Moments of the histogram, bin i standing for the depth i × X / 100 (the
/// start of the bin), and the coefficients of the Pearson differential
/// equation (1/f) df/dt = (t − b1) / (b0 + b1 t + b2 t²), t = depth − m1,
/// expressed through the moments (Pearson 1895; in the form used for ion
/// implantation profiles by Hofker et al., Appl. Phys. 2 (1973) 265, and
/// Gibbons & Mylroie, Appl. Phys. Lett. 22 (1973) 568).
PearsonMoments ComputeMoments(const Hist& hist) {
    const double X = hist.largestDepth;
    const auto& h = hist.depthProfile;

    // Moments of the ions in the bins: the weight of the ions that were not
    // implanted (or lie in bin 100) is no part of the distribution.
    PearsonMoments m;
    double W = 0.0;
    double first = 0.0;
    for (int i = 0; i < kMomentBins; ++i) {
        W += h[i];
        first += i * h[i];
    }
    m.mean = RatioOrZero(first * X * 0.01, W);

    double M2 = 0.0;
    double M3 = 0.0;
    double M4 = 0.0;
    for (int i = 0; i < kMomentBins; ++i) {
        const double d = i * X * 0.01 - m.mean;
        const double d2 = d * d;
        M2 += h[i] * d2;
        M3 += h[i] * d2 * d;
        M4 += h[i] * d2 * d2;
    }
    m.straggle = std::sqrt(RatioOrZero(M2, W));
    m.skewness = RatioOrZero(M3, W);
    m.kurtosis = RatioOrZero(M4, W);
    if (m.straggle != 0.0) {
        const double s = m.straggle;
        m.skewness = m.skewness / (s * s * s);
        m.kurtosis = m.kurtosis / (s * s * s * s);
    }

    const double s = m.straggle;
    const double g = m.skewness;
    const double b = m.kurtosis;
    const double A = 10.0 * b - 12.0 * g * g - 18.0;
    m.b0 = -s * s * (4.0 * b - 3.0 * g * g) / A;
    m.b1 = -g * s * (b + 3.0) / A;
    m.b2 = -(2.0 * b - 3.0 * g * g - 6.0) / A;
    return m;
}

}  // namespace

namespace {

/// The text of a Pearson IV file.
void WritePearsonIV(std::ostream& file, const Hist& hist) {
    const PearsonMoments m = ComputeMoments(hist);
    file << "#  Pearson IV moments:\n";
    file << "# Mean range m1 = " << m.mean << '\n';
    file << "# Straggle   m2 = " << m.straggle << '\n';
    file << "# Skewness   m3 = " << m.skewness << '\n';
    file << "# Kurtosis   m4 = " << m.kurtosis << '\n';

    // Type IV needs a quadratic b0 + b1 t + b2 t² without real roots.  A
    // discriminant that is not a number (A = 0, where the coefficients are
    // undefined) admits no distribution either.
    const double discriminant = m.b1 * m.b1 - 4.0 * m.b0 * m.b2;
    if (!(discriminant < 0.0)) {
        file << "# Cannot generate a Pearson IV\n";
        return;
    }

    // Solution of the Pearson equation above: f = |q|^(1/(2 b2)) ×
    // exp(−(b1/b2 + 2 b1)/K × atan((2 b2 t + b1)/K)), K = √(4 b0 b2 − b1²);
    // the factor 1/m1² inside the logarithm is a constant that the
    // normalisation removes.  The Gaussian of the same mean and straggle is
    // tabulated beside it.
    const double K = std::sqrt(4.0 * m.b2 * m.b0 - m.b1 * m.b1);
    const double exponent_atan = (m.b1 / m.b2 + 2.0 * m.b1) / K;
    const double sigma = m.straggle;
    const double mean_sq = m.mean * m.mean;

    const double X = hist.largestDepth;
    const double step_A = X * 0.01;
    std::array<double, kMaxSamples> depth_A{};
    std::array<double, kMaxSamples> pearson{};
    std::array<double, kMaxSamples> gauss{};
    int samples = 0;
    double sum_pearson = 0.0;  // S_f, cm
    double sum_gauss = 0.0;    // S_g, cm
    // The running sum decides the number of samples (100, or 101 when it is
    // still below X after the hundredth step); the cap only guards a step so
    // small that it no longer advances x.
    for (double x = 0.0; x < X && samples < kMaxSamples; x += step_A) {
        const double t = x - m.mean;
        const double q = m.b2 * t * t + m.b1 * t + m.b0;
        const double f = std::exp(std::log(std::fabs(q) / mean_sq) / (2.0 * m.b2) -
                                  exponent_atan * std::atan2(2.0 * m.b2 * t + m.b1, K));
        const double g = std::exp(-t * t / (2.0 * sigma * sigma)) * kInvSqrt2Pi / sigma;
        depth_A[samples] = x;
        pearson[samples] = f;
        gauss[samples] = g;
        sum_pearson += f * X * 0.01 * kCmPerAngstrom;
        sum_gauss += g * X * 0.01 * kCmPerAngstrom;
        ++samples;
    }

    for (int k = 0; k < samples; ++k) {
        file << depth_A[k] * kNmPerAngstrom << ' ' << hist.SpeciesDose() * gauss[k] / sum_gauss << ' '
             << hist.SpeciesDose() * pearson[k] / sum_pearson << '\n';
    }
}

}  // namespace

void SavePearsonIV(const Hist& hist, const std::string& outputDirectory, int species) {
    char name[4096];
    std::snprintf(name, sizeof name, "%s/PearsonIV_%02d.dat", outputDirectory.c_str(), species);
    std::ostringstream text;
    WritePearsonIV(text, hist);
    WriteTextFile(name, text.str());
}

}  // namespace quarnix
