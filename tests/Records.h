// Helpers for building scatter records in tests: every slot starts as a sentinel with
// its own bit pattern, so a stray write anywhere shows; the inputs are written as
// RecordInputs says.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "contract/RecordInputs.h"
#include "interface/ScatterRecord.h"
#include "model/Vec3.h"

namespace diffuser::test_support {

// Longer than the 53 slots the host must supply, so writes past slot 52 show too.
constexpr std::size_t kTestSlots = 64;
using Record = std::array<double, kTestSlots>;

inline std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline bool sameBits(double a, double b) { return bitsOf(a) == bitsOf(b); }

// A quiet not-a-number whose payload is the slot number.
inline double sentinel(std::size_t i) {
    const std::uint64_t b = 0x7ff8000000000000ull | (0xdead0000ull + i);
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

inline Record sentinelRecord() {
    Record r;
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = sentinel(i);
    return r;
}

// A sentinel record with the inputs `in` written into it.
inline Record makeRecord(const RecordInputs& in) {
    Record r = sentinelRecord();
    writeInputs(r.data(), in);
    return r;
}

inline Vec3 direction(const Record& r) { return {r[slot::kDirX], r[slot::kDirY], r[slot::kDirZ]}; }
inline Vec3 facetNormal(const Record& r) {
    return {r[slot::kNormalX], r[slot::kNormalY], r[slot::kNormalZ]};
}
inline bool transmitted(const Record& r) { return r[slot::kTransmitted] == 1.0; }

inline double length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
inline Vec3 scaled(const Vec3& v, double k) { return {v.x * k, v.y * k, v.z * k}; }
inline Vec3 plus(const Vec3& u, const Vec3& v) { return {u.x + v.x, u.y + v.y, u.z + v.z}; }
inline Vec3 minus(const Vec3& u, const Vec3& v) { return {u.x - v.x, u.y - v.y, u.z - v.z}; }
inline Vec3 cross(const Vec3& u, const Vec3& v) {
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}
inline double dot3(const Vec3& u, const Vec3& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }
inline Vec3 unit(const Vec3& v) { return scaled(v, 1.0 / length(v)); }

// A uniformly distributed unit vector.
inline Vec3 randomUnit(std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    for (;;) {
        const Vec3 v{g(rng), g(rng), g(rng)};
        if (length(v) > 1e-6) return unit(v);
    }
}

// Ordinary refraction of the unit direction s at a surface with unit normal n (s·n > 0)
// from index n1 into n2; false on total internal reflection.
inline bool refract(const Vec3& s, const Vec3& n, double n1, double n2, Vec3* out) {
    const double eta = n1 / n2;
    const double cos_i = dot3(s, n);
    const double sin2_t = eta * eta * (1.0 - cos_i * cos_i);
    if (sin2_t > 1.0) return false;
    const double cos_t = std::sqrt(1.0 - sin2_t);
    *out = plus(scaled(s, eta), scaled(n, cos_t - eta * cos_i));
    return true;
}

}  // namespace diffuser::test_support
