#pragma once

namespace quarnix {

class Simulation;

/// Follows one ion of the current dose step and its cascade until every
/// particle has stopped, left the target or been abandoned.
void RunIon(Simulation& sim);

}  // namespace quarnix
