#pragma once
// Scattering tables shared by the table tests: each is computed at most once
// per test process.
//
// A full table costs about 0.6 s in an optimised build and ten to
// twenty times more under the sanitizers; there the pairs are computed on a
// subset of the energies (the same code on fewer calls).

#include <vector>

#include "tables/TC.h"

namespace quarnix::test {

/// True in the sanitizer build, where tables are computed on a subset of energies.
constexpr bool kReducedTables =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

/// The energy indices computed for the shared pairs: all 72, or a spread
/// subset (first, last, every decade, and those the physics checks use).
const std::vector<int>& ComputedEnergyIndices();

enum class Pair { BoronInSilicon, SiliconInSilicon };

/// The calculation of a pair (universal potential), computed on
/// ComputedEnergyIndices() on first use.
const TC& ComputedPair(Pair pair);

}  // namespace quarnix::test
