#pragma once
// Element symbols and ground-state electron configurations of the neutral
// atoms H to U, as used by the atomic-structure program.

#include <string>
#include <string_view>
#include <vector>

namespace quarnix::atom {

/// Highest atomic number the atomic-structure program knows.
inline constexpr int kMaxAtomicNumber = 92;

/// One subshell n l with its (spherically averaged) occupation.
struct Shell {
    int n = 0;                ///< principal quantum number
    int l = 0;                ///< orbital angular momentum
    double occupation = 0.0;  ///< number of electrons, 0 < occupation <= 2(2l+1)
};

/// Chemical symbol of element `atomic_number` (1..92), e.g. "Si"; empty outside 1..92.
std::string_view ElementSymbol(int atomic_number);

/// The ground configuration of the neutral atom, one shell per occupied
/// subshell, ordered by n and then l (1s, 2s, 2p, 3s, 3p, 3d, 4s, ...).
/// These are the configurations of the NIST LDA atomic reference data
/// (Kotochigova et al., Phys. Rev. A 55, 191 (1997)).  Empty outside 1..92.
std::vector<Shell> GroundConfiguration(int atomic_number);

/// The configuration written out shell by shell, e.g. "1s2 2s2 2p2".
std::string FormatConfiguration(const std::vector<Shell>& shells);

/// Spectroscopic letter of angular momentum l (s, p, d, f).
char OrbitalLetter(int l);

}  // namespace quarnix::atom
