#pragma once
// Pearson IV summary of a depth profile: moments and tabulated distribution.

#include <string>

#include "output/Hist.h"

namespace quarnix {

/// Writes `outputDirectory`/PearsonIV_NN.dat for the species' histogram: the
/// mean range and straggle (Å), skewness and kurtosis of the depth profile,
/// then, when these moments admit a Pearson type IV distribution, 100 (or
/// 101) rows of depth (nm), the Gaussian of the same mean and straggle and the
/// Pearson IV, both as concentrations (at/cm³) whose depth integrals equal the
/// dose.  Otherwise the line "# Cannot generate a Pearson IV" ends the file.
///
/// Reads the dose, real ions, largest depth and bins 0..99 of the depth
/// profile, so `BuildProfile` must have run.  A histogram without real ions is
/// written with zero moments (and hence without a distribution).  Writes
/// nothing, silently, when the file cannot be created.
void SavePearsonIV(const Hist& hist, const std::string& outputDirectory, int species);

}  // namespace quarnix
