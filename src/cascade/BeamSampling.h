#pragma once
// Sampling of the start of an ion: beam direction, angular divergence, start
// point and start energy, and the random crystal orientation of polycrystalline
// and amorphous material.
//
// Every function that takes the generator draws from it in a fixed order;
// that order is part of the simulator's behaviour (one stream for the whole
// run).  For one ion the order of calls is ApplyDivergence,
// SampleStartPosition, SampleEnergy.
//
// Lengths in Å, energies in eV, angles in degrees; positions and directions in
// crystal coordinates.

#include "cascade/Ranmar.h"
#include "util/Vector3.h"

namespace quarnix {

/// Fills `out` with a rotation uniformly distributed over all orientations,
/// Rz(φ)·Ry(θ)·Rz(ψ), with cos θ uniform on [-1, 1].  At least eight draws.
void RandomRotation(Ranmar& rng, Matrix3& out);

/// Turns the unit direction `dir` in place by a random angle within the beam
/// divergence and leaves it a unit vector.  `div_type` 0: uniform cone of
/// half-angle `divergence_deg`; 1: raised-cosine polar distribution; any other
/// value: all directions on the rim of the cone (half-angle scaled by 1/√2 for
/// types 1 and 2).  The draws are made even when `divergence_deg` is 0.
void ApplyDivergence(Ranmar& rng, Vector3& dir, int div_type, double divergence_deg);

/// Beam direction of a dose step in crystal coordinates.  With `miller` ≠ 0 it
/// is the crystal direction `dir`, normalised; otherwise it follows from the
/// tilt `tha_deg` and twist `phi_deg` in the target frame, turned back to
/// crystal coordinates with the transposed `frame`.  No draw.
Vector3 ComputeBeamDirection(int miller, const Vector3& dir, double tha_deg, double phi_deg,
                             const Matrix3& frame);

/// Start point of one ion.  With `randomize` ≠ 0, a point W is drawn in the
/// implantation window (y spans `win_b`, z spans `win_a`, Å) and the ion
/// starts where the line through W along `dir` crosses the front surface
/// (row 0 of `frame` = 0), one unit of `dir` behind it.  With `randomize` = 0
/// returns `pos` and draws nothing.
Vector3 SampleStartPosition(Ranmar& rng, const Vector3& dir, int randomize, const Vector3& pos,
                            double win_a, double win_b, const Matrix3& frame);

/// Start energy of one ion (eV).  A nonzero `energy_percentage` first sets
/// `energy_sigma` to that percentage of `energy` (kept for later ions).
/// `energy_spread` 1: uniform of full width `energy_sigma`; 2: Gaussian of
/// standard deviation `energy_sigma`; otherwise `energy` with no draw.  The
/// result is not clamped.
double SampleEnergy(Ranmar& rng, double energy, int energy_spread, double& energy_sigma,
                    double energy_percentage);

}  // namespace quarnix
