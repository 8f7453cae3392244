#pragma once
// Numerical parameters and physical constants shared by the subsystems.

#include <numbers>

namespace quarnix {

// ---------------------------------------------------------------------------
// Adjustable numerical parameters
// ---------------------------------------------------------------------------

/// Geometric tolerance of the cascade, Å: added to the free path at set-up and
/// again for the shortest free-flight step.
inline constexpr double kGeometricTolerance = 1.0862e-05;

/// Number of atom indices the run can hold (1-based; index 0 means no atom).
inline constexpr int kMaxAtoms = 10;

/// Number of per-layer slots of the per-layer values (RS0, stopping tables).
inline constexpr int kMaxLayerSlots = 5;

// ---------------------------------------------------------------------------
// The two values of pi
// ---------------------------------------------------------------------------

/// Full double precision: geometry, physics tables and the cascade.
inline constexpr double kPi = std::numbers::pi;

/// Rounded value used where run control and output convert angles (the beam
/// tilt and twist of a dose step) and areas.  Kept separate so that printed
/// results stay identical to those of earlier runs.
inline constexpr double kPiRounded = 3.141592654;

}  // namespace quarnix
