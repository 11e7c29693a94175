// A case of the density's tests: a diffuser and an arriving ray, from one index into another.
#pragma once

#include <ostream>

namespace diffuser::test_support {

struct Case {
    double x, y;        // diffuser angles, degrees
    double theta, phi;  // the arriving direction's angle from +z and azimuth, degrees
    double n_a, n_b;
};

inline std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << "(" << c.x << ", " << c.y << ") from " << c.theta << "/" << c.phi << ", " << c.n_a << " into "
              << c.n_b;
}

}  // namespace diffuser::test_support
