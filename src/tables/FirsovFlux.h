#pragma once
// Firsov's electron-exchange friction between two atoms, evaluated with
// spherical electron densities (atomic units throughout).
//
// In a slow collision every electron that crosses the plane dividing the two
// atoms changes frames and takes the momentum m·v of the relative motion with
// it (O. B. Firsov, Sov. Phys. JETP 9 (1959) 1076).  The flux through the
// plane is (1/4)·n·v̄ per unit area, n the electron density and v̄ = (3/4)·v_F
// the mean speed of the local Fermi gas, v_F = (3π²n)^(1/3); the plane lies
// perpendicular to the internuclear axis where Firsov's Thomas-Fermi atoms
// share the distance R in the ratio (Z1/Z2)^(1/6).  The friction force is
// then v·F(R) with F(R) = ∫ (1/4)·n·v̄ dS over the plane, and a straight pass
// loses v·∫F(R(x)) dx.  Cheshire, Dearnaley and Poate (Proc. R. Soc. A 311
// (1969) 47) used the same flux with Hartree-Fock-Slater densities in place
// of the Thomas-Fermi ones.

#include <functional>

namespace quarnix {

/// A spherical electron density: electrons per bohr³ at a radius in bohr.
using SphericalDensity = std::function<double(double)>;

/// F(R): the flux through the dividing plane of atoms 1 and 2 (atomic
/// numbers z1, z2, densities n1, n2 superposed) at internuclear distance R
/// (bohr); hartree per (bohr · a.u. of speed).
double FirsovFriction(const SphericalDensity& n1, double z1, const SphericalDensity& n2, double z2,
                      double R);

/// Stopping per unit speed (hartree/bohr per a.u.) of a medium of
/// `atoms_per_bohr3` atoms 2 for atom 1 passing on straight lines: every
/// partner within impact parameter `disc_radius` counts along ±`leg` of its
/// closest approach (bohr).  With both infinite it is 4π·N·∫R²F(R)dR.
double FirsovStoppingPerSpeed(const SphericalDensity& n1, double z1, const SphericalDensity& n2,
                              double z2, double atoms_per_bohr3, double disc_radius, double leg);

}  // namespace quarnix
