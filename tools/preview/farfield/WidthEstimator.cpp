// The width estimator; see WidthEstimator.h for the centre and the frame, and
// ProfileWidth.h for how one profile's width is read off its bins.
//
// Bin width, band, fit windows and the centre follow the widths and crossings found,
// iterating from a robust first guess (median direction, median absolute deviation scaled
// as for a Gaussian) until the widths move by less than a tenth and the centre by less
// than half a band. A full pass over all the rays is held to the same test.
#include "tools/preview/farfield/WidthEstimator.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "tools/preview/farfield/Numerics.h"
#include "tools/preview/farfield/ProfileWidth.h"

namespace preview {
namespace {

using diffuser::tools::dot;
using diffuser::tools::radians;

constexpr double kFwhmPerMad = 2.3548200450309493 * 1.482602218505602;  // for a Gaussian
constexpr double kConverged = 0.1;
constexpr int kMaxPasses = 5;
constexpr int kMaxTurns = 3;
constexpr int kMostFullPasses = 3;       // full passes while the geometry still moves
constexpr double kFrameTolerance = 1.0;  // degrees between the frame's axis and the centre
constexpr double kSmallestWidth = 1e-7;  // degrees; below this nothing is resolved

// Samples in the band [lo, hi] of the other angle.
double raysInBand(const std::vector<FarFieldSample>& samples, int axis, double lo, double hi) {
    double n = 0.0;
    for (const FarFieldSample& s : samples) {
        const double across = axis == 0 ? s.y : s.x;
        if (across >= lo && across <= hi) n += 1.0;
    }
    return n;
}

// What the profiles are laid out for: the centre they pass through and the widths their
// bins and bands follow, degrees.
struct Geometry {
    double centreX = 0.0, centreY = 0.0;
    double widthX = 0.0, widthY = 0.0;
};

// The first guess from samples: their median direction, and widths from their median
// absolute deviations as for a Gaussian.
Geometry robustGuess(const std::vector<FarFieldSample>& samples) {
    std::vector<double> xs(samples.size()), ys(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        xs[i] = samples[i].x;
        ys[i] = samples[i].y;
    }
    Geometry g;
    g.centreX = median(xs);
    g.centreY = median(ys);
    g.widthX = std::max(kSmallestWidth, kFwhmPerMad * medianDeviation(xs, g.centreX));
    g.widthY = std::max(kSmallestWidth, kFwhmPerMad * medianDeviation(ys, g.centreY));
    return g;
}

// The geometry two measured widths ask for: the centre midway between each profile's
// half-maximum crossings, the widths as found.
Geometry foundGeometry(const Width& x, const Width& y) {
    return {0.5 * (x.left + x.right), 0.5 * (y.left + y.right), std::max(kSmallestWidth, x.fwhm),
            std::max(kSmallestWidth, y.fwhm)};
}

// Whether bins laid out for `laid` still follow `found`: the widths moved by less than a
// tenth and the centre by less than half a band.
bool stillFollows(const Geometry& laid, const Geometry& found) {
    const bool settled = std::fabs(found.widthX / laid.widthX - 1.0) < kConverged &&
                         std::fabs(found.widthY / laid.widthY - 1.0) < kConverged;
    const bool centred = std::fabs(found.centreX - laid.centreX) < 0.5 * kBandPerWidth * laid.widthX &&
                         std::fabs(found.centreY - laid.centreY) < 0.5 * kBandPerWidth * laid.widthY;
    return settled && centred;
}

// Whether a centre (a unit direction) lies within kFrameTolerance of a frame's axis.
bool nearAxis(const Vector& centre, const Vector& axis) {
    return std::acos(std::clamp(dot(centre, axis), -1.0, 1.0)) <= radians(kFrameTolerance);
}

// The pilot's iteration in the samples' own projected angles, from the robust guess: the
// geometry the last bins were laid out with, and what those bins measured.
struct Iteration {
    Geometry laid;
    ProfileBins bx, by;
    AxisResult rx, ry;
};

Iteration iterateInPlace(const std::vector<FarFieldSample>& samples, double rays) {
    Iteration a;
    Geometry g = robustGuess(samples);
    auto inBand = [&samples](int axis) {
        return [&samples, axis](double lo, double hi) { return raysInBand(samples, axis, lo, hi); };
    };
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        a.bx = makeBins(0, g.centreX, g.widthX, g.centreY, g.widthY, inBand(0));
        a.by = makeBins(1, g.centreY, g.widthY, g.centreX, g.widthX, inBand(1));
        a.rx = measureProfile(a.bx, countProfile(samples, a.bx), rays);
        a.ry = measureProfile(a.by, countProfile(samples, a.by), rays);
        a.laid = g;
        if (!(a.rx.width.found && a.ry.width.found)) break;
        const Geometry next = foundGeometry(a.rx.width, a.ry.width);
        if (stillFollows(g, next)) break;
        g = next;
    }
    return a;
}

// The samples as seen from a turned frame; those more than 90° from its axis are dropped.
std::vector<FarFieldSample> turnedSamples(const std::vector<FarFieldSample>& samples, const Rotation& r) {
    std::vector<FarFieldSample> turned;
    turned.reserve(samples.size());
    for (const FarFieldSample& s : samples) {
        const Vector d = r.apply(directionOf(s.x, s.y));
        if (!(d.z > 0.0)) continue;
        const ProjectedAngles a = projectedAngles(d);
        turned.push_back({a.x, a.y, s.batch});
    }
    return turned;
}

// The bins of both profiles for a run of `rays` rays about the plan's centre and widths,
// `inBand(axis, lo, hi)` the rays the run puts into a band.
void layOut(FarFieldPlan& plan, const std::function<double(int axis, double lo, double hi)>& inBand) {
    plan.x = makeBins(0, plan.centreX, plan.widthX, plan.centreY, plan.widthY,
                      [&](double lo, double hi) { return inBand(0, lo, hi); });
    plan.y = makeBins(1, plan.centreY, plan.widthY, plan.centreX, plan.widthX,
                      [&](double lo, double hi) { return inBand(1, lo, hi); });
}

// The plate-frame projected angles of a direction given in the plan's turned frame.
ProjectedAngles inPlateFrame(const FarFieldPlan& plan, double x, double y) {
    return projectedAngles(plan.toCentreFrame.applyInverse(directionOf(x, y)));
}

// The width as reported: none when the band held too few rays or the jackknife failed,
// with the rays that would do, scaled from those in the band.
void judgeRays(Width& w, std::uint64_t raysLaunched) {
    const double launched = static_cast<double>(raysLaunched);
    double wanted = 0.0;
    if (w.raysInBand < kFewestRaysInBand)
        wanted = launched * kFewestRaysInBand / static_cast<double>(std::max<std::uint64_t>(w.raysInBand, 1));
    else if (w.found && !std::isfinite(w.uncertainty))
        wanted = 2.0 * launched;  // a tenth of the rays left out loses the width: twice the rays
    if (!(wanted > 0.0)) return;
    // Rounded up to two significant digits.
    const double unit = std::pow(10.0, std::floor(std::log10(wanted)) - 1.0);
    w.raysWanted = static_cast<std::uint64_t>(std::ceil(wanted / unit) * unit);
    w.tooFewRays = true;
    w.found = false;
}

}  // namespace

FarFieldPlan planFarField(const std::vector<FarFieldSample>& pilot, std::uint64_t pilotRays,
                          std::uint64_t raysLaunched) {
    FarFieldPlan plan;
    plan.toCentreFrame = turningOntoZ(plan.axis);
    plan.pilot.raysLaunched = pilotRays;
    plan.pilot.toCentreFrame = plan.toCentreFrame;
    if (pilot.size() < 2 || pilotRays == 0 || raysLaunched == 0) return plan;

    // Start from the frame turned onto the median direction; turn again onto the centre
    // found while it lies more than a degree off the frame's axis (an offset δ stretches
    // the widths by about δ²/2, so a degree costs less than 0.02 %).
    const Geometry guess = robustGuess(pilot);
    Vector axis = directionOf(guess.centreX, guess.centreY);
    Iteration a;
    std::vector<FarFieldSample> turned;
    for (int turn = 0; turn < kMaxTurns; ++turn) {
        plan.toCentreFrame = turningOntoZ(axis);
        plan.axis = axis;
        turned = turnedSamples(pilot, plan.toCentreFrame);
        a = iterateInPlace(turned, static_cast<double>(pilotRays));
        const Vector centre = plan.toCentreFrame.applyInverse(directionOf(a.laid.centreX, a.laid.centreY));
        if (nearAxis(centre, axis)) break;
        axis = centre;
    }
    plan.usable = true;
    plan.centreX = a.laid.centreX;
    plan.centreY = a.laid.centreY;
    plan.widthX = a.laid.widthX;
    plan.widthY = a.laid.widthY;
    // The whole run puts as many more rays into a band as it launches more.
    const double scale = static_cast<double>(raysLaunched) / static_cast<double>(pilotRays);
    layOut(plan, [&](int axis, double lo, double hi) { return scale * raysInBand(turned, axis, lo, hi); });

    FarField& p = plan.pilot;
    p.toCentreFrame = plan.toCentreFrame;
    const ProjectedAngles centre = inPlateFrame(plan, a.laid.centreX, a.laid.centreY);
    p.centreX = centre.x;
    p.centreY = centre.y;
    p.x = a.rx.width;
    p.y = a.ry.width;
    p.profileX = std::move(a.rx.profile);
    p.profileY = std::move(a.ry.profile);
    return plan;
}

ProfileCounts::ProfileCounts(const FarFieldPlan& plan)
    : plan_(&plan),
      x_(static_cast<std::size_t>(plan.x.bins) * kBatches, 0),
      y_(static_cast<std::size_t>(plan.y.bins) * kBatches, 0) {}

void ProfileCounts::add(const Vector& direction, std::uint32_t batch) {
    const Vector d = plan_->toCentreFrame.apply(direction);
    if (!(d.z > 0.0)) return;
    // Most rays miss both bands: tell those by the tangents, without the angles.
    const bool nearX = d.y >= plan_->x.tanBandLo * d.z && d.y <= plan_->x.tanBandHi * d.z;
    const bool nearY = d.x >= plan_->y.tanBandLo * d.z && d.x <= plan_->y.tanBandHi * d.z;
    if (!nearX && !nearY) return;
    const ProjectedAngles a = projectedAngles(d);
    const std::size_t b = std::min(batch, kBatches - 1);
    const int i = binOf(plan_->x, a.x, a.y);
    if (i >= 0) ++x_[b * static_cast<std::size_t>(plan_->x.bins) + static_cast<std::size_t>(i)];
    const int j = binOf(plan_->y, a.y, a.x);
    if (j >= 0) ++y_[b * static_cast<std::size_t>(plan_->y.bins) + static_cast<std::size_t>(j)];
}

void ProfileCounts::merge(const ProfileCounts& other) {
    for (std::size_t i = 0; i < x_.size(); ++i) x_[i] += other.x_[i];
    for (std::size_t i = 0; i < y_.size(); ++i) y_[i] += other.y_[i];
}

std::uint64_t ProfileCounts::count(int axis, std::uint32_t batch, int bin) const {
    const ProfileBins& g = axis == 0 ? plan_->x : plan_->y;
    const auto& c = axis == 0 ? x_ : y_;
    return c[static_cast<std::size_t>(batch) * static_cast<std::size_t>(g.bins) + static_cast<std::size_t>(bin)];
}

FarField measureFarField(const FarFieldPlan& plan, const ProfileCounts& counts, std::uint64_t raysLaunched) {
    FarField field;
    field.raysLaunched = raysLaunched;
    field.toCentreFrame = plan.toCentreFrame;
    if (!plan.usable || raysLaunched == 0) {
        for (Width* w : {&field.x, &field.y}) judgeRays(*w, raysLaunched);
        return field;
    }
    const double rays = static_cast<double>(raysLaunched);
    auto axisResult = [&](int axis) {
        const ProfileBins& g = axis == 0 ? plan.x : plan.y;
        std::vector<std::vector<double>> perBatch(kBatches, std::vector<double>(static_cast<std::size_t>(g.bins)));
        std::vector<double> total(static_cast<std::size_t>(g.bins), 0.0);
        std::uint64_t inBand = 0;
        for (std::uint32_t b = 0; b < kBatches; ++b)
            for (int i = 0; i < g.bins; ++i) {
                const std::uint64_t c = counts.count(axis, b, i);
                perBatch[b][static_cast<std::size_t>(i)] = static_cast<double>(c);
                total[static_cast<std::size_t>(i)] += static_cast<double>(c);
                inBand += c;
            }
        AxisResult r = measureProfile(g, total, rays);
        r.width.raysInBand = inBand;
        if (r.width.found) r.width.uncertainty = batchUncertainty(g, perBatch, total, rays);
        judgeRays(r.width, raysLaunched);
        return r;
    };
    AxisResult rx = axisResult(0), ry = axisResult(1);
    // The centre: midway between each profile's half-maximum crossings, else where the
    // profiles were laid.
    const double cx = rx.width.found ? 0.5 * (rx.width.left + rx.width.right) : plan.centreX;
    const double cy = ry.width.found ? 0.5 * (ry.width.left + ry.width.right) : plan.centreY;
    const ProjectedAngles centre = inPlateFrame(plan, cx, cy);
    field.centreX = centre.x;
    field.centreY = centre.y;
    field.x = rx.width;
    field.y = ry.width;
    field.profileX = std::move(rx.profile);
    field.profileY = std::move(ry.profile);
    return field;
}

namespace {

// After a full pass: a new plan when its widths or centre moved out of what the plan's
// bins follow (the pilot's iteration's own test, and its frame's), else false.
bool replan(FarFieldPlan& plan, const FarField& measured) {
    const Width &wx = measured.x, &wy = measured.y;
    if (!plan.usable || !wx.found || !wy.found) return false;
    const Geometry found = foundGeometry(wx, wy);
    const Vector centre = plan.toCentreFrame.applyInverse(directionOf(found.centreX, found.centreY));
    const bool onAxis = nearAxis(centre, plan.axis);
    if (onAxis && stillFollows({plan.centreX, plan.centreY, plan.widthX, plan.widthY}, found)) return false;

    // Rays in the new bands, from those in the old: in proportion to the bands' widths.
    const double oldBandX = plan.x.bandHi - plan.x.bandLo, oldBandY = plan.y.bandHi - plan.y.bandLo;
    const double inX = static_cast<double>(wx.raysInBand), inY = static_cast<double>(wy.raysInBand);
    if (!onAxis) {
        plan.axis = centre;
        plan.toCentreFrame = turningOntoZ(centre);
        plan.centreX = plan.centreY = 0.0;
    } else {
        plan.centreX = found.centreX;
        plan.centreY = found.centreY;
    }
    plan.widthX = found.widthX;
    plan.widthY = found.widthY;
    layOut(plan, [&](int axis, double lo, double hi) {
        return (axis == 0 ? inX / oldBandX : inY / oldBandY) * (hi - lo);
    });
    return true;
}

}  // namespace

FarField analyseFarField(FarFieldPlan plan, std::uint64_t raysLaunched, const FullPass& pass) {
    if (!plan.usable) return measureFarField(plan, ProfileCounts(plan), raysLaunched);
    FarField field;
    for (int k = 0; k < kMostFullPasses; ++k) {
        field = measureFarField(plan, pass(plan), raysLaunched);
        if (!replan(plan, field)) break;
    }
    return field;
}

FarField analyseFarField(const std::vector<FarFieldSample>& samples, std::uint64_t raysLaunched) {
    const std::uint64_t pilotRays = std::min(raysLaunched, kPilotRays);
    // Samples are in ray order: the pilot's share of them came from its rays.
    const std::size_t pilotSamples =
        raysLaunched ? static_cast<std::size_t>(static_cast<double>(samples.size()) * pilotRays / raysLaunched) : 0;
    const std::vector<FarFieldSample> pilot(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(pilotSamples));
    return analyseFarField(planFarField(pilot, pilotRays, raysLaunched), raysLaunched, [&](const FarFieldPlan& plan) {
        ProfileCounts counts(plan);
        for (const FarFieldSample& s : samples) counts.add(s);
        return counts;
    });
}

}  // namespace preview
