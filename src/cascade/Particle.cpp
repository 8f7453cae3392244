#include "cascade/Particle.h"

#include <ios>
#include <iomanip>
#include <ostream>

namespace quarnix {

const char kParticleStatusNames[kParticleStatusCount][20] = {
    "LATTICE ATOM",     "PROJECTILE",   "VACANCY",        "INTERSTITIAL", "SECONDARY_PROJ",
    "SPUTTERED",        "BACK SCATTERED", "IMPLANTED ION", "OUTSIDE ION",  "ION NOT FOLLOWED",
    "NOT FOLLOWED",     "OUTSIDE ATOM", "PHONON EXCITED",
};

const char* ParticleStatusName(std::int32_t code) {
    if (code < 0 || code >= kParticleStatusCount) return "";
    return kParticleStatusNames[code];
}

int PrintXMolCoordinates(std::ostream& out, const Site& site, const Matrix3& target_frame) {
    const Vector3 target = target_frame.Apply(site.position);
    const std::ios_base::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    // Right-aligned: a minus sign stays against its digits, as molecule
    // viewers read the XMol format.
    out.setf(std::ios_base::right, std::ios_base::adjustfield);
    out.unsetf(std::ios_base::floatfield);
    out.precision(6);
    out << ' ' << std::setw(10) << target.x << ' ' << std::setw(10) << target.y << ' '
        << std::setw(10) << target.z << '\n';
    out.flags(flags);
    out.precision(precision);
    return site.occupant;
}

}  // namespace quarnix
