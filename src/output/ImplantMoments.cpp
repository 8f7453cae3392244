#include "output/ImplantMoments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "output/Hist.h"

namespace quarnix {

namespace {

/// Weighted power sums Σ w·y^k, k = 0..4, of depths y measured from a fixed
/// origin near the mean (so that the central moments do not come from the
/// difference of large raw moments).
using PowerSums = std::array<double, 5>;

struct Moments {
    std::optional<double> mean, straggle, skewness, kurtosis;
};

/// The four statistics of the samples whose power sums about `origin` are `s`.
Moments FromSums(const PowerSums& s, double origin) {
    Moments m;
    const double w = s[0];
    if (!(w > 0.0)) return m;
    const double d = s[1] / w;
    const double a2 = s[2] / w, a3 = s[3] / w, a4 = s[4] / w;
    const double c2 = a2 - d * d;
    const double c3 = a3 - 3.0 * d * a2 + 2.0 * d * d * d;
    const double c4 = a4 - 4.0 * d * a3 + 6.0 * d * d * a2 - 3.0 * d * d * d * d;
    m.mean = origin + d;
    m.straggle = std::sqrt(std::max(c2, 0.0));
    if (c2 > 0.0) {
        m.skewness = c3 / (c2 * std::sqrt(c2));
        m.kurtosis = c4 / (c2 * c2);
    }
    return m;
}

/// Jackknife standard error from the leave-one-out values; missing when any
/// is missing or there are fewer than two.
std::optional<double> JackknifeError(const std::vector<std::optional<double>>& replicates) {
    const auto count = static_cast<double>(replicates.size());
    if (replicates.size() < 2) return std::nullopt;
    double sum = 0.0;
    for (const auto& r : replicates) {
        if (!r) return std::nullopt;
        sum += *r;
    }
    const double mean = sum / count;
    double squares = 0.0;
    for (const auto& r : replicates) squares += (*r - mean) * (*r - mean);
    return std::sqrt((count - 1.0) / count * squares);
}

}  // namespace

ImplantMoments ComputeImplantMoments(std::span<const DepthSample> samples) {
    ImplantMoments result;

    // Ions in order of first appearance.
    std::unordered_map<std::uint32_t, std::size_t> group_of;
    std::vector<std::size_t> group(samples.size());
    double weighted_depth = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto [it, added] = group_of.try_emplace(samples[i].ion, group_of.size());
        group[i] = it->second;
        result.weight += samples[i].weight;
        weighted_depth += samples[i].weight * samples[i].depth;
    }
    result.ions = static_cast<int>(group_of.size());
    if (!(result.weight > 0.0)) return result;
    const double origin = weighted_depth / result.weight;

    std::vector<PowerSums> per_ion(group_of.size(), PowerSums{});
    PowerSums total{};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double y = samples[i].depth - origin;
        const double w = samples[i].weight;
        const PowerSums terms{w, w * y, w * y * y, w * y * y * y, w * y * y * y * y};
        for (std::size_t k = 0; k < terms.size(); ++k) {
            per_ion[group[i]][k] += terms[k];
            total[k] += terms[k];
        }
    }

    const Moments all = FromSums(total, origin);
    result.rp.value = all.mean;
    result.straggle.value = all.straggle;
    result.skewness.value = all.skewness;
    result.kurtosis.value = all.kurtosis;

    std::vector<std::optional<double>> mean, straggle, skewness, kurtosis;
    for (const PowerSums& ion : per_ion) {
        PowerSums rest;
        for (std::size_t k = 0; k < rest.size(); ++k) rest[k] = total[k] - ion[k];
        const Moments m = FromSums(rest, origin);
        mean.push_back(m.mean);
        straggle.push_back(m.straggle);
        skewness.push_back(m.skewness);
        kurtosis.push_back(m.kurtosis);
    }
    result.rp.standardError = JackknifeError(mean);
    result.straggle.standardError = JackknifeError(straggle);
    result.skewness.standardError = JackknifeError(skewness);
    result.kurtosis.standardError = JackknifeError(kurtosis);
    return result;
}

std::vector<DepthSample> ImplantedSamples(const Hist& hist) {
    std::vector<DepthSample> samples;
    samples.reserve(static_cast<std::size_t>(hist.entries.Count()));
    for (const HistEntry& entry : hist.entries) {
        // The profile bins an implanted entry at depth 0 or beyond; one in
        // front of the surface counts as backscattered.
        const bool binned = entry.fate == IonFate::Implanted && entry.depth >= 0.0;
        samples.push_back({binned ? entry.depth : 0.0, binned ? entry.weight : 0.0, entry.ion});
    }
    return samples;
}

}  // namespace quarnix
