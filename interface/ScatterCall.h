// One scatter call on a record: unpack the slots, resolve the angle pair against the
// catalogue, run the facet scatter with a generator seeded from the record, pack the
// result. UserScatterDefinition is this with ScatterRandom; the random source is a
// parameter only so that other generators can be measured against it.
#pragma once

#include "interface/ScatterRecord.h"
#include "interface/UserParameters.h"
#include "model/FacetScatter.h"

namespace diffuser {

// The call's angle pair in radians: the record's X and Y angles after the catalogue
// check, each times π/180.
inline AnglePair anglesFromRecord(const double* data) noexcept {
    const AnglesDeg deg = resolveAngles(data[slot::kAngleX], data[slot::kAngleY]);
    const double radPerDeg = pi() / 180.0;
    return {deg.x * radPerDeg, deg.y * radPerDeg};
}

// What the record tells the model about the ray event.
inline ScatterEvent eventFromRecord(const double* data) noexcept {
    return {
        {data[slot::kDirX], data[slot::kDirY], data[slot::kDirZ]},
        {data[slot::kNormalX], data[slot::kNormalY], data[slot::kNormalZ]},
        data[slot::kIndexArriving],
        data[slot::kIndexBeyond],
        data[slot::kRefracted] == 1.0,
    };
}

template <class Random>
void scatterRecord(double* data) noexcept {
    Random random(data[slot::kSeed]);
    const AnglePair angles = anglesFromRecord(data);
    data[slot::kAlwaysOne] = 1.0;
    const ScatterEvent event = eventFromRecord(data);
    const ScatterOutcome out = scatter(event, angles, random);

    data[slot::kNormalX] = out.f.x;
    data[slot::kNormalY] = out.f.y;
    data[slot::kNormalZ] = out.f.z;
    if (out.transmitted) {
        data[slot::kRefracted] = 1.0;
        data[slot::kDirX] = out.o.x;
        data[slot::kDirY] = out.o.y;
        data[slot::kDirZ] = out.o.z;
    } else {
        // The direction slots keep exactly what the host wrote.
        data[slot::kRefracted] = 0.0;
        data[slot::kZeroedIfBlocked] = 0.0;
    }
}

}  // namespace diffuser
