#include "driver/EndOfIon.h"

#include "driver/Simulation.h"

namespace quarnix {

std::uint32_t EndOfIon(Simulation& sim) {
    sim.FinishedList.Clear();
    return ++sim.IonNumber;
}

void StepStatistics(Simulation&, int) {}

void ShowResults(Simulation&, int, char**) {}

}  // namespace quarnix
