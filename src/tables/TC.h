#pragma once
// Scattering-table calculation: the outcome of one binary collision of two
// screened nuclei on a fixed grid of energies and impact parameters.

#include <array>
#include <iosfwd>
#include <memory>
#include <string>

#include "input/Input.h"
#include "tables/SSF.h"
#include "tables/ScatteringIntegral.h"
#include "util/Vector3.h"

namespace quarnix {

/// Number of projectile energies of every nuclear table.
inline constexpr int kEnergyCount = 72;
/// Number of impact parameters of every nuclear table.
inline constexpr int kImpactCount = 51;
/// Number of values per (energy, impact parameter) record.
inline constexpr int kValueCount = 7;

/// Projectile energies of the nuclear tables, eV, ascending: 10 eV to
/// 8.25 MeV, 12 per decade.  The values are those of the stored tables, odd
/// ones included (the fourth of each decade is 20.0854661·10^k, i.e. e³, and
/// the second of the first decade reads 12.11527659, unlike the later ones):
/// every table on disk was computed on exactly these points.
inline constexpr std::array<double, kEnergyCount> EnergyGrid = {
    10.0,        12.11527659, 14.67799268, 20.08546611, 21.5443469,  26.10157216,
    31.6227766,  38.31186849, 46.41588834, 56.23413252, 68.12920691, 82.54041852,
    100.0,       121.1527569, 146.7799268, 200.8546611, 215.443469,  261.0157216,
    316.227766,  383.1186849, 464.1588834, 562.3413252, 681.2920691, 825.4041852,
    1000.0,      1211.527569, 1467.799268, 2008.546611, 2154.43469,  2610.157216,
    3162.27766,  3831.186849, 4641.588834, 5623.413252, 6812.920691, 8254.041852,
    10000.0,     12115.27569, 14677.99268, 20085.46611, 21544.3469,  26101.57216,
    31622.7766,  38311.86849, 46415.88834, 56234.13252, 68129.20691, 82540.41852,
    100000.0,    121152.7569, 146779.9268, 200854.6611, 215443.469,  261015.7216,
    316227.766,  383118.6849, 464158.8834, 562341.3252, 681292.0691, 825404.1852,
    1000000.0,   1211527.569, 1467799.268, 2008546.611, 2154434.69,  2610157.216,
    3162277.66,  3831186.849, 4641588.834, 5623413.252, 6812920.691, 8254041.852,
};

/// Impact parameters of the nuclear tables, Å, ascending, 51 points.
///
/// The lookup interpolates ln T linearly in p, which is exact where T falls
/// exponentially with p.  The grid is spaced so that, with T exact at the
/// points, the nuclear stopping cross-section of the interpolated T stays
/// within 1 % of the scattering integral of the same potential (measured for
/// B, P, As, In and Sb in Si and O from 0.5 to 500 keV: within 0.71 %):
///  - 0.0005 to 0.5 Å, ten points per decade (the rounded series 1, 1.25,
///    1.6, 2, 2.5, 3.15, 4, 5, 6.3, 8): close collisions, where T changes
///    from Tmax to its Rutherford tail on the scale of the collision
///    diameter, which shrinks with the energy;
///  - 0.6 to 4.0 Å every 0.2 Å: the screened tail, where ln T is nearly
///    straight in p;
///  - 4.5 Å, and 5 Å, beyond the 4.99 Å screening cut-off (no transfer
///    there; the lookup ends at 5 Å).
inline constexpr std::array<double, kImpactCount> ImpactGrid = {
    0.0005, 0.00063, 0.0008, 0.001, 0.00125, 0.0016, 0.002, 0.0025, 0.00315, 0.004, 0.005, 0.0063, 0.008,
    0.01,   0.0125,  0.016,  0.02,  0.025,   0.0315, 0.04,  0.05,   0.063,   0.08,  0.1,   0.125,  0.16,
    0.2,    0.25,    0.315,  0.4,   0.5,     0.6,    0.8,   1.0,    1.2,     1.4,   1.6,   1.8,    2.0,
    2.2,    2.4,     2.6,    2.8,   3.0,     3.2,    3.4,   3.6,    3.8,     4.0,   4.5,   5.0,
};

/// The seven values of one collision, in table order:
///  0 projectile asymptote abscissa (Å): where the projectile's outgoing line
///    crosses its incoming line, along the incidence direction, from the
///    target atom's initial position; 0 without deflection;
///  1 recoil asymptote abscissa (Å): where the recoil's outgoing line crosses
///    the incidence axis through the target atom's initial position;
///  2 cosine of the recoil angle to the incidence direction;
///  3 projectile final energy (eV);  4 recoil energy (eV);
///  5, 6 reserved, always 0.
using CollisionValues = std::array<double, kValueCount>;

/// The nuclear scattering table of one projectile-target pair.
///
/// `Collide` integrates one collision: both nuclei move in three dimensions
/// under the screened Coulomb force of the pair's `SSF`, with the
/// velocity-Verlet scheme at a fixed step (the time the projectile needs for
/// 0.001 Å at its initial speed), from 3 Å before the target atom until the
/// two are more than 10 Å apart and receding.
///
/// That step does not resolve close collisions at high energy (B in Si at
/// 464 keV and 0.0005 Å: T 28 % high), and the stopping follows T.  A table
/// record therefore takes from the trajectory only what the centre-of-mass
/// scattering angle does not give, the asymptote abscissae (values 0 and 1);
/// the energies and the recoil direction come from the converged quadrature
/// of the same potential (`ScatteringIntegral`) by elastic kinematics:
/// T = Tmax sin²(theta/2), the recoil leaving at (pi - theta)/2 to the
/// incidence, so its cosine is sin(theta/2), and the projectile keeping E - T.
/// From the screening cut-off (4.99 Å) on no force acts and nothing is
/// transferred.
///
/// One instance serves every pair in turn: `Init`, then `CalculateIndex` for
/// every energy in order, then `SAVE_ASCII`.
class TC {
public:
    TC();
    ~TC();
    TC(const TC&) = delete;
    TC& operator=(const TC&) = delete;

    /// Stores the pair (atomic numbers, masses in amu), fills the screening
    /// tables for the pair's potential type [trunc Z1][trunc Z2] of
    /// `potentials` (table files from `table_dir`) and allocates a table of
    /// nE energies with every value 1.0.
    void Init(double Z1, double Z2, double W1, double W2, int nE, const SpecificPotentialTable& potentials,
              const std::string& table_dir);

    /// Computes the records of energy index iE (one per impact parameter:
    /// values 0 and 1 of `Collide`, 2 to 4 of the scattering integral, 5 and
    /// 6 zero) and writes the progress
    /// texts (each followed by backspaces, no line end) to `progress`.
    void CalculateIndex(int iE, std::ostream& progress);

    /// Writes the table of nE energies as text to `path` (format beside the
    /// definition), through a temporary name renamed into place.  A file that
    /// cannot be written ends the run with status 301, naming it.
    void SAVE_ASCII(const std::string& path, int nE) const;

    /// Integrates one collision at projectile energy E (eV) and impact
    /// parameter p (Å), all seven values from the trajectory; the final
    /// trajectory state stays readable.
    CollisionValues Collide(double E_eV, double p_A);

    /// Value k of the record [iE][ip], as stored (single precision).
    float Value(int iE, int ip, int k) const { return table_[Index(iE, ip, k)]; }

    const SSF& Screening() const { return ssf_; }
    /// Final projectile and target-atom velocities of the last collision, m/s,
    /// in the collision frame (x along incidence, z towards the impact parameter).
    const Vector3& ProjectileVelocity() const { return velocityProjectile_; }
    const Vector3& TargetVelocity() const { return velocityTarget_; }

private:
    class Trajectory;
    void KeepFinalState(const Trajectory& trajectory);
    /// Replaces values 2 to 4 of a record at E (eV), p (Å) by those of the
    /// scattering integral.
    void ElasticTransfer(double E_eV, double p_A, CollisionValues& values) const;

    static std::size_t Index(int iE, int ip, int k) {
        return (static_cast<std::size_t>(iE) * kImpactCount + static_cast<std::size_t>(ip)) * kValueCount +
               static_cast<std::size_t>(k);
    }

    double Z1_ = 0.0, Z2_ = 0.0;   ///< atomic numbers
    double M1_ = 0.0, M2_ = 0.0;   ///< masses, kg
    double coulombFactor_ = 0.0;   ///< Z1 Z2 e² / (4 pi eps0), J·m
    SSF ssf_;
    std::unique_ptr<ScatteringIntegral> scattering_;  ///< the same potential, by quadrature
    int energyCount_ = 0;
    std::unique_ptr<float[]> table_;  ///< [nE][kImpactCount][7], energy-major

    // Trajectory state of the last collision (SI units).
    Vector3 positionProjectile_, positionTarget_;
    Vector3 velocityProjectile_, velocityTarget_;
    Vector3 accelerationProjectile_, accelerationTarget_;  ///< of the previous step
    double timeStep_ = 0.0, halfTimeStep_ = 0.0, halfTimeStepSquared_ = 0.0;
    double impactParameter_ = 0.0;  ///< m
};

}  // namespace quarnix
