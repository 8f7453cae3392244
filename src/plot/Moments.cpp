#include "plot/Moments.h"

#include <cmath>

namespace quarnix::plot {

// Central moments of a discrete distribution: μk = Σ c (x − m1)^k / Σ c, with
// skewness μ3/σ³ and kurtosis μ4/σ⁴ (Pearson's β2; 3 for a Gaussian).  Two
// passes, the mean first, so the central sums do not cancel.
std::optional<DepthMoments> ComputeDepthMoments(const std::vector<ProfileRow>& rows) {
    DepthMoments m;
    double first = 0.0;
    for (const ProfileRow& row : rows) {
        if (!std::isfinite(row.concentration) || !std::isfinite(row.depth_nm)) continue;
        m.total += row.concentration;
        first += row.concentration * row.depth_nm;
    }
    if (!(m.total > 0.0) || !std::isfinite(m.total)) return std::nullopt;
    m.mean_nm = first / m.total;

    double second = 0.0;
    double third = 0.0;
    double fourth = 0.0;
    for (const ProfileRow& row : rows) {
        if (!std::isfinite(row.concentration) || !std::isfinite(row.depth_nm)) continue;
        const double d = row.depth_nm - m.mean_nm;
        const double d2 = d * d;
        second += row.concentration * d2;
        third += row.concentration * d2 * d;
        fourth += row.concentration * d2 * d2;
    }
    m.straggle_nm = std::sqrt(second / m.total);
    if (m.straggle_nm > 0.0) {
        const double s = m.straggle_nm;
        m.skewness = third / m.total / (s * s * s);
        m.kurtosis = fourth / m.total / (s * s * s * s);
    }
    return m;
}

}  // namespace quarnix::plot
