#pragma once
// The program's entry point and the order of the whole run.

#include <cstdint>
#include <iosfwd>

namespace quarnix {

class Simulation;

/// The program: banner, parameters, then display mode or the simulation, and
/// finally the join of split doses.  Returns the exit status; a fatal
/// condition returns its own status after writing its message on standard error.
int RunMain(int argc, char** argv);

/// The program's version, as the banner and --version show it.
const char* ProgramVersion();

/// Writes the start-up banner.
void PrintBanner(std::ostream& out);

/// The display switch: the leading decimal integer of `text` (optional blanks
/// and sign, then digits); text without such a prefix gives 0.
long DisplaySwitch(const char* text);

/// Number of ions run in a dose step: NumberOfImplants, or more when the
/// implant window receives more than one real ion per simulated ion.
/// A non-positive NumberOfImplants is rejected.
std::int32_t ComputeNTotal(std::int32_t number_of_implants, double dose_per_cm2, double win_a,
                           double win_b);

/// The simulation proper: set-up, every dose step with its ions, the join.
void RunSimulation(Simulation& sim, int argc, char** argv);

}  // namespace quarnix
