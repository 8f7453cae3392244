#include "util/Vector3.h"

#include <iomanip>
#include <istream>
#include <ostream>

#include "util/Constants.h"

namespace quarnix {

std::ostream& operator<<(std::ostream& os, const Vector3& v) {
    os << "( " << std::setw(9) << v.x << ", " << std::setw(9) << v.y << ", " << std::setw(9) << v.z
       << " )";
    return os;
}

std::istream& operator>>(std::istream& is, Vector3& v) {
    return is >> v.x >> v.y >> v.z;
}

Matrix3 BuildTargetFrame(const Vector3& abc, const Vector3& flat, double cut_tha_deg,
                         double cut_phi_deg, bool verbose, std::ostream& out) {
    // N: surface normal, F: in-plane y axis; F is taken as given (no
    // orthogonalisation), C completes the set.
    const Vector3 n = Normalized(abc);
    const Vector3 f = Normalized(flat);
    const Vector3 c = Cross(n, f);
    const double theta = cut_tha_deg * kPi / 180.0;
    const double phi = cut_phi_deg * kPi / 180.0;
    const double ct = std::cos(theta), st = std::sin(theta);
    const double cp = std::cos(phi), sp = std::sin(phi);

    Matrix3 frame;
    frame.SetRow(0, ct * cp * n + ct * sp * f + st * c);
    frame.SetRow(1, cp * f - sp * n);
    frame.SetRow(2, st * (cp * n + sp * f) - ct * c);

    if (verbose) {
        out << '\n';
        out << " Axe X " << frame.Row(0) << '\n';
        out << " Axe Y " << frame.Row(1) << '\n';
        out << " Axe Z " << frame.Row(2) << '\n';
    }
    return frame;
}

}  // namespace quarnix
