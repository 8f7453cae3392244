#pragma once
// The quarnix-atom command: free-atom density tables for the electron-density
// superposition, computed from first principles.

#include <ostream>
#include <string>
#include <vector>

namespace quarnix::atom {

/// Runs `quarnix-atom --out DIR [Z ...]` with `args` (the arguments after the
/// program name): for each atomic number Z (all of 1..92 when none is given)
/// solves the free atom, writes its table "N%02d.den" into DIR (created if
/// needed) and prints "Z symbol total-energy" (hartree, "%.6f") on `out`.
/// Returns the exit status: 0, 1 when an atom does not converge, 2 for a
/// usage error (explained on `err`).  A table that cannot be written ends the
/// run through Fatal (status 301).
int RunAtomProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quarnix::atom
