#pragma once
// Self-consistent LDA ground state of a neutral free atom.

#include <vector>

#include "atom/Configuration.h"
#include "atom/RadialGrid.h"

namespace quarnix::atom {

/// Numerical settings of the atomic solver.  The defaults reproduce the NIST
/// LDA reference energies to well below their last printed digit (1e-6 hartree).
struct AtomOptions {
    double r_min_times_z = 1e-6;  ///< first radius times Z, bohr
    double r_max = 50.0;          ///< last radius, bohr
    double step = 0.003;          ///< spacing in ln r
    int max_iterations = 200;     ///< self-consistency iterations
    double tolerance = 1e-11;     ///< on AtomResult::residual
    double mixing = 0.5;          ///< linear part of the Anderson mixing
    int history = 6;              ///< iterations kept by the Anderson mixing
};

/// Kohn-Sham eigenvalue of one occupied subshell.
struct OrbitalLevel {
    Shell shell;
    double eigenvalue = 0.0;  ///< hartree
};

/// Total energy and its parts, hartree.
struct EnergyParts {
    double total = 0.0;
    double kinetic = 0.0;
    double hartree = 0.0;               ///< (1/2) Integral rho V_H
    double electron_nucleus = 0.0;      ///< -Z Integral rho / r
    double exchange_correlation = 0.0;  ///< Integral rho eps_xc
};

/// The converged atom.
struct AtomResult {
    int atomic_number = 0;
    RadialGrid grid;
    std::vector<double> density;  ///< electrons per bohr^3 at the grid radii
    std::vector<OrbitalLevel> levels;
    /// The part of `density` each level holds (its occupation included), in
    /// the order of `levels`: the shells of the last iteration, whose sum is
    /// `density`.
    std::vector<std::vector<double>> level_density;
    EnergyParts energy;
    int iterations = 0;
    /// Self-consistency residual of the last iteration: the norm
    /// sqrt(Integral (V_out - V_in)^2 r^2 dr) of the change of the potential.
    double residual = 0.0;
    bool converged = false;
};

/// Solves the neutral atom `atomic_number` (1..92) in its ground
/// configuration: non-relativistic, spin-unpolarised LDA (Slater exchange,
/// VWN correlation), point nucleus, spherically averaged fixed occupations.
AtomResult SolveAtom(int atomic_number, const AtomOptions& options = {});

}  // namespace quarnix::atom
