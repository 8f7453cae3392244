#pragma once
// Thermal vibration of the lattice atoms: standard-normal quantiles and the
// Debye-model r.m.s. amplitude of each element.

#include <array>

#include "cascade/AtomRecord.h"
#include "util/Constants.h"
#include "util/List.h"

namespace quarnix {

/// Number of standard-normal quantiles at the start of the thermal table.
inline constexpr int kNormalQuantiles = 2048;
/// Index of the thermal amplitude of atom index 0; atom i is at this + i.
inline constexpr int kThermalAmplitudeOffset = kNormalQuantiles;

/// Entries 0..2047: quantiles of the standard normal distribution for the
/// upper-tail probabilities 0.5 - i/4097 (entry 0 is 0).  Entry 2048 + i: the
/// thermal amplitude (Å) of atom index i, 1 <= i <= 10.  A thermal
/// displacement component is a quantile picked at random, times the
/// amplitude, with a random sign.
using ThermalTable = std::array<double, kNormalQuantiles + kMaxAtoms + 1>;

/// Fills `table` with the normal quantiles and, for every atom with a positive
/// Debye temperature, computes its one-dimensional r.m.s. vibration amplitude
/// at `temperature_K`, stores it in the atom's TAmp and in the table.  T = 0
/// leaves the zero-point vibration only; T < 0 switches vibration off (every
/// such amplitude 0).  Atoms with TDebye <= 0 keep their TAmp.
void ComputeThermalAmplitudes(ThermalTable& table, List<AtomRecord>& atoms, double temperature_K);

/// The Debye factor F(x) = phi(x)/x + 1/4 of the mean-square displacement,
/// x = TDebye / T > 0, with phi Debye's function; <u_x^2> = 3 hbar^2 F / (M k TDebye).
double DebyeDisplacementFactor(double x);

/// Upper-tail standard-normal quantile for the tail probability 0 < b <= 0.5,
/// Abramowitz and Stegun 26.2.23 (|error| < 4.5e-4).
double NormalUpperQuantile(double b);

}  // namespace quarnix
