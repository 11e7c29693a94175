// A Cartesian vector of doubles in the host's frame, and the dot product in the one
// evaluation order the diffuser uses everywhere: (y-term + x-term) + z-term.
#pragma once

namespace diffuser {

struct Vec3 {
    double x;
    double y;
    double z;
};

inline double dot(const Vec3& u, const Vec3& v) noexcept {
    return (u.y * v.y + u.x * v.x) + u.z * v.z;
}

// v divided by its length (one division, three multiplications); a zero vector stays.
Vec3 normalise(const Vec3& v) noexcept;

}  // namespace diffuser
