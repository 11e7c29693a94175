// The normalisation of a Vec3, on the platform's square root.
#include "model/Vec3.h"

#include "model/PlatformMath.h"

namespace diffuser {

Vec3 normalise(const Vec3& v) noexcept {
    const double length = math::sqrt(dot(v, v));
    if (length == 0.0) return v;
    const double inv = 1.0 / length;
    return {v.x * inv, v.y * inv, v.z * inv};
}

}  // namespace diffuser
