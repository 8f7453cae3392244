#pragma once
// The check of a run's parameters as a whole, once they are read and
// completed and before any table is computed or file written.

namespace quarnix {

class Simulation;

/// Ends the run with a message naming the keyword, its value and what is
/// allowed when a parameter is physically impossible or contradicts another:
/// energies, angles and doses of every dose step, the wafer orientation and
/// the beam, the atoms, and every layer (lattice, angles, depth range, type,
/// basis atoms) and the way the layers follow one another.  A gap between
/// layers ends the run with the status of a depth without a layer; every
/// other case with the status of a parameter the run cannot use.
void CheckParameters(const Simulation& sim);

}  // namespace quarnix
