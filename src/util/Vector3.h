#pragma once
// Three-component vector and 3 x 3 matrix of the target geometry.
//
// Positions are in Å in crystal coordinates unless stated otherwise;
// directions are unit vectors.

#include <cmath>
#include <iosfwd>
#include <type_traits>

namespace quarnix {

/// Three doubles x, y, z.
struct Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    constexpr Vector3() = default;
    constexpr Vector3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    constexpr Vector3& operator+=(const Vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    constexpr Vector3& operator-=(const Vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    constexpr Vector3& operator*=(double s) { x *= s; y *= s; z *= s; return *this; }

    friend constexpr Vector3 operator+(Vector3 a, const Vector3& b) { return a += b; }
    friend constexpr Vector3 operator-(Vector3 a, const Vector3& b) { return a -= b; }
    friend constexpr Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
    friend constexpr Vector3 operator*(Vector3 a, double s) { return a *= s; }
    friend constexpr Vector3 operator*(double s, Vector3 a) { return a *= s; }
    /// Exact component-wise equality (used to tell a vector that was not given).
    friend constexpr bool operator==(const Vector3&, const Vector3&) = default;
};
static_assert(std::is_trivially_copyable_v<Vector3>);

/// The null vector: an input vector left at it was not given.
inline constexpr Vector3 kNullVector{0.0, 0.0, 0.0};
/// The unit vector along x: the default direction of a particle.
inline constexpr Vector3 kUnitX{1.0, 0.0, 0.0};

constexpr double Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

constexpr Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline double Length(const Vector3& a) { return std::sqrt(Dot(a, a)); }

/// Divides by the length; a zero vector stays zero.
inline Vector3 Normalized(const Vector3& a) {
    const double len = Length(a);
    return len != 0.0 ? a * (1.0 / len) : a;
}

/// Text form "( x, y, z )", each component in a field of width 9, in the
/// stream's current notation and precision; no end of line.
std::ostream& operator<<(std::ostream& os, const Vector3& v);
/// Input form: three numbers separated by white space.
std::istream& operator>>(std::istream& is, Vector3& v);

/// Nine doubles, row-major: m0 m1 m2 / m3 m4 m5 / m6 m7 m8.
struct Matrix3 {
    double m[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

    constexpr Vector3 Row(int i) const { return {m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }
    constexpr void SetRow(int i, const Vector3& r) {
        m[3 * i] = r.x;
        m[3 * i + 1] = r.y;
        m[3 * i + 2] = r.z;
    }
    /// M·v.
    constexpr Vector3 Apply(const Vector3& v) const {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z};
    }
    /// Mᵀ·v: component k is Σᵢ M[i][k]·vᵢ.
    constexpr Vector3 ApplyTransposed(const Vector3& v) const {
        return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                m[2] * v.x + m[5] * v.y + m[8] * v.z};
    }
    /// Row 0 applied to v: the depth of a crystal-coordinate point.
    constexpr double Depth(const Vector3& v) const { return m[0] * v.x + m[1] * v.y + m[2] * v.z; }
};
static_assert(std::is_trivially_copyable_v<Matrix3>);

/// Builds the target frame: the rotation whose rows are the target's x (depth,
/// surface normal), y and z axes in crystal coordinates, from the Miller
/// indices of the surface normal `abc` and the in-plane y axis `flat`, and the
/// miscut angles (degrees).  With `verbose`, writes the three axes to `out`.
Matrix3 BuildTargetFrame(const Vector3& abc, const Vector3& flat, double cut_tha_deg,
                         double cut_phi_deg, bool verbose, std::ostream& out);

}  // namespace quarnix
