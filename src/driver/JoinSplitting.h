#pragma once

namespace quarnix {

class Simulation;

/// Joins the depth profiles of the pieces of every split dose into one profile per species.
void JoinSplitting(Simulation& sim);

}  // namespace quarnix
