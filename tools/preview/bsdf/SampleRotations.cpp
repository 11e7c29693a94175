// Sample rotations and the mirror symmetry; see SampleRotations.h.
#include "tools/preview/bsdf/SampleRotations.h"

#include <algorithm>
#include <cmath>

#include "interface/UserParameters.h"

namespace preview {

double beamAzimuthAt(double rotationDeg) { return rotationDeg - 90.0; }

// Folds ρ, expected within 0 to 360, onto [0, 90]: 120 gives 60 mirrored, 210 gives 30 unmirrored,
// 300 gives 60 mirrored.
RotationSource rotationSource(double rho) {
    if (rho <= 90.0) return {rho, false};
    if (rho < 180.0) return {180.0 - rho, true};
    if (rho <= 270.0) return {rho - 180.0, false};
    return {360.0 - rho, true};
}

std::vector<double> tracedRotations(const std::vector<double>& listed) {
    std::vector<double> traced;
    for (double rho : listed) traced.push_back(rotationSource(rho).traced);
    // std::unique drops only adjacent equals, so the sort must come first; 30, 150, 210 and 330
    // leave a single 30.
    std::sort(traced.begin(), traced.end());
    traced.erase(std::unique(traced.begin(), traced.end()), traced.end());
    return traced;
}

double btdfRotationStep(const diffuser::AnglesDeg& traced) {
    const double wider = std::max(traced.angleX, traced.angleY), narrower = std::min(traced.angleX, traced.angleY);
    // Equal angles give 0, which sampleRotations turns into the single rotation 0.
    if (!(wider > narrower)) return 0.0;
    const double q = wider / narrower;
    if (q <= 1.5) return 45.0;
    if (q <= 3.0) return 30.0;
    if (q <= 10.0) return 22.5;
    return 15.0;
}

std::vector<double> sampleRotations(double stepDeg) {
    if (!(stepDeg > 0.0)) return {0.0};
    std::vector<double> rotations;
    // A step of 22.5 gives 16 rotations, the last 337.5; 360 stays out because it would repeat 0.
    const auto steps = static_cast<int>(std::lround(360.0 / stepDeg));
    for (int i = 0; i < steps; ++i) rotations.push_back(i * stepDeg);
    return rotations;
}

}  // namespace preview
