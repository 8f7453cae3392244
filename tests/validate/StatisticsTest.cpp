#include "validate/Statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace quarnix::validate {
namespace {

std::vector<FinishedIon> FromDepths(const std::vector<double>& depths) {
    std::vector<FinishedIon> ions;
    long n = 0;
    for (double d : depths) ions.push_back({++n, d, 1.0, IonFate::Implanted});
    return ions;
}

TEST(Statistics, MomentsCountOnlyTheIonsAtRestAndTheirWeights) {
    // Implanted ions at 10 and 20 nm with weights 3:1, plus ions that must not
    // count: one backscattered, one transmitted, one abandoned.
    const std::vector<FinishedIon> ions = {
        {1, 10.0, 0.75, IonFate::Implanted},     {2, 20.0, 0.25, IonFate::Implanted},
        {3, -0.5, 1.0, IonFate::Backscattered},  {4, 500.0, 1.0, IonFate::Transmitted},
        {5, 300.0, 1.0, IonFate::NotFollowed},
    };
    const auto s = Summarise(ions, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->simulated, 5);
    EXPECT_EQ(s->implanted, 2);
    EXPECT_EQ(s->backscattered, 1);
    EXPECT_EQ(s->transmitted, 1);
    EXPECT_EQ(s->not_followed, 1);
    EXPECT_DOUBLE_EQ(s->rp_nm.value, 12.5);
    EXPECT_NEAR(s->straggle_nm.value, std::sqrt(0.75 * 6.25 + 0.25 * 56.25), 1e-12);
    // Kish's effective count of the weights 0.75 and 0.25: 1 / (0.5625 + 0.0625).
    EXPECT_NEAR(s->effective_count, 1.6, 1e-12);
    EXPECT_NEAR(s->BackscatteredFraction(), 1.0 / 4.0, 1e-12);

    EXPECT_FALSE(Summarise({{1, -1.0, 1.0, IonFate::Backscattered}}, 0));
}

// The standard errors must describe the scatter of the estimates between
// independent runs: draw many samples of a skewed distribution (a gamma
// distribution, like a range profile) and compare.
TEST(Statistics, StandardErrorsMatchTheScatterBetweenIndependentSamples) {
    std::mt19937_64 generator(7);
    std::gamma_distribution<double> depth(6.0, 7.0);
    constexpr int kSamples = 300;
    constexpr int kIons = 400;
    double rp_sum = 0, rp_sum2 = 0, dr_sum = 0, dr_sum2 = 0, pk_sum = 0, pk_sum2 = 0;
    double rp_error = 0, dr_error = 0, pk_error = 0;
    for (int k = 0; k < kSamples; ++k) {
        std::vector<double> depths(kIons);
        for (double& d : depths) d = depth(generator);
        const auto s = Summarise(FromDepths(depths), k < 40 ? 40 : 0);
        ASSERT_TRUE(s);
        rp_sum += s->rp_nm.value;
        rp_sum2 += s->rp_nm.value * s->rp_nm.value;
        dr_sum += s->straggle_nm.value;
        dr_sum2 += s->straggle_nm.value * s->straggle_nm.value;
        rp_error += s->rp_nm.error / kSamples;
        dr_error += s->straggle_nm.error / kSamples;
        pk_sum += s->peak_nm.value;
        pk_sum2 += s->peak_nm.value * s->peak_nm.value;
        if (k < 40) pk_error += s->peak_nm.error / 40;
    }
    auto spread = [](double sum, double sum2) {
        const double mean = sum / kSamples;
        return std::sqrt(sum2 / kSamples - mean * mean);
    };
    EXPECT_NEAR(rp_error / spread(rp_sum, rp_sum2), 1.0, 0.12);
    EXPECT_NEAR(dr_error / spread(dr_sum, dr_sum2), 1.0, 0.15);
    // The bootstrap error of a mode is rougher.
    EXPECT_NEAR(pk_error / spread(pk_sum, pk_sum2), 1.0, 0.4);
}

TEST(Statistics, KolmogorovSmirnovDistanceAndProbability) {
    // Distances by hand: disjoint samples, and ties moving both functions.
    EXPECT_EQ(TwoSampleKS({1, 2, 3}, {4, 5, 6}).distance, 1.0);
    EXPECT_NEAR(TwoSampleKS({1, 1, 2}, {1, 2, 2}).distance, 1.0 / 3.0, 1e-15);
    EXPECT_EQ(TwoSampleKS({1, 2, 3}, {1, 2, 3}).p_value, 1.0);

    // Samples of one distribution: p below 0.05 about one time in twenty;
    // a mean moved by a tenth of the spread is found with 3000 ions each.
    std::mt19937_64 generator(11);
    std::gamma_distribution<double> depth(6.0, 7.0);
    auto sample = [&](int n, double shift) {
        std::vector<double> d(static_cast<std::size_t>(n));
        for (double& x : d) x = depth(generator) + shift;
        std::sort(d.begin(), d.end());
        return d;
    };
    int below = 0;
    constexpr int kPairs = 400;
    for (int k = 0; k < kPairs; ++k) below += TwoSampleKS(sample(300, 0.0), sample(500, 0.0)).p_value < 0.05;
    EXPECT_GT(below, 8);
    EXPECT_LT(below, 36);
    EXPECT_LT(TwoSampleKS(sample(3000, 0.0), sample(3000, 1.7)).p_value, 0.01);
}

TEST(Statistics, TailShareBeyondTwiceTheMean) {
    // Mean 10: one ion of ten beyond 20.
    const auto s = Summarise(FromDepths({5, 6, 7, 8, 9, 9, 9, 9, 9, 29}), 0);
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->rp_nm.value, 10.0);
    EXPECT_DOUBLE_EQ(s->tail_share.value, 0.1);
    EXPECT_DOUBLE_EQ(s->tail_share.error, std::sqrt(0.1 * 0.9 / 10));
    EXPECT_EQ(s->depths_nm.front(), 5.0);
    EXPECT_EQ(s->depths_nm.back(), 29.0);
}

TEST(Statistics, PeakFindsTheModeNotTheMean) {
    std::mt19937_64 generator(11);
    struct Case {
        double shape, scale, mode;
    };
    // Gamma modes (k − 1)θ: a near-Gaussian profile and a strongly skewed one.
    for (const Case c : {Case{40.0, 1.0, 39.0}, Case{3.0, 10.0, 20.0}}) {
        std::gamma_distribution<double> depth(c.shape, c.scale);
        std::vector<double> depths(20000);
        for (double& d : depths) d = depth(generator);
        const auto peak = PeakDepth(FromDepths(depths));
        ASSERT_TRUE(peak);
        const double sigma = std::sqrt(c.shape) * c.scale;
        EXPECT_NEAR(*peak, c.mode, 0.1 * sigma) << "shape " << c.shape;
    }
    EXPECT_FALSE(PeakDepth({{1, -1.0, 1.0, IonFate::Backscattered}}));
}

TEST(Statistics, DensityIsNormalisedToTheImplantedWeight) {
    std::vector<FinishedIon> ions = FromDepths({0.5, 1.5, 1.6, 2.5, 250.0});
    ions.push_back({9, -1.0, 5.0, IonFate::Backscattered});
    const auto bins = DepthDensity(ions, 1.0, 3.0);
    ASSERT_EQ(bins.size(), 3u);
    EXPECT_DOUBLE_EQ(bins[0].centre_nm, 0.5);
    EXPECT_DOUBLE_EQ(bins[1].per_nm, 2.0 / 5.0);
    double inside = 0.0;
    for (const DensityBin& b : bins) inside += b.per_nm * 1.0;
    // The ion at 250 nm lies beyond the range drawn; the backscattered one never counts.
    EXPECT_DOUBLE_EQ(inside, 4.0 / 5.0);
}

}  // namespace
}  // namespace quarnix::validate
