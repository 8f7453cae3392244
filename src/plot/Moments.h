#pragma once
// Moments of a depth profile as the profile files give it.

#include <optional>
#include <vector>

#include "plot/RunFiles.h"

namespace quarnix::plot {

/// The first four moments of a depth distribution.
struct DepthMoments {
    double total = 0.0;     ///< Σ concentration over the bins (atoms/cm³ summed)
    double mean_nm = 0.0;   ///< projected range Rp
    double straggle_nm = 0.0;  ///< ΔRp, the standard deviation
    double skewness = 0.0;  ///< γ = μ3 / σ³ (0 when σ = 0)
    double kurtosis = 0.0;  ///< β = μ4 / σ⁴ (0 when σ = 0)
};

/// One depth with its weight (a simulated ion and its statistical weight, or
/// a profile bin and its concentration).
struct WeightedDepth {
    double depth_nm = 0.0;
    double weight = 0.0;
};

/// Weighted moments of a set of depths; entries whose depth or weight is not
/// a finite number are left out.  No value when the weights add up to nothing.
std::optional<DepthMoments> ComputeWeightedMoments(const std::vector<WeightedDepth>& samples);

/// Moments of the concentration column, each bin standing at its start depth
/// (the first column), as the Pearson IV moments of the simulator take them.
/// The weights are the bins' own concentrations, so the profile is normalised
/// to itself: ions in front of the surface and the single deepest ion, which
/// no row of the file shows, do not enter.  Rows whose concentration is not
/// a finite number are left out.  No value when the profile holds nothing.
std::optional<DepthMoments> ComputeDepthMoments(const std::vector<ProfileRow>& rows);

}  // namespace quarnix::plot
