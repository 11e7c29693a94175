// The two entry points. UserScatterDefinition unpacks one scatter record, runs the facet
// scatter with a freshly seeded generator and packs the result back; UserParamNames
// answers the host's name query. Neither keeps anything between calls.
#include "interface/EllipticalDiffuser.h"

#include "interface/ScatterRecord.h"
#include "interface/UserParameters.h"
#include "model/FacetScatter.h"
#include "model/ScatterRandom.h"

using namespace diffuser;

DIFFUSER_ENTRY(std::int32_t) UserScatterDefinition(double* data) noexcept {
    ScatterRandom random(data[slot::kSeed]);

    const AnglesDeg deg = resolveAngles(data[slot::kAngleX], data[slot::kAngleY]);
    const double radPerDeg = pi() / 180.0;
    const AnglePair angles{deg.x * radPerDeg, deg.y * radPerDeg};

    data[slot::kAlwaysOne] = 1.0;

    const ScatterEvent event{
        {data[slot::kDirX], data[slot::kDirY], data[slot::kDirZ]},
        {data[slot::kNormalX], data[slot::kNormalY], data[slot::kNormalZ]},
        data[slot::kIndexArriving],
        data[slot::kIndexBeyond],
        data[slot::kRefracted] == 1.0,
    };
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
    return 0;
}

DIFFUSER_ENTRY(std::int32_t) UserParamNames(char* name) noexcept {
    writeParamName(static_cast<signed char>(name[0]), name);
    return 0;
}
