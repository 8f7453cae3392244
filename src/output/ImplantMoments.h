#pragma once
// The moments of the implanted depths, from the ions themselves (not from the
// bins of a profile), with their standard errors.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarnix {

class Hist;

/// One finished trajectory as the moments see it: its depth (Å), its
/// statistical weight (0 for an ion that was not implanted) and the number
/// of the simulated ion it comes from (split copies of one ion share it).
struct DepthSample {
    double depth = 0.0;
    double weight = 0.0;
    std::uint32_t ion = 0;
};

/// A statistic and its standard error; either may be missing (no implanted
/// weight, no spread, or too few simulated ions for an error).
struct MomentEstimate {
    std::optional<double> value;
    std::optional<double> standardError;
};

/// Weighted moments of the implanted depths.
struct ImplantMoments {
    int ions = 0;                 ///< simulated ions among the samples
    double weight = 0.0;          ///< summed weight of the samples
    MomentEstimate rp;            ///< mean depth, Å
    MomentEstimate straggle;      ///< standard deviation of the depth, Å
    MomentEstimate skewness;      ///< third central moment / straggle³
    MomentEstimate kurtosis;      ///< fourth central moment / straggle⁴ (3 for a Gaussian)
};

/// The weighted mean, standard deviation, skewness and kurtosis of the
/// sample depths (central moments normalised by the summed weight, no
/// small-sample correction), and their standard errors by the delete-one
/// jackknife over simulated ions: the samples of one ion are left out
/// together, since split copies of an ion are not independent, and every
/// simulated ion counts, implanted or not (the implanted share is itself
/// random).  With G ions and θ₋g the statistic without ion g,
/// SE² = (G − 1)/G · Σ_g (θ₋g − mean of the θ₋g)² (B. Efron and C. Stein,
/// Ann. Statist. 9 (1981) 586-596).  An error is missing when there are
/// fewer than two ions or when leaving one out leaves the statistic
/// undefined.
ImplantMoments ComputeImplantMoments(std::span<const DepthSample> samples);

/// The entries of `hist` as samples: the entries its profile bins (implanted,
/// at depth 0 or beyond) with their weights; every other entry with weight 0,
/// so that its ion still counts.
std::vector<DepthSample> ImplantedSamples(const Hist& hist);

}  // namespace quarnix
