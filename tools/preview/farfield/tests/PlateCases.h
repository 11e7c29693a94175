// The plates the far-field tests trace: a pair and a beam.
#pragma once

#include "tools/preview/tracing/PlateTracer.h"

namespace preview::testing_plates {

struct Case {
    double x, y, incidence, azimuth;
};

inline Plate plateOf(const Case& c) {
    Plate p;
    p.angleX = c.x, p.angleY = c.y, p.incidence = c.incidence, p.azimuth = c.azimuth;
    return p;
}

}  // namespace preview::testing_plates
