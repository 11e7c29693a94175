// The model's far-field figures; see ModelFarField.h.
#include "tools/preview/farfield/ModelFarField.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "interface/UserParameters.h"
#include "tools/preview/farfield/FarFieldGeometry.h"

namespace preview {
namespace {

using diffuser::tools::degrees;
using diffuser::tools::radians;

constexpr double kHorizon = 90.0 - 1e-9;
constexpr int kStepsPerWidth = 64;
constexpr int kMostIterations = 40;

// Walks of one arc through the centre at projected angle `centre`.
struct Arc {
    const PlateDensity& density;
    int axis;
    double latitude;
    double centre;
    double step;  // degrees of θ

    double at(double theta) const { return arcIntensity(density, axis, latitude, theta); }
    Direction direction(double theta) const { return arcDirection(axis, latitude, theta); }

    // The arc's maximum, walked outward both ways until the intensity falls below a quarter
    // of the highest seen (or the horizon), then refined by golden sections; where it lies
    // in `where`.
    double peak(double& where) const {
        double best = at(centre), bestTheta = centre;
        for (int side : {-1, 1})
            for (double t = centre + side * step; std::fabs(t) < kHorizon; t += side * step) {
                const double v = at(t);
                if (v > best) best = v, bestTheta = t;
                if (v < 0.25 * best) break;
            }
        double a = std::max(-kHorizon, bestTheta - step), b = std::min(kHorizon, bestTheta + step);
        constexpr double g = 0.6180339887498949;
        for (int i = 0; i < 60; ++i) {
            const double c = b - g * (b - a), d = a + g * (b - a);
            if (at(c) > at(d))
                b = d;
            else
                a = c;
        }
        where = at(0.5 * (a + b)) > best ? 0.5 * (a + b) : bestTheta;
        return std::max(best, at(0.5 * (a + b)));
    }

    // The first θ on `side` of `from` where the intensity falls below `half`; false at the
    // horizon.
    bool crossing(int side, double half, double from, double& theta) const {
        double inside = from;
        for (double t = from + side * step;; t += side * step) {
            const double edge = side > 0 ? std::min(t, kHorizon) : std::max(t, -kHorizon);
            if (at(edge) < half) {
                double a = inside, b = edge;
                for (int i = 0; i < 80 && a != b; ++i) {
                    const double mid = 0.5 * (a + b);
                    (at(mid) < half ? b : a) = mid;
                }
                theta = 0.5 * (a + b);
                return true;
            }
            if (edge == t) {
                inside = t;
                continue;
            }
            return false;
        }
    }

    // Whether the horizon, not the pattern, ends the width on `side`: the BTDF (the
    // intensity over the cosine from the plate normal) stays above half its value at the
    // intensity's peak `from` all the way out, so the intensity falls to half there only
    // through the projection's cosine.
    bool cutByTheHorizon(int side, double from) const {
        const double half = 0.5 * density.btdf(direction(from));
        for (double t = from; std::fabs(t) < kHorizon; t += side * step)
            if (density.btdf(direction(t)) < half) return false;
        return true;
    }

    // `judged`: whether to judge if the horizon cuts the width (once the centre is found).
    ModelWidth width(bool judged) const {
        ModelWidth w;
        double top = centre;
        w.peak = peak(top);
        w.peakAt = top;
        // From the centre, or from the maximum where the centre lies below half of it (a
        // pattern pressed against the horizon, seen first from the direct transmission).
        const double from = at(centre) >= 0.5 * w.peak ? centre : top;
        double lo = 0.0, hi = 0.0;
        const bool left = crossing(-1, 0.5 * w.peak, from, lo), right = crossing(1, 0.5 * w.peak, from, hi);
        w.reachesHorizon = !(left && right);
        if (w.reachesHorizon || !(w.peak > 0.0)) return w;
        w.found = true;
        w.fwhm = (hi - lo) * std::cos(radians(latitude));
        w.cutByTheHorizon = judged && (cutByTheHorizon(-1, top) || cutByTheHorizon(1, top));
        // The crossings in θ, for the centre's iteration; modelFarField turns them into
        // lengths along the arc at the end.
        w.left = lo, w.right = hi;
        return w;
    }
};

// A step fine against the narrowest width the plate can have along `axis`: the angle's
// spread through the plate's facets, about (n − 1) · angle.
double stepFor(const Plate& plate, int axis) {
    const diffuser::AnglesDeg& used = plate.diffuser.traced();
    const double angle = axis == 0 ? used.angleX : used.angleY;
    return std::max(1e-6, angle * (plate.index - 1.0) / 0.5 / kStepsPerWidth * std::cos(radians(plate.beam.incidence)));
}

// The profile along the arc of `axis` through the centre (cx, cy): `reach` degrees along
// the arc to each side, within the horizon.
ModelProfile profileAlong(const PlateDensity& density, int axis, double cx, double cy, double reach) {
    const Direction c = directionOf(cx, cy);
    const double latitude = arcLatitude(axis, c), radius = std::cos(radians(latitude));
    const double centre = axis == 0 ? cx : cy;
    const double lo = std::max(-reach, (-kHorizon - centre) * radius), hi = std::min(reach, (kHorizon - centre) * radius);
    ModelProfile p;
    for (int k = 0; k < kProfilePoints && hi > lo; ++k) {
        const double along = lo + (hi - lo) * k / (kProfilePoints - 1);
        p.along.push_back(along);
        p.intensity.push_back(arcIntensity(density, axis, latitude, centre + along / radius));
    }
    return p;
}

}  // namespace

Direction arcDirection(int axis, double latitude, double theta) {
    const double l = radians(latitude), t = radians(theta);
    return axis == 0 ? Direction{std::cos(l) * std::sin(t), std::sin(l), std::cos(l) * std::cos(t)}
                     : Direction{std::sin(l), std::cos(l) * std::sin(t), std::cos(l) * std::cos(t)};
}

double arcIntensity(const PlateDensity& density, int axis, double latitude, double theta) {
    return density.intensity(arcDirection(axis, latitude, theta));
}

ModelFarField modelFarField(const PlateDensity& density) {
    ModelFarField field;
    field.shares = density.shares();
    if (!(field.shares.out() > 0.0)) return field;
    const ProjectedAngles start = projectedAngles(density.directTransmission());
    double cx = start.x, cy = start.y;
    const double stepX = stepFor(density.plate(), 0), stepY = stepFor(density.plate(), 1);
    ModelWidth wx, wy;
    for (int i = 0; i < kMostIterations; ++i) {
        const Direction c = directionOf(cx, cy);
        wx = Arc{density, 0, arcLatitude(0, c), cx, stepX}.width(false);
        wy = Arc{density, 1, arcLatitude(1, c), cy, stepY}.width(false);
        // Midway between the crossings; where the pattern reaches the horizon, its peak.
        const double nx = wx.found ? 0.5 * (wx.left + wx.right) : wx.reachesHorizon ? wx.peakAt
                                                                                    : cx;
        const double ny = wy.found ? 0.5 * (wy.left + wy.right) : wy.reachesHorizon ? wy.peakAt
                                                                                    : cy;
        const bool settled = std::fabs(nx - cx) <= 1e-9 * std::max(stepX, 1e-6) && std::fabs(ny - cy) <= 1e-9 * std::max(stepY, 1e-6);
        cx = nx, cy = ny;
        if (settled) break;
    }
    // The widths at the centre found, judged; crossings as degrees along the arcs from it.
    const Direction c = directionOf(cx, cy);
    wx = Arc{density, 0, arcLatitude(0, c), cx, stepX}.width(true);
    wy = Arc{density, 1, arcLatitude(1, c), cy, stepY}.width(true);
    for (auto [w, centre, latitude] : {std::tuple{&wx, cx, arcLatitude(0, c)}, std::tuple{&wy, cy, arcLatitude(1, c)}}) {
        if (!w->found) continue;
        const double radius = std::cos(radians(latitude));
        w->left = (w->left - centre) * radius;
        w->right = (w->right - centre) * radius;
    }
    field.centreX = cx;
    field.centreY = cy;
    field.x = wx;
    field.y = wy;
    field.peak = std::max(wx.peak, wy.peak);
    const diffuser::AnglesDeg& used = density.plate().diffuser.traced();
    auto reach = [](const ModelWidth& w, double angle) { return 3.0 * std::max(w.found ? w.fwhm : 60.0, angle); };
    field.profileX = profileAlong(density, 0, cx, cy, reach(wx, used.angleX));
    field.profileY = profileAlong(density, 1, cx, cy, reach(wy, used.angleY));
    return field;
}

}  // namespace preview
