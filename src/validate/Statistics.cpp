#include "validate/Statistics.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "plot/Moments.h"

namespace quarnix::validate {

namespace {

std::vector<const FinishedIon*> Implanted(const std::vector<FinishedIon>& ions) {
    std::vector<const FinishedIon*> kept;
    for (const FinishedIon& ion : ions)
        if (ion.fate == IonFate::Implanted) kept.push_back(&ion);
    return kept;
}

/// Weighted quantile q of sorted (depth, weight) pairs.
double Quantile(const std::vector<std::pair<double, double>>& sorted, double total, double q) {
    double sum = 0.0;
    for (const auto& [depth, weight] : sorted) {
        sum += weight;
        if (sum >= q * total) return depth;
    }
    return sorted.back().first;
}

/// Kernel density maximum of weighted depths with bandwidth `h` (nm): the
/// weights are binned on a grid of h/8 and convolved with the Gaussian kernel
/// cut at 4h, so the cost does not grow with the number of ions.
double KernelPeak(const std::vector<std::pair<double, double>>& samples, double lowest, double highest,
                  double h) {
    const double step = h / 8.0;
    const std::size_t cells = static_cast<std::size_t>((highest - lowest) / step) + 2;
    std::vector<double> binned(cells, 0.0);
    for (const auto& [depth, weight] : samples) {
        const double at = (depth - lowest) / step;
        const std::size_t i = std::min(cells - 1, static_cast<std::size_t>(std::max(0.0, std::round(at))));
        binned[i] += weight;
    }
    constexpr int kReach = 32;  // 4h in grid steps
    double kernel[kReach + 1];
    for (int k = 0; k <= kReach; ++k) kernel[k] = std::exp(-0.5 * (k / 8.0) * (k / 8.0));
    double best = -1.0;
    std::size_t best_cell = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        double density = 0.0;
        const std::size_t from = i >= kReach ? i - kReach : 0;
        const std::size_t to = std::min(cells - 1, i + kReach);
        for (std::size_t j = from; j <= to; ++j)
            density += binned[j] * kernel[j > i ? j - i : i - j];
        if (density > best) {
            best = density;
            best_cell = i;
        }
    }
    return lowest + static_cast<double>(best_cell) * step;
}

struct PeakInput {
    std::vector<std::pair<double, double>> samples;
    double lowest = 0.0, highest = 0.0, bandwidth = 0.0;
};

std::optional<PeakInput> PreparePeak(const std::vector<const FinishedIon*>& kept) {
    if (kept.empty()) return std::nullopt;
    PeakInput in;
    double total = 0.0, mean = 0.0;
    for (const FinishedIon* ion : kept) {
        in.samples.emplace_back(ion->depth_nm, ion->weight);
        total += ion->weight;
        mean += ion->weight * ion->depth_nm;
    }
    mean /= total;
    double variance = 0.0;
    for (const auto& [depth, weight] : in.samples) variance += weight * (depth - mean) * (depth - mean);
    const double sigma = std::sqrt(variance / total);
    auto sorted = in.samples;
    std::sort(sorted.begin(), sorted.end());
    const double iqr = Quantile(sorted, total, 0.75) - Quantile(sorted, total, 0.25);
    double spread = std::min(sigma, iqr / 1.349);
    if (!(spread > 0.0)) spread = sigma > 0.0 ? sigma : 1.0;
    in.bandwidth = 0.25 * spread;
    in.lowest = sorted.front().first;
    in.highest = sorted.back().first;
    return in;
}

}  // namespace

double RunStatistics::BackscatteredFraction() const {
    return total_weight > 0.0 ? backscattered_weight / total_weight : 0.0;
}

std::optional<double> PeakDepth(const std::vector<FinishedIon>& ions) {
    const auto in = PreparePeak(Implanted(ions));
    if (!in) return std::nullopt;
    return KernelPeak(in->samples, in->lowest, in->highest, in->bandwidth);
}

std::optional<RunStatistics> Summarise(const std::vector<FinishedIon>& ions, int bootstrap_samples) {
    RunStatistics s;
    std::vector<plot::WeightedDepth> depths;
    double squares = 0.0;
    for (const FinishedIon& ion : ions) {
        ++s.simulated;
        s.total_weight += ion.weight;
        switch (ion.fate) {
            case IonFate::Implanted:
                ++s.implanted;
                depths.push_back({ion.depth_nm, ion.weight});
                squares += ion.weight * ion.weight;
                break;
            case IonFate::Backscattered:
                ++s.backscattered;
                s.backscattered_weight += ion.weight;
                break;
            case IonFate::Transmitted: ++s.transmitted; break;
            case IonFate::NotFollowed: ++s.not_followed; break;
        }
    }
    const auto moments = plot::ComputeWeightedMoments(depths);
    if (!moments) return std::nullopt;
    const double n = moments->total * moments->total / squares;
    s.effective_count = n;
    const double sigma = moments->straggle_nm;
    s.rp_nm = {moments->mean_nm, sigma / std::sqrt(n)};
    s.straggle_nm = {sigma, sigma * std::sqrt(std::max(0.0, moments->kurtosis - 1.0) / (4.0 * n))};
    s.skewness = moments->skewness;
    s.kurtosis = moments->kurtosis;

    // The tail beyond twice the mean depth, and the depths themselves.
    double beyond = 0.0;
    for (const plot::WeightedDepth& d : depths) {
        if (d.depth_nm > 2.0 * moments->mean_nm) beyond += d.weight;
        s.depths_nm.push_back(d.depth_nm);
    }
    std::sort(s.depths_nm.begin(), s.depths_nm.end());
    const double q = beyond / moments->total;
    s.tail_share = {q, std::sqrt(q * (1.0 - q) / n)};

    const auto peak = PreparePeak(Implanted(ions));
    s.peak_nm.value = KernelPeak(peak->samples, peak->lowest, peak->highest, peak->bandwidth);
    if (bootstrap_samples > 1 && peak->samples.size() > 1) {
        std::mt19937_64 generator(20260101);
        std::uniform_int_distribution<std::size_t> pick(0, peak->samples.size() - 1);
        std::vector<std::pair<double, double>> resampled(peak->samples.size());
        double sum = 0.0, sum2 = 0.0;
        for (int b = 0; b < bootstrap_samples; ++b) {
            for (auto& sample : resampled) sample = peak->samples[pick(generator)];
            const double p = KernelPeak(resampled, peak->lowest, peak->highest, peak->bandwidth);
            sum += p;
            sum2 += p * p;
        }
        const double mean = sum / bootstrap_samples;
        s.peak_nm.error = std::sqrt(std::max(0.0, sum2 / bootstrap_samples - mean * mean));
    }
    return s;
}

KolmogorovSmirnov TwoSampleKS(const std::vector<double>& a, const std::vector<double>& b) {
    KolmogorovSmirnov result;
    if (a.empty() || b.empty()) return result;
    const double na = static_cast<double>(a.size());
    const double nb = static_cast<double>(b.size());
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Step past every copy of the smaller value in both samples, so ties
        // move both functions at once.
        const double x = std::min(a[i], b[j]);
        while (i < a.size() && a[i] <= x) ++i;
        while (j < b.size() && b[j] <= x) ++j;
        result.distance = std::max(result.distance, std::abs(static_cast<double>(i) / na - static_cast<double>(j) / nb));
    }
    const double m = na * nb / (na + nb);
    const double lambda = (std::sqrt(m) + 0.12 + 0.11 / std::sqrt(m)) * result.distance;
    // Q(λ) = 2 Σ (−1)^(k−1) exp(−2k²λ²); 1 for λ → 0.
    if (lambda < 0.3) return result;
    double sum = 0.0;
    for (int k = 1; k <= 100; ++k) {
        const double term = std::exp(-2.0 * k * k * lambda * lambda);
        sum += (k % 2 == 1 ? 2.0 : -2.0) * term;
        if (term < 1e-12) break;
    }
    result.p_value = std::clamp(sum, 0.0, 1.0);
    return result;
}

std::vector<DensityBin> DepthDensity(const std::vector<FinishedIon>& ions, double bin_nm, double to_nm) {
    std::vector<DensityBin> bins;
    if (!(bin_nm > 0.0) || !(to_nm > 0.0)) return bins;
    const std::size_t count = static_cast<std::size_t>(std::ceil(to_nm / bin_nm));
    std::vector<double> weight(count, 0.0);
    double total = 0.0;
    for (const FinishedIon& ion : ions) {
        if (ion.fate != IonFate::Implanted) continue;
        total += ion.weight;
        if (ion.depth_nm < 0.0) continue;
        const std::size_t i = static_cast<std::size_t>(ion.depth_nm / bin_nm);
        if (i < count) weight[i] += ion.weight;
    }
    if (!(total > 0.0)) return bins;
    for (std::size_t i = 0; i < count; ++i)
        bins.push_back({(static_cast<double>(i) + 0.5) * bin_nm, weight[i] / (total * bin_nm)});
    return bins;
}

}  // namespace quarnix::validate
