// Small vector geometry of the host-side tools: π, degrees and radians, and a Cartesian
// vector with its products. The library keeps its own Vec3 (model/Vec3.h) apart on
// purpose: that one fixes the evaluation order the plugin's results depend on, while the
// tools only need ordinary geometry.
#pragma once

#include <cmath>

namespace diffuser::tools {

constexpr double kPi = 3.14159265358979323846;

constexpr double radians(double degrees) { return degrees * (kPi / 180.0); }
constexpr double degrees(double radians) { return radians * (180.0 / kPi); }

struct Vector {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

inline Vector operator+(const Vector& a, const Vector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector operator-(const Vector& a, const Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector operator*(const Vector& v, double k) { return {v.x * k, v.y * k, v.z * k}; }
inline Vector operator*(double k, const Vector& v) { return v * k; }

inline double dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector cross(const Vector& a, const Vector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const Vector& v) { return std::sqrt(dot(v, v)); }
// v scaled to unit length; v must not be zero.
inline Vector unit(const Vector& v) {
    const double l = length(v);
    return {v.x / l, v.y / l, v.z / l};
}

}  // namespace diffuser::tools
