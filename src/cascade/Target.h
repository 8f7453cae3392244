#pragma once
// The collision engine: which lattice atoms a moving particle hits in one
// step, the binary kinematics of every pair, the energy balance of the step,
// the recoils it sets in motion, and the straight free flight between
// collisions with the exits through the target's surfaces.
//
// Lengths in Å, energies in eV, masses in amu, times in s; positions in
// crystal coordinates.

#include <array>
#include <cmath>
#include <cstdint>

#include "cascade/Particle.h"
#include "target/EDT.h"
#include "util/Constants.h"
#include "util/List.h"
#include "util/Vector3.h"

namespace quarnix {

class Simulation;

/// Time of flight of an atom of mass M (amu) over L Å at E eV is
/// L / sqrt(E/M) × this constant (s): sqrt(amu/(2 eV)) × 1 Å.
inline constexpr double kTimeOfFlightConstant = 7.21958e-15;

/// Folds one coordinate into the periodic cell of length `length` centred on
/// 0: first modulo the cell (so that recoil starts and long steps far from the
/// cell are folded correctly), then into (−L/2, L/2].  `half` is L/2.
inline double FoldIntoCell(double x, double length, double half) {
    // Well inside the half cell (nearly every call) the quotient truncates to
    // zero, and x - length·(±0) is x, with +0 for either zero: the same bits
    // without the library call and the division.
    if (std::fabs(x) < 0.999 * half) return x + 0.0;
    x = std::fmod(x, length);
    return x - length * std::trunc(x / half);
}

/// The collision engine of the run (one instance, a member of the Simulation).
///
/// A collision step (`CollisionStep`) takes the particle at the head of the
/// cascade stack and the candidates of the last crystal query: `Phase1`
/// computes every candidate's binary collision (`PairCollision`) and keeps
/// those whose collision point lies within the simultaneity window of the
/// nearest one; `ElectronicLossCollision` adds the electronic losses;
/// `EnergyBalance` scales projectile, recoil and electronic energies so that
/// they add up to the energy before the step; `CreateRecoils` turns each
/// partner into a recoil at the end of the stack or into deposited damage;
/// `Makecollision` moves the projectile to its new state or stops it.
/// Without partners the particle makes a free-flight step
/// (`IncrementPosition`).
///
/// The engine reads and writes the Simulation's lists (cascade stack,
/// finished list, candidates), tables and damage grid; atom masses and
/// atomic numbers are cached by `Init` from the atom list.
class Target {
public:
    // --- State of the collision step -------------------------------------------------
    List<Particle> Partners;         ///< one record per candidate of the step, candidate order
    List<Vector3> RecentPartners;    ///< absolute equilibrium positions hit in the last collision step
    double InteractionRadius = 0.0;  ///< Å
    double ForwardFloor = 0.0;       ///< smallest forward exclusion distance and free-flight step, Å
    double ThresholdEnergy = 0.0;    ///< eV: at or below it a particle stops
    double SimultaneityWindow = 0.0; ///< SD2: collision points this much beyond the nearest are hit too, Å
    double Temperature = 0.0;        ///< K, handed to the damage deposits
    Particle projectile;             ///< the head of the stack at the start of the step (P)
    Particle scratch;                ///< the projectile's new state (Q)
    Vector3 cell{5.431, 5.431, 5.431};        ///< periodic cell of the current crystal, Å
    Vector3 halfCell{2.7155, 2.7155, 2.7155};  ///< half of it, Å
    Vector3 beamAxis = kUnitX;       ///< the dose step's beam direction, for the lateral spread

    // --- Statistics of the dose step (read by the step statistics) -----------------
    std::uint64_t RepeatedPartners = 0;  ///< candidates dropped as hit in the previous step
    long double PartnerSum = 0.0L;       ///< partners of every successful collision step

    /// True when the last `CollisionStep` or `IncrementPosition` moved the
    /// particle it took to the finished list.
    bool headFinished = false;

    /// Sets the cell (a null vector stands for 5.431 Å on each edge), the
    /// interaction radius, the forward floor (`ghi_limit` as the run set-up
    /// adjusted it, plus the geometric tolerance), the threshold energy, the
    /// simultaneity window and the temperature; caches the masses and atomic
    /// numbers of `sim`'s atom list.  Empties the partner lists.
    void Init(const Simulation& sim, const Vector3& cell_lengths, double interaction_radius,
              double ghi_limit, double threshold_energy, double sd2, double temperature);

    /// Makes `cell_lengths` the periodic cell (entering another layer).
    void SetCell(const Vector3& cell_lengths);

    /// Folds a position into the current cell, axis by axis.  In a turned
    /// grain the fold is made along the grain's own cell axes.
    Vector3 Fold(const Vector3& v) const {
        if (!grainTurned_) return FoldAlongAxes(v);
        return grain_.Apply(FoldAlongAxes(grain_.ApplyTransposed(v)));
    }

    /// The lattice of the current layer is turned by `rotation` (a
    /// polycrystalline grain): positions relative to the cell are folded and
    /// the electron density is read in the grain's own frame.
    void SetGrain(const Matrix3& rotation) {
        grain_ = rotation;
        grainTurned_ = true;
    }
    /// The lattice is back in the crystal's own orientation.
    void ClearGrain() { grainTurned_ = false; }
    bool GrainTurned() const { return grainTurned_; }

    /// A step through a random medium: the electron density of the path is
    /// read as if the path started at `point` of the cell (a point drawn
    /// uniformly, so that the density seen is that of no particular place of
    /// the cell).  Cleared with `ClearDensityPoint`.
    void SetDensityPoint(const Vector3& point) {
        densityPoint_ = point;
        densityAtPoint_ = true;
    }
    void ClearDensityPoint() { densityAtPoint_ = false; }

    /// Mass (amu) and atomic number of atom index i (1-based; 0 gives 0).
    double Mass(int i) const { return mass_[static_cast<std::size_t>(i)]; }
    int AtomicNumber(int i) const { return z_[static_cast<std::size_t>(i)]; }

    // --- One collision step -----------------------------------------------------------

    /// Binary collision of the scratch projectile `q` with the candidate copy
    /// `c` from the nuclear tables.  `c` becomes the partner record (Energy =
    /// T/E, Ghi = distance X to the collision point, Dir = recoil momentum in
    /// units of the projectile's, site position moved to the recoil's start);
    /// `q` gets the projectile's energy after the collision and its position
    /// at the collision point.  Updates `min_x` and the two loss sums.
    void PairCollision(Simulation& sim, Particle& q, Particle& c, double& min_x, double& loss_sum,
                       double& other_sum);

    /// Chooses the partners of the step among `sim.Candidates` for the
    /// particle in `projectile`.  Outputs: r² of the unnormalised new
    /// direction, ΣT/E of the partners hit, the sum of their pair losses, the
    /// new unit direction (zero when all momentum went to the partners) and
    /// the displacement D to the farthest collision point of the step.
    /// Returns the number of partners hit (0: none, outputs untouched).
    /// No pair at all to compute ends the run (status 400).
    int Phase1(Simulation& sim, double& r2, double& sum_fraction, double& loss_sum,
               Vector3& new_dir, Vector3& displacement);

    /// One collision step of the head of `sim.CascadeStack`.  Returns the
    /// number of partners, or −1 when there is none (the caller then makes a
    /// free-flight step).
    int CollisionStep(Simulation& sim);

    /// Electronic loss of the step (eV): the local loss of every partner hit
    /// plus the loss along the path D; `energy_after` is E·r².
    double ElectronicLossCollision(Simulation& sim, double energy_after, const Vector3& displacement,
                                   const Vector3& new_dir);

    /// Normalisation factor of the step's energies: f = 1/(ΔE/E + r² + ΣT/E),
    /// lowered when recoils and electrons would take more than E.  Sets the
    /// scratch projectile's energy (E = the projectile's energy).
    double EnergyBalance(double r2, double sum_fraction, double electronic_loss);

    /// Turns every partner hit into a recoil at the end of the cascade stack,
    /// or, when it receives at most its displacement energy plus the
    /// threshold, into damage deposited in the grid.
    void CreateRecoils(Simulation& sim, double f);

    /// Moves the projectile to the collision point with its new direction,
    /// exclusion distance, counters, time and lateral spread, and either puts
    /// it back at the head of the stack or stops it.
    void Makecollision(Simulation& sim, const Vector3& displacement, const Vector3& new_dir);

    // --- Free flight ------------------------------------------------------------------

    /// A straight step of length Ghi (at least the forward floor) of the head
    /// of `sim.CascadeStack`: the particle leaves through the front or back
    /// surface (depths `front`, `back`, Å), or loses electronic energy and
    /// goes on or stops.
    void IncrementPosition(Simulation& sim, double front, double back);

    /// Electronic loss (eV) of `particle` along the step `step` from its
    /// position, with no collision partner.
    double ElectronicLossFlight(Simulation& sim, const Particle& particle, const Vector3& step);

private:
    /// Time-weighted running mean and maximum of the distance of `p` from
    /// the beam line through its start; `dt` is the time of the last segment.
    void UpdateLateral(Particle& p, double dt) const;
    /// Moves the head of the stack to the finished list.
    void FinishHead(Simulation& sim, const Particle& record);
    /// The end of a move: a particle above the threshold energy goes on (it
    /// becomes the head record again); below it the ion is implanted or the
    /// recoil becomes an interstitial, and it joins the finished list.  Any
    /// other status is reported on the error stream, prefixed by
    /// `wrong_status`, and the particle is finished as it is.
    void GoOnOrStop(Simulation& sim, Particle& p, const char* wrong_status);

    /// Folds each coordinate into the cell along the crystal's axes.
    Vector3 FoldAlongAxes(const Vector3& v) const {
        return {FoldIntoCell(v.x, cell.x, halfCell.x), FoldIntoCell(v.y, cell.y, halfCell.y),
                FoldIntoCell(v.z, cell.z, halfCell.z)};
    }
    /// The path loss of `particle` (length `length`, energies `e0` and `e1`,
    /// first partner `partner_z`) along the path that `PathInTable` carried
    /// into the frame in which the electron-density table is read (start
    /// `start_in_table`, unit `direction`); the nearby atoms are carried
    /// there as well.  `prepared`: the fast engine's points of this path,
    /// when already worked out.
    double PathLoss(Simulation& sim, const Particle& particle, const Vector3& start_in_table,
                    const Vector3& direction, double e0, double e1, double length, int partner_z,
                    const EDT::SampledPath* prepared = nullptr);
    /// Where the path of `particle` along `u` starts, and where it runs, in
    /// the frame in which the electron-density table is read.
    void PathInTable(const Particle& particle, const Vector3& u, Vector3& start,
                     Vector3& direction) const;

    EDT::SampledPath preparedPath_;  ///< the fast engine's points of the collision's path
    Matrix3 grain_;               ///< orientation of the current grain
    bool grainTurned_ = false;
    Vector3 densityPoint_;        ///< where a random-medium path is read in the density table
    bool densityAtPoint_ = false;
    List<Vector3> sampledNearby_;  ///< nearby atoms in the density table's frame

    std::array<double, kMaxAtoms + 1> mass_{};
    std::array<int, kMaxAtoms + 1> z_{};
};

}  // namespace quarnix
