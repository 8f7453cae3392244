#pragma once
// Preparing the run and each of its dose steps.

namespace quarnix {

class Simulation;
struct ImplantRecord;

/// Once per run, before the first dose step: resolves the model names, opens
/// the plot pipes, fixes the collision parameters, seeds the generator, builds
/// the target frame, the interaction tables and the target.
void RunSetup(Simulation& sim, int argc, char** argv, bool load_tables, bool open_pipes);

/// At the start of dose step `step` (1-based): copies the record into the run
/// and prepares the beam, the thermal amplitudes, the histograms, the weight of
/// one simulated ion and the damage grid.
void BeginDoseStep(Simulation& sim, const ImplantRecord& record, int step);

}  // namespace quarnix
