#include "tables/TC.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <ostream>
#include <string>

#include "tables/TableKey.h"
#include "util/Error.h"

namespace quarnix {

namespace {

constexpr double kElementaryCharge = 1.60217733e-19;  // C (CODATA 1986), also J per eV
constexpr double kJoulesToEV = 6.241506363094028e18;   // 1 / 1.60217733e-19
constexpr double kCoulombConstant = 9e9;               // 1/(4 pi eps0), N·m²/C², as in the stored tables
constexpr double kMassUnit = 1.672623e-27;             // kg per mass unit (the proton mass, as in the stored tables)

/// Writes `text` and as many backspaces, so that the next text overwrites it.
void WriteOverwritable(std::ostream& out, const char* text, int length) {
    out << text;
    for (int i = 0; i < length; ++i) out << '\b';
}

}  // namespace

TC::TC() = default;
TC::~TC() = default;

void TC::Init(double Z1, double Z2, double W1, double W2, int nE, const SpecificPotentialTable& potentials,
              const std::string& table_dir) {
    Z1_ = Z1;
    Z2_ = Z2;
    M1_ = W1 * kMassUnit;
    M2_ = W2 * kMassUnit;
    coulombFactor_ = Z1 * Z2 * kElementaryCharge * kElementaryCharge * kCoulombConstant;
    const int z1 = static_cast<int>(Z1);
    const int z2 = static_cast<int>(Z2);
    const int type_code = PotentialType(potentials, z1, z2);
    ssf_.Init(z1, z2, type_code, table_dir);
    scattering_ = std::make_unique<ScatteringIntegral>(z1, z2, W1, W2, type_code, table_dir);

    const std::size_t count = static_cast<std::size_t>(nE) * kImpactCount * kValueCount;
    table_.reset(new (std::nothrow) float[count]);
    if (!table_) {
        Fatal(ExitStatus::OutOfMemory, "\n# Error: TC::Init, Can not allocate " +
                                           std::to_string(count * sizeof(float)) + " bytes\n\n");
    }
    energyCount_ = nE;
    for (std::size_t i = 0; i < count; ++i) table_[i] = 1.0f;
}

// Velocity-Verlet integration of the two nuclei (L. Verlet, Phys. Rev. 159
// (1967) 98) under the central force of V(r) = k Z1 Z2 e²/r · phi(r/a):
//   dV/dr = k Z1 Z2 e² / r · (phi'(r) - phi(r)/r),
// acting along the separation d = X_P - X_T, repulsive for dV/dr < 0.  SI
// units inside; the screening table is indexed in Å.
//
// The motion stays in the plane of incidence (x along the incidence, z
// towards the impact parameter): the y components start at 0 and every
// update adds exact zeros to them, so they are left out of the arithmetic;
// every result is bit for bit that of the three-component integration.
class TC::Trajectory {
public:
    /// Step 2: the projectile 3 Å before the target atom, at (x, z) =
    /// (-3 Å, p), moving along +x; the target atom at rest at the origin; a
    /// step of 0.001 Å of the projectile's initial path.
    void Start(const TC& pair, double E_eV, double p_A) {
        const double energy_J = E_eV * kElementaryCharge;
        p_m = p_A * 1e-10;
        const double speed = std::sqrt(2.0 * energy_J / pair.M1_);
        xp_x = -3e-10;
        xp_z = p_m;
        xt_x = xt_z = 0.0;
        vp_x = speed;
        vp_z = 0.0;
        vt_x = vt_z = 0.0;
        ap_x = ap_z = at_x = at_z = 0.0;
        dt = 1e-13 / speed;
        half_dt = dt / 2.0;
        half_dt_squared = dt * dt / 2.0;
        previous_distance = 1e-8;
    }

    /// Step 3, one pass: false once the nuclei recede and are more than
    /// 10 Å apart (the state is then final), true after a step.
    bool Advance(const TC& pair) {
        const double d_x = xp_x - xt_x;
        const double d_z = xp_z - xt_z;
        const double r = std::sqrt(d_x * d_x + d_z * d_z);
        if (r > previous_distance && r > 1e-9) return false;
        // A non-finite separation (only from a screening table that holds
        // non-finite values) would never satisfy the test above.
        if (r != r) return false;

        const ScreeningValue screening = pair.ssf_.AtGridCoordinate(r * 1e10 * 200.0);
        const double force = pair.coulombFactor_ * (1.0 / r) * (screening.dphi * 1e10 - screening.phi / r);
        const double unit_x = d_x / r;
        const double unit_z = d_z / r;
        const double ap_new_x = -force * unit_x / pair.M1_;
        const double ap_new_z = -force * unit_z / pair.M1_;
        const double at_new_x = force * unit_x / pair.M2_;
        const double at_new_z = force * unit_z / pair.M2_;

        xp_x += vp_x * dt + ap_new_x * half_dt_squared;
        xp_z += vp_z * dt + ap_new_z * half_dt_squared;
        xt_x += vt_x * dt + at_new_x * half_dt_squared;
        xt_z += vt_z * dt + at_new_z * half_dt_squared;
        vp_x += (ap_x + ap_new_x) * half_dt;
        vp_z += (ap_z + ap_new_z) * half_dt;
        vt_x += (at_x + at_new_x) * half_dt;
        vt_z += (at_z + at_new_z) * half_dt;
        ap_x = ap_new_x;
        ap_z = ap_new_z;
        at_x = at_new_x;
        at_z = at_new_z;
        previous_distance = r;
        return true;
    }

    /// Step 4: asymptotes, recoil direction and energies of the final state.
    CollisionValues Outcome(const TC& pair) const {
        CollisionValues values{};
        const double vp_squared = vp_x * vp_x + vp_z * vp_z;
        const double vt_squared = vt_x * vt_x + vt_z * vt_z;

        const double theta1 = std::acos(vp_x / std::sqrt(vp_squared));
        const double tan_theta1 = std::tan(theta1);
        if (std::fabs(tan_theta1) > 1e-10) values[0] = xp_x - (std::sqrt(xp_z * xp_z) - p_m) / tan_theta1;

        double slope;
        if (std::fabs(vt_x) >= 1e-10) {
            slope = vt_z / vt_x;
        } else {
            slope = vt_z > 0.0 ? 1e30 : -1e30;
        }
        values[1] = std::fabs(slope) > 1e-10 ? xt_x - xt_z / slope : xt_x;

        values[2] = vt_x / std::fmax(std::sqrt(vt_squared), 1e-5);
        values[3] = 0.5 * pair.M1_ * vp_squared * kJoulesToEV;
        values[4] = 0.5 * pair.M2_ * vt_squared * kJoulesToEV;
        values[0] *= 1e10;
        values[1] *= 1e10;
        return values;
    }

    double p_m = 0.0;                        ///< impact parameter, m
    double xp_x = 0.0, xp_z = 0.0;           ///< projectile position, m
    double xt_x = 0.0, xt_z = 0.0;           ///< target-atom position, m
    double vp_x = 0.0, vp_z = 0.0;           ///< projectile velocity, m/s
    double vt_x = 0.0, vt_z = 0.0;           ///< target-atom velocity, m/s
    double ap_x = 0.0, ap_z = 0.0;           ///< projectile acceleration of the previous step, m/s²
    double at_x = 0.0, at_z = 0.0;           ///< target-atom acceleration of the previous step, m/s²
    double dt = 0.0, half_dt = 0.0, half_dt_squared = 0.0;  ///< s, s, s²
    double previous_distance = 0.0;          ///< m
};

void TC::KeepFinalState(const Trajectory& trajectory) {
    positionProjectile_ = {trajectory.xp_x, 0.0, trajectory.xp_z};
    positionTarget_ = {trajectory.xt_x, 0.0, trajectory.xt_z};
    velocityProjectile_ = {trajectory.vp_x, 0.0, trajectory.vp_z};
    velocityTarget_ = {trajectory.vt_x, 0.0, trajectory.vt_z};
    accelerationProjectile_ = {trajectory.ap_x, 0.0, trajectory.ap_z};
    accelerationTarget_ = {trajectory.at_x, 0.0, trajectory.at_z};
    timeStep_ = trajectory.dt;
    halfTimeStep_ = trajectory.half_dt;
    halfTimeStepSquared_ = trajectory.half_dt_squared;
    impactParameter_ = trajectory.p_m;
}

CollisionValues TC::Collide(double E_eV, double p_A) {
    Trajectory trajectory;
    trajectory.Start(*this, E_eV, p_A);
    while (trajectory.Advance(*this)) {
    }
    KeepFinalState(trajectory);
    return trajectory.Outcome(*this);
}

void TC::ElasticTransfer(double E_eV, double p_A, CollisionValues& values) const {
    // The integral has no cut-off for the analytic potentials (it changes
    // the stopping by less than 1e-6 below 4.99 Å); at and beyond it there is
    // no force, as in the trajectory.
    constexpr double kCutoff_A = kScreeningCutoffIndex * kScreeningStep;
    const double angle = p_A < kCutoff_A ? scattering_->Angle(E_eV, p_A) : 0.0;
    const double half_sine = std::sin(0.5 * angle);
    const double transfer = scattering_->MaximumTransfer(E_eV) * half_sine * half_sine;
    values[2] = half_sine;
    values[3] = E_eV - transfer;
    values[4] = transfer;
}

void TC::CalculateIndex(int iE, std::ostream& progress) {
    assert(iE >= 0 && iE < energyCount_ && iE < kEnergyCount);
    const std::time_t start = std::time(nullptr);
    const double energy = EnergyGrid[static_cast<std::size_t>(iE)];

    // The trajectories of this energy, integrated four at a time in lock
    // step: each step of one trajectory depends on the previous one, so a
    // single trajectory leaves the processor waiting on its dependency chain;
    // independent ones fill the gaps.  Each trajectory's arithmetic is that
    // of `Collide`.
    constexpr int kLanes = 4;
    Trajectory lanes[kLanes];
    int impact_index[kLanes];
    int next = 0;
    int running = 0;
    for (int lane = 0; lane < kLanes && next < kImpactCount; ++lane, ++next, ++running) {
        lanes[lane].Start(*this, energy, ImpactGrid[static_cast<std::size_t>(next)]);
        impact_index[lane] = next;
    }
    while (running > 0) {
        for (int lane = 0; lane < kLanes; ++lane) {
            if (impact_index[lane] < 0 || lanes[lane].Advance(*this)) continue;
            CollisionValues values = lanes[lane].Outcome(*this);
            ElasticTransfer(energy, ImpactGrid[static_cast<std::size_t>(impact_index[lane])], values);
            for (int k = 0; k < kValueCount; ++k) {
                table_[Index(iE, impact_index[lane], k)] = static_cast<float>(values[static_cast<std::size_t>(k)]);
            }
            if (next < kImpactCount) {
                lanes[lane].Start(*this, energy, ImpactGrid[static_cast<std::size_t>(next)]);
                impact_index[lane] = next++;
            } else {
                impact_index[lane] = -1;
                --running;
            }
        }
    }
    const double elapsed = std::difftime(std::time(nullptr), start);

    char text[128];
    int length = std::snprintf(text, sizeof text, "(%3d:%3d) %lf seconds", iE, 0, elapsed);
    WriteOverwritable(progress, text, length);
    length = std::snprintf(text, sizeof text, "# Index %3d/%3d calculated in %.2lf seconds", iE,
                           kEnergyCount - 1, elapsed);
    WriteOverwritable(progress, text, length);
}

// Text table layout (read back by TBL::LoadASCII):
//   bytes 0..15   "nE=72,nS=51,nV=7" (format "nE=%2d,nS=%2d,nV=%1d" with the
//                 energy and impact-parameter counts)
//   byte  16      NUL
//   bytes 17..198 '%'
//   byte  199     line feed
//   then nE × kImpactCount lines, energy-major, of the 7 values of one record, each
//   "%15.6e", separated by one blank, each line ended by a line feed.
void TC::SAVE_ASCII(const std::string& path, int nE) const {
    char header[200];
    std::memset(header, '%', sizeof header);
    std::snprintf(header, 17, "nE=%2d,nS=%2d,nV=%1d", nE, kImpactCount, kValueCount);
    header[16] = '\0';
    header[199] = '\n';
    std::string text(header, sizeof header);
    text.reserve(sizeof header + static_cast<std::size_t>(nE) * kImpactCount * 112);

    for (int iE = 0; iE < nE; ++iE) {
        for (int ip = 0; ip < kImpactCount; ++ip) {
            char line[160];
            const int length = std::snprintf(
                line, sizeof line, "%15.6e %15.6e %15.6e %15.6e %15.6e %15.6e %15.6e\n",
                static_cast<double>(Value(iE, ip, 0)), static_cast<double>(Value(iE, ip, 1)),
                static_cast<double>(Value(iE, ip, 2)), static_cast<double>(Value(iE, ip, 3)),
                static_cast<double>(Value(iE, ip, 4)), static_cast<double>(Value(iE, ip, 5)),
                static_cast<double>(Value(iE, ip, 6)));
            text.append(line, static_cast<std::size_t>(std::min<int>(length, sizeof line - 1)));
        }
    }
    WriteFileAtomically(path, text, "# Error: TC::SAVE_ASCII, Can't write file ");
}

}  // namespace quarnix
