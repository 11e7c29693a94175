// The host's ray event undone: the record carries the specular ray the host computed at
// the surface (refracted or reflected, as slot 15 says), and the model wants the ray that
// arrived. Normalise the specular ray and the surface normal, then undo the host's
// refraction (Snell's law backwards) or its mirror reflection.
//
// The steps before the first draw of a call are all here, so the points at which a
// call's own work can run beside them (the generator's seeding, see ScatterCall.h) are
// named here too.
#pragma once

#include "interface/ScatterRecord.h"
#include "model/PlatformMath.h"
#include "model/Vec3.h"

namespace diffuser {

// What the record tells about one ray event.
struct ScatterEvent {
    Vec3 specular;   // the host's specular direction, any length
    Vec3 normal;     // the surface normal, any length
    double n_a;      // index of the medium the ray arrives from
    double n_b;      // index of the medium beyond the surface
    bool refracted;  // the specular ray is the refracted one (else the reflected one)
};

inline ScatterEvent eventFromRecord(const double* data) noexcept {
    return {
        {data[slot::kDirX], data[slot::kDirY], data[slot::kDirZ]},
        {data[slot::kNormalX], data[slot::kNormalY], data[slot::kNormalZ]},
        data[slot::kIndexArriving],
        data[slot::kIndexBeyond],
        data[slot::kSpecularIsRefracted] == 1.0,
    };
}

// The points of the host's ray undone, in the order a call passes them, each named by
// what has just been computed. At each, arrivingRay() calls `pace(point)`: work of the
// caller's own that needs nothing of the ray (a generator's set-up) can run there,
// interleaved with it, and the ray does not depend on what the pacing does. The points
// sit between the steps, because the processor runs such work beside the steps only when
// the two are close in program order: the same work before and after them as a whole
// costs a call some 4 % more (docs/PERFORMANCE.md).
enum class PreDraw {
    kStart,               // nothing computed yet
    kSpecularNormalised,  // d, the unit specular direction
    kNormalNormalised,    // n, the unit surface normal
    kCosine,              // c = n·d
    kIncidenceAngle,      // a refracted ray only, from here to kArrivalCosine: acos(c)
    kIncidenceSine,       // its sine
    kArrivalAngle,        // asin of that sine times n_b / n_a
    kArrivalCosine,       // its cosine
    kArrived,             // s, the arriving direction; the first draw comes next
};

// Pacing that does nothing.
struct NoPacing {
    void operator()(PreDraw) const noexcept {}
};

// Undo the host's refraction: Snell's law backwards from n_b into n_a. d and n unit,
// c = n·d. The result's component along n is cosθ' ≥ 0.
template <class Pace = NoPacing>
Vec3 undoRefraction(const Vec3& d, const Vec3& n, double c, double n_a, double n_b,
                    const Pace& pace = {}) noexcept {
    const double theta = math::acos(c);
    pace(PreDraw::kIncidenceAngle);
    const double sinTheta = math::sin(theta);
    pace(PreDraw::kIncidenceSine);
    const double theta_p = math::asin(sinTheta * n_b / n_a);
    pace(PreDraw::kArrivalAngle);
    const double cosTheta_p = math::cos(theta_p);
    pace(PreDraw::kArrivalCosine);
    return {(n_b * (d.x - c * n.x)) / n_a + cosTheta_p * n.x,
            (n_b * (d.y - c * n.y)) / n_a + cosTheta_p * n.y,
            (n_b * (d.z - c * n.z)) / n_a + cosTheta_p * n.z};
}

// Undo the host's mirror reflection: reflect d about n again. c = n·d.
inline Vec3 undoReflection(const Vec3& d, const Vec3& n, double c) noexcept {
    return {(d.x - c * n.x) - c * n.x, (d.y - c * n.y) - c * n.y, (d.z - c * n.z) - c * n.z};
}

// The direction in which the ray arrived: the host's refraction or reflection of it
// undone. d and n are the normalised specular direction and surface normal.
template <class Pace = NoPacing>
Vec3 arrivingDirection(const ScatterEvent& event, const Vec3& d, const Vec3& n,
                       const Pace& pace = {}) noexcept {
    const double c = dot(n, d);
    pace(PreDraw::kCosine);
    return event.refracted ? undoRefraction(d, n, c, event.n_a, event.n_b, pace)
                           : undoReflection(d, n, c);
}

// The ray as the model takes it: the arriving direction s and the unit surface normal n.
struct ArrivingRay {
    Vec3 s;
    Vec3 n;
};

// The event's arriving ray, with `pace` called at every PreDraw point on this function's
// own copy of it, so that a pacing with state keeps it in registers across the steps.
template <class Pace = NoPacing>
ArrivingRay arrivingRay(const ScatterEvent& event, Pace pace = {}) noexcept {
    pace(PreDraw::kStart);
    // Normalise the specular ray and the surface normal (locally; the record keeps them).
    const Vec3 d = normalise(event.specular);
    pace(PreDraw::kSpecularNormalised);
    const Vec3 n = normalise(event.normal);
    pace(PreDraw::kNormalNormalised);
    const Vec3 s = arrivingDirection(event, d, n, pace);
    pace(PreDraw::kArrived);
    return {s, n};
}

}  // namespace diffuser
