// The BTDF's angles and the smoothing width; see BtdfGrid.h.
#include "tools/preview/bsdf/BtdfGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "interface/UserParameters.h"

namespace preview {
namespace {

constexpr double kLargestSmoothing = 5.0;  // degrees: wide patterns need no wider cells

// The largest of 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1 and 2 not above x (0.01 if none is), so
// that the radial angles are short decimals.
double roundStep(double x) {
    double best = 0.01;
    for (double s : {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0}) {
        if (s <= x * (1.0 + 1e-9)) best = s;
    }
    return best;
}

// The diffuser's narrower angle as the library traces it (its fallback for an unlisted pair).
double narrowerAngle(const Plate& plate) {
    const diffuser::AnglesDeg& traced = plate.diffuser.traced();
    return std::min(traced.angleX, traced.angleY);
}

// An angle as the messages write it: 20, 22.5.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

}  // namespace

std::vector<double> BtdfGrid::azimuths() const {
    if (!azimuth.empty()) return azimuth;
    std::vector<double> a;
    const auto steps = static_cast<int>(std::lround(360.0 / azimuthStep));
    for (int i = 0; i <= steps; ++i) a.push_back(i * azimuthStep);
    return a;
}

std::vector<double> defaultRadialAngles(double maxIncidence, double finest) {
    const double first = roundStep(std::min(1.0, finest));
    std::vector<double> r{0.0};
    while (r.back() < 90.0 - 1e-9) {
        const double step = std::max(first, roundStep(r.back() / 10.0));
        // On the step's own multiples, so that every angle is a short decimal.
        double next = (std::floor(r.back() / step + 1e-9) + 1.0) * step;
        next = std::min(90.0, std::round(next * 1e6) / 1e6);
        r.push_back(next);
    }
    const double end = std::min(180.0, 90.0 + maxIncidence);
    while (r.back() < end - 1e-9) r.push_back(std::min(180.0, r.back() + 2.0));
    return r;
}

double btdfFinestRadialStep(const diffuser::AnglesDeg& traced) { return std::min(1.0, 0.1 * std::min(traced.angleX, traced.angleY)); }

std::vector<double> defaultIncidenceAngles() {
    std::vector<double> angles;
    for (int i = 0; i <= 6; ++i) angles.push_back(10.0 * i);
    for (double a : {65.0, 70.0, 75.0, 77.5, 80.0}) angles.push_back(a);
    return angles;
}

BtdfGrid defaultBtdfGrid() {
    BtdfGrid grid;
    grid.incidence = defaultIncidenceAngles();
    grid.azimuthStep = 5.0;
    grid.radial = defaultRadialAngles(80.0);
    return grid;
}

namespace {

// What is wrong with a list of angles that must rise; empty if nothing.
std::string checkRising(const std::vector<double>& values, const std::string& what) {
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (values[i] == values[i - 1]) return what + " must rise: " + number(values[i]) + " is given twice";
        if (!(values[i] > values[i - 1]))
            return what + " must rise: " + number(values[i]) + " follows " + number(values[i - 1]);
    }
    return "";
}

}  // namespace

std::string checkBtdfGrid(const BtdfGrid& grid) {
    if (grid.incidence.empty()) return "no angle of incidence";
    for (double a : grid.incidence) {
        if (!(a >= 0.0 && a < 90.0)) return "angles of incidence must lie in [0, 90)";
    }
    if (std::string problem = checkRising(grid.incidence, "angles of incidence"); !problem.empty()) return problem;
    if (grid.rotation.empty()) return "no sample rotation";
    for (double a : grid.rotation) {
        if (!(a >= 0.0 && a < 360.0)) return "sample rotations must lie in [0, 360)";
    }
    if (std::string problem = checkRising(grid.rotation, "sample rotations"); !problem.empty()) return problem;
    const double steps = 360.0 / grid.azimuthStep;
    if (!(grid.azimuthStep > 0.0 && grid.azimuthStep <= 180.0) ||
        std::fabs(steps - std::round(steps)) > 1e-9) {
        return "the azimuth step must divide 360";
    }
    if (!grid.azimuth.empty()) {
        if (grid.azimuth.size() < 2 || grid.azimuth.front() != 0.0 || grid.azimuth.back() != 360.0) {
            return "azimuths must run from 0 to 360";
        }
        if (std::string problem = checkRising(grid.azimuth, "azimuths"); !problem.empty()) return problem;
    }
    if (grid.radial.size() < 2 || grid.radial.front() != 0.0) {
        return "radial angles must start at 0 and have at least two values";
    }
    if (std::string problem = checkRising(grid.radial, "radial angles"); !problem.empty()) return problem;
    if (!(grid.radial.back() <= 180.0)) return "radial angles must not exceed 180";
    return "";
}

double btdfSmoothing(const Plate& plate) { return std::min(kLargestSmoothing, 0.25 * narrowerAngle(plate)); }

}  // namespace preview
