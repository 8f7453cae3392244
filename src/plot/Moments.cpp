#include "plot/Moments.h"

#include <cmath>

namespace quarnix::plot {

// Central moments of a discrete distribution: μk = Σ c (x − m1)^k / Σ c, with
// skewness μ3/σ³ and kurtosis μ4/σ⁴ (Pearson's β2; 3 for a Gaussian).  Two
// passes, the mean first, so the central sums do not cancel.
std::optional<DepthMoments> ComputeWeightedMoments(const std::vector<WeightedDepth>& samples) {
    DepthMoments m;
    double first = 0.0;
    for (const WeightedDepth& s : samples) {
        if (!std::isfinite(s.weight) || !std::isfinite(s.depth_nm)) continue;
        m.total += s.weight;
        first += s.weight * s.depth_nm;
    }
    if (!(m.total > 0.0) || !std::isfinite(m.total)) return std::nullopt;
    m.mean_nm = first / m.total;

    double second = 0.0;
    double third = 0.0;
    double fourth = 0.0;
    for (const WeightedDepth& s : samples) {
        if (!std::isfinite(s.weight) || !std::isfinite(s.depth_nm)) continue;
        const double d = s.depth_nm - m.mean_nm;
        const double d2 = d * d;
        second += s.weight * d2;
        third += s.weight * d2 * d;
        fourth += s.weight * d2 * d2;
    }
    m.straggle_nm = std::sqrt(second / m.total);
    if (m.straggle_nm > 0.0) {
        const double s = m.straggle_nm;
        m.skewness = third / m.total / (s * s * s);
        m.kurtosis = fourth / m.total / (s * s * s * s);
    }
    return m;
}

std::optional<DepthMoments> ComputeDepthMoments(const std::vector<ProfileRow>& rows) {
    std::vector<WeightedDepth> samples;
    samples.reserve(rows.size());
    for (const ProfileRow& row : rows) samples.push_back({row.depth_nm, row.concentration});
    return ComputeWeightedMoments(samples);
}

}  // namespace quarnix::plot
