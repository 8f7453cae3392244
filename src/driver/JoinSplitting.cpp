#include "driver/JoinSplitting.h"

#include "driver/Simulation.h"

namespace quarnix {

void JoinSplitting(Simulation&) {}

}  // namespace quarnix
