// The plates the far-field tests trace: a pair and a beam.
#pragma once

#include "tools/preview/tracing/PlateTracer.h"

namespace preview::testing_plates {

struct Case {
    double x, y, incidence, azimuth;
};

inline Plate plateOf(const Case& c) {
    Plate p;
    p.diffuser = preview::Diffuser(c.x, c.y), p.beam.incidence = c.incidence, p.beam.azimuth = c.azimuth;
    return p;
}

}  // namespace preview::testing_plates
