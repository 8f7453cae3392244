#include "cascade/Cascade.h"

#include "driver/Simulation.h"

namespace quarnix {

void RunIon(Simulation&) {}

}  // namespace quarnix
