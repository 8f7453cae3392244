#include "driver/Simulation.h"

#include "input/Parameters.h"

namespace quarnix {

Simulation::Simulation() {
    // The generator starts from its fixed seeds; the run re-seeds it with
    // Seed1 and Seed2 at set-up.
    rng.Init(1802, 9373);
    CurrentLayer = LayerRecord{};
}

Simulation::~Simulation() {
    if (OutputFile.is_open()) OutputFile.close();
}

void Simulation::SetDefaults() {
    StoreKeywordDefaults(*this);

    // Run-control values that no keyword sets.
    LatticeBlockFactor = 0.5;
    MinImpact2 = 1e10;
    WEffective = 1.0;
    FreeFlightLimit = 50;
    RS0 = 1.8;
    SelectedStopping = 2;
    SelectedIonization = 1;
    for (auto& row : SpecificPotential) row.fill(0);
    ProjectileAtoms.fill(0);
    StepDoseDistribution.fill(0.0);
}

std::vector<std::int32_t> Simulation::ProjectileSpecies() const {
    return DistinctAtoms(std::span(ProjectileAtoms).first(static_cast<std::size_t>(ProjectileCount)));
}

int Simulation::AtomsPerIon(std::int32_t species) const {
    int count = 0;
    for (int i = 0; i < ProjectileCount; ++i)
        if (ProjectileAtoms[static_cast<std::size_t>(i)] == species) ++count;
    return count;
}

}  // namespace quarnix
