#pragma once
// Bookkeeping after every ion and at the end of every dose step, and the
// display mode that shows an earlier run's results.

#include <cstdint>

namespace quarnix {

class Simulation;

/// Records the finished particles of the ion just run; returns the number the
/// next ion of the step will carry.
std::uint32_t EndOfIon(Simulation& sim);

/// Writes the files and statistics of dose step `step` (1-based).
void StepStatistics(Simulation& sim, int step);

/// Display mode: plots the results of an earlier run, step by step.
void ShowResults(Simulation& sim, int argc, char** argv);

}  // namespace quarnix
