#pragma once
// Bookkeeping after every ion and at the end of every dose step, and the
// display mode that shows an earlier run's results.

#include <cstdint>
#include <iostream>

namespace quarnix {

class Simulation;

/// After every ion: adds the ions among the finished particles (back
/// scattered, implanted, outside, not followed) to the histogram and position
/// map of their species and prints one line for each, updates the step's
/// collision and distance sums and the running mean cross-section, writes the
/// profiles every REInterval ions past REThreshold (REInterval 0: never),
/// appends the ion's deposited defects to DDBC.dat in the working directory
/// and advances the ion number.  Returns the number the next ion will carry.
std::uint32_t EndOfIon(Simulation& sim);

/// At the end of dose step `step` (1-based): prints the collision statistics
/// (with Verbose), writes the damage file and the step's profile files
/// (prefix HSTFile followed by the two-digit step number, the names the join
/// reads), releases the step's stopping tables, waits for a number on `in`
/// while PAUSE is non-zero, prints Sigma_0 and appends the energy and the
/// mean cross-section to CrossSectionMartin_vs_Energy in the working directory.
void StepStatistics(Simulation& sim, int step, std::istream& in = std::cin);

/// Display mode: for every dose step of the ImplantList, opens a plot window
/// titled "HISTOGRAM: " + HSTFile + step number, plots that step's profiles
/// and waits for Enter on `in`.  Earlier windows stay open until the process
/// ends.  `argc` and `argv` are the command line (not needed by the plots).
void ShowResults(Simulation& sim, int argc, char** argv, std::istream& in = std::cin);

}  // namespace quarnix
