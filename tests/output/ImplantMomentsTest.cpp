// Moments of the implanted depths and their jackknife standard errors.

#include "output/ImplantMoments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "output/Hist.h"

namespace quarnix {
namespace {

// Four ions at 1, 2, 3 and 4 Å: mean 2.5, variance 1.25, no skew, kurtosis
// (2·1.5⁴ + 2·0.5⁴)/4 / 1.25² = 1.64.  The jackknife error of a mean is the
// textbook s/√n, s² = 5/3 (n − 1 in the denominator).
TEST(ImplantMoments, HandMadeSetAndItsSplitCopies) {
    const std::vector<DepthSample> plain = {{1, 1, 0}, {2, 1, 1}, {3, 1, 2}, {4, 1, 3}};
    // Ion 0 split into two half-weight copies at its depth, ion 3 into a
    // quarter and three quarters: one sample each, as before.
    const std::vector<DepthSample> split = {{1, 0.5, 0}, {2, 1, 1}, {1, 0.5, 0}, {3, 1, 2},
                                            {4, 0.25, 3}, {4, 0.75, 3}};
    for (const auto* samples : {&plain, &split}) {
        const ImplantMoments m = ComputeImplantMoments(*samples);
        EXPECT_EQ(m.ions, 4);
        EXPECT_DOUBLE_EQ(m.weight, 4.0);
        EXPECT_DOUBLE_EQ(*m.rp.value, 2.5);
        EXPECT_DOUBLE_EQ(*m.straggle.value, std::sqrt(1.25));
        EXPECT_NEAR(*m.skewness.value, 0.0, 1e-14);
        EXPECT_DOUBLE_EQ(*m.kurtosis.value, 1.64);
        EXPECT_NEAR(*m.rp.standardError, std::sqrt(5.0 / 3.0) / 2.0, 1e-14);
        ASSERT_TRUE(m.kurtosis.standardError.has_value());
    }
}

// Copies of one ion at different depths are one sample: the error of the
// mean is wider than if each copy were an ion of its own.
TEST(ImplantMoments, CopiesOfOneIonAreOneSample) {
    std::vector<DepthSample> grouped, independent;
    for (std::uint32_t ion = 0; ion < 50; ++ion) {
        const double depth = 100.0 + 10.0 * std::sin(ion * 1.7);
        for (int copy = 0; copy < 4; ++copy) {
            grouped.push_back({depth + copy, 0.25, ion});
            independent.push_back({depth + copy, 0.25, ion * 4 + static_cast<std::uint32_t>(copy)});
        }
    }
    const ImplantMoments g = ComputeImplantMoments(grouped);
    const ImplantMoments i = ComputeImplantMoments(independent);
    EXPECT_EQ(g.ions, 50);
    EXPECT_DOUBLE_EQ(*g.rp.value, *i.rp.value);
    EXPECT_GT(*g.rp.standardError, 1.5 * *i.rp.standardError);
}

// Against the large-sample errors of a Gaussian (σ = 1): mean σ/√n,
// standard deviation σ/√(2n), skewness √(6/n), kurtosis √(24/n) (M. G.
// Kendall and A. Stuart, The Advanced Theory of Statistics, vol. 1, §10.5),
// on the n normal quantiles (i − ½)/n, shifted to 1000 Å so that the
// moments must survive a large origin.
TEST(ImplantMoments, GaussianErrorsMatchTheLargeSampleFormulas) {
    const int n = 4000;
    std::vector<DepthSample> samples;
    for (int i = 0; i < n; ++i) {
        const double p = (i + 0.5) / n;
        // Inverse normal by bisection on erfc.
        double lo = -10, hi = 10;
        for (int k = 0; k < 200; ++k) {
            const double mid = 0.5 * (lo + hi);
            (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
        }
        samples.push_back({1000.0 + 0.5 * (lo + hi), 0.3, static_cast<std::uint32_t>(i)});
    }
    const ImplantMoments m = ComputeImplantMoments(samples);
    EXPECT_NEAR(*m.rp.value, 1000.0, 1e-9);
    EXPECT_NEAR(*m.straggle.value, 1.0, 0.01);
    EXPECT_NEAR(*m.skewness.value, 0.0, 1e-9);
    EXPECT_NEAR(*m.kurtosis.value, 3.0, 0.05);
    EXPECT_NEAR(*m.rp.standardError * std::sqrt(n), 1.0, 0.01);
    EXPECT_NEAR(*m.straggle.standardError * std::sqrt(2.0 * n), 1.0, 0.05);
    EXPECT_NEAR(*m.skewness.standardError / std::sqrt(6.0 / n), 1.0, 0.1);
    EXPECT_NEAR(*m.kurtosis.standardError / std::sqrt(24.0 / n), 1.0, 0.15);
}

// What cannot be estimated is missing, never a NaN or a made-up zero.
TEST(ImplantMoments, MissingWhereUndefined) {
    // Nothing implanted: two ions of weight 0.
    const std::vector<DepthSample> none = {{0, 0, 0}, {0, 0, 1}};
    const ImplantMoments empty = ComputeImplantMoments(none);
    EXPECT_EQ(empty.ions, 2);
    EXPECT_FALSE(empty.rp.value.has_value());
    // One ion: moments without spread, and no error.
    const std::vector<DepthSample> one = {{50, 1, 7}};
    const ImplantMoments single = ComputeImplantMoments(one);
    EXPECT_DOUBLE_EQ(*single.rp.value, 50.0);
    EXPECT_DOUBLE_EQ(*single.straggle.value, 0.0);
    EXPECT_FALSE(single.skewness.value.has_value());
    EXPECT_FALSE(single.rp.standardError.has_value());
    // Two ions, one implanted: leaving that one out leaves nothing.
    const std::vector<DepthSample> half = {{50, 1, 0}, {0, 0, 1}};
    EXPECT_FALSE(ComputeImplantMoments(half).rp.standardError.has_value());
}

// The samples of a histogram: what its profile bins keeps its weight; ions
// that left, and an "implanted" ion in front of the surface, weigh nothing
// but still count.
TEST(ImplantMoments, SamplesOfAHistogram) {
    Hist hist;
    hist.Initialize(0, 1e4, 1e14);
    hist.Add(100.0, 1.0, 100.0, 0, IonFate::Implanted);
    hist.Add(-2.0, 1.0, -2.0, 1, IonFate::Implanted);
    hist.Add(300.0, 1.0, 300.0, 2, IonFate::Transmitted);
    hist.Add(0.0, 1.0, 0.0, 3, IonFate::Implanted);
    const std::vector<DepthSample> samples = ImplantedSamples(hist);
    ASSERT_EQ(samples.size(), 4u);
    const double weights[] = {1.0, 0.0, 0.0, 1.0};
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i].weight, weights[i]) << i;
    hist.BuildProfile();
    const ImplantMoments m = ComputeImplantMoments(samples);
    EXPECT_EQ(m.ions, 4);
    EXPECT_DOUBLE_EQ(m.weight, hist.ImplantedWeight());
    EXPECT_DOUBLE_EQ(*m.rp.value, 50.0);
}

}  // namespace
}  // namespace quarnix
