#include "cascade/BeamSampling.h"

#include <cmath>

#include "util/Constants.h"

namespace quarnix {
namespace {

/// cos φ and sin φ of an azimuth uniform on [0, 2π) without trigonometric
/// calls: a point (x, y) uniform in the unit quarter disc has a polar angle α
/// uniform on [0, π/2], and φ = 2α has cos φ = (x² − y²)/s, sin φ = 2xy/s with
/// s = x² + y² (J. von Neumann, "Various techniques used in connection with
/// random digits", NBS Appl. Math. Series 12 (1951) 36).  A last draw picks the
/// half plane.  s = 0 is rejected as well: the angle of the origin is undefined.
void DrawAzimuth(Ranmar& rng, double& cos_phi, double& sin_phi) {
    double x = 0.0;
    double y = 0.0;
    double s = 0.0;
    do {
        x = rng.Uniform();  // draw: azimuth point, x
        y = rng.Uniform();  // draw: azimuth point, y
        s = x * x + y * y;
    } while (s > 1.0 || s == 0.0);
    cos_phi = (x * x - y * y) / s;
    sin_phi = 2.0 * x * y / s;
    if (rng.Uniform() > 0.5) sin_phi = -sin_phi;  // draw: azimuth half plane
}

/// Half-angles of the divergence cone of types 1 and 2 are scaled by this
/// factor (1/√2 as used by the beam description of the input).
constexpr double kDivergenceScale = 0.707106781;

/// A direction this close to the x axis (1 − |x| below it) takes the z axis as
/// reference for its perpendicular plane, which then stays well defined.
constexpr double kAxisSwitch = 1e-6;

}  // namespace

void RandomRotation(Ranmar& rng, Matrix3& out) {
    // Euler angles in the z-y-z convention; with cos θ uniform on [-1, 1] and
    // φ, ψ uniform the rotation is uniform over SO(3) (Haar measure
    // sin θ dθ dφ dψ; H. Goldstein, Classical Mechanics, 2nd ed. (1980) §4.4).
    double cphi = 0.0, sphi = 0.0;
    DrawAzimuth(rng, cphi, sphi);  // draw: φ (point pair until accepted, then half plane)

    double ctheta = rng.Uniform();              // draw: cos θ
    if (rng.Uniform() > 0.5) ctheta = -ctheta;  // draw: sign of cos θ
    const double stheta = std::sqrt(1.0 - ctheta * ctheta);

    double cpsi = 0.0, spsi = 0.0;
    DrawAzimuth(rng, cpsi, spsi);  // draw: ψ (point pair until accepted, then half plane)

    // out = Rz(φ)·Ry(θ)·Rz(ψ), row-major.
    out.m[0] = cphi * ctheta * cpsi - sphi * spsi;
    out.m[1] = -cphi * ctheta * spsi - sphi * cpsi;
    out.m[2] = cphi * stheta;
    out.m[3] = sphi * ctheta * cpsi + cphi * spsi;
    out.m[4] = -sphi * ctheta * spsi + cphi * cpsi;
    out.m[5] = sphi * stheta;
    out.m[6] = -stheta * cpsi;
    out.m[7] = stheta * spsi;
    out.m[8] = ctheta;
}

void ApplyDivergence(Ranmar& rng, Vector3& dir, int div_type, double divergence_deg) {
    double half_angle_deg = divergence_deg;
    if (div_type == 1 || div_type == 2) half_angle_deg *= kDivergenceScale;

    const Vector3 axis = (1.0 - std::fabs(dir.x) >= kAxisSwitch) ? kUnitX : Vector3{0.0, 0.0, 1.0};
    const double cos_rim = std::cos(half_angle_deg * kPi / 180.0);

    double cos_phi = 0.0, sin_phi = 0.0;
    // draw: azimuth around the beam (point pair until accepted, then half plane)
    DrawAzimuth(rng, cos_phi, sin_phi);

    // Polar parameter t in cos θ = cos_rim + t·(1 − cos_rim).
    double t = 0.0;
    if (div_type == 0) {
        // Uniform t: cos θ uniform on [cos_rim, 1], i.e. uniform over the cone's solid angle.
        t = rng.Uniform();  // draw: polar parameter
    } else if (div_type == 1) {
        // Raised cosine: t = cos u with u uniform, accepted with probability
        // (1 + t)/2 (von Neumann rejection).
        double accept = 0.0;
        do {
            const double a = rng.Uniform();  // draw: polar angle candidate
            t = std::cos((2.0 * a - 1.0) * kPi);
            accept = rng.Uniform();  // draw: polar acceptance
        } while (2.0 * accept > 1.0 + t);
    }
    // Other types: t = 0, every direction on the rim of the cone, no draw.
    const double cos_theta = cos_rim + t * (1.0 - cos_rim);
    const double sin2_theta = 1.0 - cos_theta * cos_theta;

    // P and Q span the plane perpendicular to dir (for a unit dir they are
    // perpendicular to each other); the new direction is dir turned by θ
    // towards cos φ·P̂ + sin φ·Q̂.  A vanishing P or Q (only for a zero dir)
    // contributes nothing, so a zero beam direction stays zero.
    const Vector3 p = Cross(axis, dir);
    const Vector3 q = Dot(axis, dir) * dir - axis;
    const double p2 = Dot(p, p);
    const double q2 = Dot(q, q);
    Vector3 turned = cos_theta * dir;
    if (p2 != 0.0) turned += (std::sqrt(sin2_theta / p2) * cos_phi) * p;
    if (q2 != 0.0) turned += (std::sqrt(sin2_theta / q2) * sin_phi) * q;
    dir = Normalized(turned);
}

Vector3 ComputeBeamDirection(int miller, const Vector3& dir, double tha_deg, double phi_deg,
                             const Matrix3& frame) {
    if (miller != 0) return Normalized(dir);
    // Tilt and twist are converted with the rounded π of run control so that
    // beam directions stay identical to those of earlier runs.
    const double theta = tha_deg * kPiRounded / 180.0;
    const double phi = phi_deg * kPiRounded / 180.0;
    const Vector3 target_dir{std::cos(theta), std::sin(theta) * std::sin(phi),
                             std::sin(theta) * std::cos(phi)};
    // The frame turns crystal into target coordinates; it is a rotation, so
    // its transpose turns back.
    return frame.ApplyTransposed(target_dir);
}

Vector3 SampleStartPosition(Ranmar& rng, const Vector3& dir, int randomize, const Vector3& pos,
                            double win_a, double win_b, const Matrix3& frame) {
    if (randomize == 0) return pos;
    const double a = rng.Uniform();  // draw: window point, y fraction (spans WinB)
    const double b = rng.Uniform();  // draw: window point, z fraction (spans WinA)
    const Vector3 window{0.0, a * win_b, b * win_a};

    // The window lies in the crystal plane x = 0, which is the surface only for
    // a (100) wafer without miscut.  Slide the point along dir back to the
    // surface plane (depth 0) so that every ion starts outside the target; a
    // direction that does not enter the surface keeps the window point.
    const double depth_step = frame.Depth(dir);
    if (depth_step <= 0.0) return window - dir;
    const double along = frame.Depth(window) / depth_step;
    return window - along * dir - dir;
}

double SampleEnergy(Ranmar& rng, double energy, int energy_spread, double& energy_sigma,
                    double energy_percentage) {
    if (energy_percentage != 0.0) energy_sigma = energy * energy_percentage * 0.01;

    if (energy_spread == 1) {
        // Uniform on [energy − sigma/2, energy + sigma/2): sigma is the full width.
        return energy + (rng.Uniform() - 0.5) * energy_sigma;  // draw: uniform spread
    }
    if (energy_spread == 2) {
        // Polar method (G. Marsaglia and T. A. Bray, SIAM Review 6 (1964)
        // 260-264); only the first of the two normal deviates is used.
        double p = 0.0;
        double s = 0.0;
        do {
            p = 2.0 * rng.Uniform() - 1.0;                // draw: polar method, p
            const double q = 2.0 * rng.Uniform() - 1.0;  // draw: polar method, q
            s = p * p + q * q;
        } while (s >= 1.0 || s == 0.0);
        return energy + energy_sigma * p * std::sqrt(-2.0 * std::log(s) / s);
    }
    return energy;
}

}  // namespace quarnix
