#pragma once

#include <cstdint>

namespace quarnix {

/// Rare-event splitting makes at most this many copies of one ion (split
/// depths that fell together would otherwise multiply it 2^levels times).
inline constexpr std::uint32_t kMaxSplitCopiesPerIon = 65536;

class Simulation;

/// Follows one ion of the current dose step and its cascade until every
/// particle has stopped, left the target or been abandoned.
void RunIon(Simulation& sim);

}  // namespace quarnix
