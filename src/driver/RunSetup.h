#pragma once
// Preparing the run and each of its dose steps.

#include <string>

namespace quarnix {

class Simulation;
struct ImplantRecord;

/// The row of StoppingModels named exactly `name` ("None", "ZBL", "Our" or
/// the help row "?"); -1 when no row has that name.
int SelectStoppingModel(const std::string& name);

/// The row of IonizationModels named exactly `name` ("ZBL", "BK", "CGJ" or
/// "MP"); -1 when no row has that name.
int SelectIonizationModel(const std::string& name);

/// Once per run, before the first dose step: resolves the model names (an
/// unknown name ends the run with the list of names, status 502 or 503),
/// opens the plot pipes when `open_pipes` is set, fixes the collision
/// parameters, seeds the generator, builds the target frame, the interaction
/// tables (when `load_tables` is set) and the target, and makes the first
/// layer and its crystal current.  `argv[1]` is the input file path.
void RunSetup(Simulation& sim, int argc, char** argv, bool load_tables, bool open_pipes);

/// Copies the values of a dose step's record into the run (projectile
/// species, dose distribution and splitting flag, ion, energy, beam, ions,
/// dose, temperature, rare-event level, RS0 per layer).
void CopyStepRecord(Simulation& sim, const ImplantRecord& record);

/// Scales the electronic stopping of the ions that a measured random-stopping
/// curve covers in each layer (`StoppingNormalization`), unless
/// `NormalizeStopping` is 0 or no stopping model is selected.  Called by
/// `RunSetup` once the target is built.
void ConfigureStoppingNormalization(Simulation& sim);

/// At the start of dose step `step` (1-based): copies the record into the run
/// and prepares the beam, the thermal amplitudes, the histograms, the per-step
/// counters, the weight of one simulated ion and the damage grid, and writes
/// the header of the per-ion table.
void BeginDoseStep(Simulation& sim, const ImplantRecord& record, int step);

}  // namespace quarnix
