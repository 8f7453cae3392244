#pragma once
// What the validation measures in one run: the fates of the ions, the moments
// of the implanted ones with their standard errors, and the peak of the
// profile.

#include <optional>
#include <vector>

#include "validate/IonLines.h"

namespace quarnix::validate {

/// An estimate and its standard error (the statistical error of the Monte
/// Carlo run; 0 when it cannot be estimated).
struct Estimate {
    double value = 0.0;
    double error = 0.0;
};

/// Summary of the ions of one run.  The moments and the peak are those of the
/// ions at rest inside the target: backscattered, transmitted and abandoned
/// ions are counted but left out.
struct RunStatistics {
    long simulated = 0;       ///< ion lines read (split trajectories count each)
    long implanted = 0;
    long backscattered = 0;
    long transmitted = 0;
    long not_followed = 0;
    double effective_count = 0.0;  ///< (Σw)² / Σw² of the implanted ions
    Estimate rp_nm;                ///< mean projected range Rp
    Estimate straggle_nm;          ///< ΔRp, the standard deviation
    double skewness = 0.0;
    double kurtosis = 0.0;
    Estimate peak_nm;              ///< depth of the profile's maximum
    /// Share of the implanted weight deeper than 2·Rp, error √(q(1 − q)/n).
    Estimate tail_share;
    /// The implanted ions' depths, ascending (for comparing distributions).
    std::vector<double> depths_nm;
    /// Backscattered share of the simulated weight.
    double BackscatteredFraction() const;
    double backscattered_weight = 0.0;
    double total_weight = 0.0;
};

/// The statistics of a run; no value when no ion came to rest in the target.
///
/// Standard errors: Rp: σ / √n; ΔRp: σ √((β − 1) / 4n) (the large-sample
/// error of a standard deviation, β the kurtosis); peak: the spread of the
/// peak over `bootstrap_samples` resamplings of the ions (a fixed seed, so
/// the same ions always give the same figure).  n is the effective count.
std::optional<RunStatistics> Summarise(const std::vector<FinishedIon>& ions, int bootstrap_samples = 100);

/// Depth of the maximum of the implanted ions' profile smoothed by a Gaussian
/// of a quarter of its width, min(σ, IQR/1.349) / 4 (the interquartile
/// estimate keeps a channeling tail from widening it).  The width does not
/// shrink with the number of ions, so the figure estimates one well-defined
/// quantity with an error that falls as 1/√n, and two profiles of equal width
/// are smoothed alike.  No value without implanted ions.
std::optional<double> PeakDepth(const std::vector<FinishedIon>& ions);

/// The two-sample Kolmogorov-Smirnov test of two samples given ascending:
/// the largest distance D between their empirical distribution functions,
/// and the probability of a distance at least as large if both come from one
/// distribution (the asymptotic Kolmogorov distribution at
/// (√m + 0.12 + 0.11/√m)·D, m = n1·n2/(n1 + n2); Stephens 1970).
struct KolmogorovSmirnov {
    double distance = 0.0;
    double p_value = 1.0;
};
KolmogorovSmirnov TwoSampleKS(const std::vector<double>& a, const std::vector<double>& b);

/// A normalised depth histogram of the implanted ions: per bin its centre (nm)
/// and the fraction of the implanted weight per nm.
struct DensityBin {
    double centre_nm = 0.0;
    double per_nm = 0.0;
};
std::vector<DensityBin> DepthDensity(const std::vector<FinishedIon>& ions, double bin_nm, double to_nm);

}  // namespace quarnix::validate
