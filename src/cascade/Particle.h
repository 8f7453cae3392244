#pragma once
// Lattice-site and moving-particle records of the cascade, and the particle
// states.
//
// Positions are in Å in crystal coordinates; depths follow from them with
// row 0 of the target frame.  Energies in eV, times in s.

#include <cstdint>
#include <iosfwd>
#include <type_traits>

#include "util/Vector3.h"

namespace quarnix {

/// A lattice position and the atom on it.  Also the first part of every
/// Particle.
///
/// A crystal site may be shared by two elements: `native` occupies it with
/// probability `occupancy`, `alternative` otherwise; the crystal query draws
/// the `occupant` of each site it reports.
struct Site {
    std::uint8_t occupant = 0;     ///< atom index of the atom at the site (0: empty)
    std::uint8_t kind = 0;         ///< basis atom of the site, from 0 in the layer's order
    Vector3 position;              ///< relative to the crystal's current periodic cell, Å
    std::uint8_t native = 0;       ///< atom index on the site with probability `occupancy`
    std::uint8_t alternative = 0;  ///< atom index on the site otherwise
    double occupancy = 1.0;        ///< probability of the native atom (1 for a pure crystal)

    Site() = default;
    /// A site at (x, y, z) Å; its native atom is `occupant_index`.
    Site(int occupant_index, int kind_index, double x, double y, double z, int alternative_index,
         double native_probability)
        : occupant(static_cast<std::uint8_t>(occupant_index)),
          kind(static_cast<std::uint8_t>(kind_index)),
          position(x, y, z),
          native(static_cast<std::uint8_t>(occupant_index)),
          alternative(static_cast<std::uint8_t>(alternative_index)),
          occupancy(native_probability) {}
};
static_assert(std::is_trivially_copyable_v<Site>);

/// States of a particle (32-bit codes).  The names printed for them are in
/// kParticleStatusNames.
enum class ParticleStatus : std::int32_t {
    LatticeAtom = 0,           ///< atom at its lattice site (candidates and partners)
    Projectile = 1,            ///< implanted ion, or a split copy of it, in flight
    Vacancy = 2,               ///< named only; never assigned
    Interstitial = 3,          ///< recoil that came to rest
    SecondaryProjectile = 4,   ///< recoil in flight
    Sputtered = 5,             ///< recoil that left through the front surface
    BackScattered = 6,         ///< ion that left through the front surface
    ImplantedIon = 7,          ///< ion that came to rest
    OutsideIon = 8,            ///< ion that left through the back surface
    IonNotFollowed = 9,        ///< ion abandoned, or any particle beyond MaxDepth
    NotFollowed = 10,          ///< recoil abandoned
    OutsideAtom = 11,          ///< recoil that left through the back surface
    PhononExcited = 12,        ///< named only; never assigned
};

/// Number of particle states.
inline constexpr int kParticleStatusCount = 13;

/// The printed names of the states, indexed by code; entries of 20 characters.
extern const char kParticleStatusNames[kParticleStatusCount][20];

/// The printed name of a state code; "" for a code outside 0..12.
const char* ParticleStatusName(std::int32_t code);
inline const char* ParticleStatusName(ParticleStatus status) {
    return ParticleStatusName(static_cast<std::int32_t>(status));
}

/// An ion, a recoil, or a lattice atom taking part in a collision.
///
/// Inside a collision step a partner's record is reused for its kinematics:
/// `Dir` then holds the recoil momentum and `Energy` the transferred fraction
/// T/E.  Records are copied whole; the list nodes of the cascade start from
/// these defaults.
struct Particle {
    Site site;                      ///< atom index, site kind, position relative to the current cell
    Vector3 Abs;                    ///< absolute position, Å
    Vector3 Org;                    ///< start position (see the cascade for each kind of particle), Å
    Vector3 Dir = kUnitX;           ///< unit direction of motion
    double Energy = 0.0;            ///< kinetic energy, eV
    double Ghi = 0.1;               ///< forward exclusion distance, and free-flight step length, Å
    double lastImpact = 0.0;        ///< impact parameter of the last collision, Å (0: none yet)
    ParticleStatus status = ParticleStatus::LatticeAtom;
    double pairLoss = 0.0;          ///< electronic loss given to the pair in the last collision step, eV
    std::int16_t depthSplits = 0;   ///< rare-event splits made by depth or path
    std::int16_t energySplits = 0;  ///< rare-event splits made by energy, counted down from 0
    double weight = 1.0;            ///< real particles this record stands for
    std::uint32_t collisions = 0;   ///< collision steps made
    std::uint32_t freeSteps = 0;    ///< free-flight steps since the last collision step
    double path = 0.0;              ///< path length travelled, Å
    // Set by every operation that puts a particle in motion; zero until then
    // so that records are fully determined.
    double birthTime = 0.0;         ///< time the particle was set in motion, s
    double time = 0.0;              ///< time of the present position, s
    double meanLateral = 0.0;       ///< time-weighted running mean of weight x lateral distance, Å
    double maxLateral = 0.0;        ///< largest lateral distance reached, Å
};
static_assert(std::is_trivially_copyable_v<Particle>);
static_assert(sizeof(ParticleStatus) == 4);

/// Writes the coordinate part of a site's XMol line: for each row of
/// `target_frame`, a blank and the site position's component along it, with 6
/// significant digits in a field of 10 characters, any padding between the
/// minus sign and the digits.  The stream's format is left as it was.
/// Returns the site's occupant.
int PrintXMolCoordinates(std::ostream& out, const Site& site, const Matrix3& target_frame);

}  // namespace quarnix
