// The width estimator; see WidthEstimator.h for the centre and the arcs, and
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
#include <numeric>

#include "model/GaussLegendre.h"
#include "tools/preview/farfield/Numerics.h"
#include "tools/preview/farfield/ProfileWidth.h"

namespace preview {
namespace {

using diffuser::tools::radians;

constexpr double kFwhmPerMad = 2.3548200450309493 * 1.482602218505602;  // for a Gaussian
constexpr double kConverged = 0.1;
constexpr int kMaxPasses = 5;
constexpr int kMostFullPasses = 3;       // full passes while the geometry still moves
constexpr double kSmallestWidth = 1e-7;  // degrees; below this nothing is resolved

// What the profiles are laid out for: the centre they pass through (projected angles) and
// the widths their bins follow, degrees of θx and θy.
struct Geometry {
    double centreX = 0.0, centreY = 0.0;
    double widthX = 0.0, widthY = 0.0;
};

// Samples in the band of bins `g`.
double raysInBand(const std::vector<FarFieldSample>& samples, const ProfileBins& g) {
    double n = 0.0;
    for (const FarFieldSample& s : samples)
        n += sampleInBand(g, s) ? 1.0 : 0.0;
    return n;
}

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

// The geometry two measured profiles ask for: the centre midway between each profile's
// half-maximum crossings, the widths as found (degrees of θ, as the bins are laid).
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

// Both profiles' bins about a geometry's centre: along each arc through it, in a band a
// sixteenth of the other width to either side of the arc.
void layOut(const Geometry& g, ProfileBins& x, ProfileBins& y, const std::function<double(const ProfileBins&)>& inBand) {
    const Vector centre = directionOf(g.centreX, g.centreY);
    x = makeBins(0, g.centreX, g.widthX, arcLatitude(0, centre), g.widthY, inBand);
    y = makeBins(1, g.centreY, g.widthY, arcLatitude(1, centre), g.widthX, inBand);
}

// The pilot's iteration from the robust guess: the geometry the last bins were laid out
// with, those bins and what they measured (in degrees of θ).
struct Iteration {
    Geometry laid;
    ProfileBins bx, by;
    AxisResult rx, ry;
};

Iteration iterate(const std::vector<FarFieldSample>& samples, double rays, double scale) {
    Iteration a;
    Geometry g = robustGuess(samples);
    auto inBand = [&](const ProfileBins& bins) { return scale * raysInBand(samples, bins); };
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        layOut(g, a.bx, a.by, inBand);
        const std::vector<double> cx = countProfile(samples, a.bx), cy = countProfile(samples, a.by);
        a.rx = measureProfile(a.bx, cx, rays);
        a.ry = measureProfile(a.by, cy, rays);
        a.laid = g;
        if (!(a.rx.width.found && a.ry.width.found)) break;
        // Bands too thin for a width: its crossings are noise, and following them would
        // lay the bins out for noise; the robust guess stands.
        const double fewest = static_cast<double>(kFewestRaysInBand);
        if (std::accumulate(cx.begin(), cx.end(), 0.0) < fewest || std::accumulate(cy.begin(), cy.end(), 0.0) < fewest)
            break;
        const Geometry next = foundGeometry(a.rx.width, a.ry.width);
        if (stillFollows(g, next)) break;
        g = next;
    }
    return a;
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

// A profile measured in degrees of θ about `centre`, as lengths along its arc from there.
void alongTheArc(AxisResult& r, double centre) {
    const double radius = std::cos(radians(r.profile.bandCentre));
    for (double& t : r.profile.theta) t = (t - centre) * radius;
    r.profile.binWidth *= radius;
    r.profile.arcRadius = radius;
    Width& w = r.width;
    w.fwhm *= radius;
    w.uncertainty *= radius;
    w.left = (w.left - centre) * radius;
    w.right = (w.right - centre) * radius;
}

// The far field from both profiles as measured in degrees of θ: the centre midway between
// each profile's crossings (else where the profiles were laid), widths along the arcs.
FarField fieldOf(const Geometry& laid, AxisResult rx, AxisResult ry, std::uint64_t raysLaunched) {
    FarField field;
    field.raysLaunched = raysLaunched;
    field.centreX = rx.width.found ? 0.5 * (rx.width.left + rx.width.right) : laid.centreX;
    field.centreY = ry.width.found ? 0.5 * (ry.width.left + ry.width.right) : laid.centreY;
    alongTheArc(rx, field.centreX);
    alongTheArc(ry, field.centreY);
    field.x = rx.width;
    field.y = ry.width;
    field.profileX = std::move(rx.profile);
    field.profileY = std::move(ry.profile);
    return field;
}

// A field with the plan's bins it was counted into.
FarField binnedBy(const FarFieldPlan& plan, FarField field) {
    field.binned = plan.usable;
    field.binsX = plan.x;
    field.binsY = plan.y;
    return field;
}

// The direction at latitude `l` and projected angle `t` along the arc of `axis` (degrees).
Direction arcPoint(int axis, double l, double t) {
    const double cl = std::cos(radians(l)), sl = std::sin(radians(l)), ct = std::cos(radians(t)), st = std::sin(radians(t));
    return axis == 0 ? Direction{cl * st, sl, cl * ct} : Direction{sl, cl * st, cl * ct};
}

Geometry laidOf(const FarFieldPlan& plan) { return {plan.centreX, plan.centreY, plan.widthX, plan.widthY}; }

// Both profiles from a pass's counts, in degrees of θ.
struct Measured {
    AxisResult x, y;
};

Measured measureCounts(const FarFieldPlan& plan, const ProfileCounts& counts, std::uint64_t raysLaunched) {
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
    return {axisResult(0), axisResult(1)};
}

// After a full pass: a new plan when its widths or centre moved out of what the plan's
// bins follow (the pilot's iteration's own test), else false.
bool replan(FarFieldPlan& plan, const Measured& measured) {
    const Width &wx = measured.x.width, &wy = measured.y.width;
    if (!plan.usable || !wx.found || !wy.found) return false;
    const Geometry found = foundGeometry(wx, wy);
    if (stillFollows(laidOf(plan), found)) return false;
    // Rays in the new bands, from those in the old: in proportion to the bands' widths.
    const double oldBandX = plan.x.bandHalfWidth, oldBandY = plan.y.bandHalfWidth;
    const double inX = static_cast<double>(wx.raysInBand), inY = static_cast<double>(wy.raysInBand);
    plan.centreX = found.centreX;
    plan.centreY = found.centreY;
    plan.widthX = found.widthX;
    plan.widthY = found.widthY;
    layOut(found, plan.x, plan.y, [&](const ProfileBins& bins) {
        return (bins.axis == 0 ? inX / oldBandX : inY / oldBandY) * bins.bandHalfWidth;
    });
    return true;
}

}  // namespace

FarFieldPlan planFarField(const std::vector<FarFieldSample>& pilot, std::uint64_t pilotRays,
                          std::uint64_t raysLaunched) {
    FarFieldPlan plan;
    plan.pilot.raysLaunched = pilotRays;
    if (pilot.size() < 2 || pilotRays == 0 || raysLaunched == 0) return plan;

    Iteration a = iterate(pilot, static_cast<double>(pilotRays), 1.0);
    plan.usable = true;
    plan.centreX = a.laid.centreX;
    plan.centreY = a.laid.centreY;
    plan.widthX = a.laid.widthX;
    plan.widthY = a.laid.widthY;
    // The whole run puts as many more rays into a band as it launches more.
    const double scale = static_cast<double>(raysLaunched) / static_cast<double>(pilotRays);
    layOut(a.laid, plan.x, plan.y, [&](const ProfileBins& bins) { return scale * raysInBand(pilot, bins); });
    plan.pilot = fieldOf(a.laid, std::move(a.rx), std::move(a.ry), pilotRays);
    return plan;
}

ProfileCounts::ProfileCounts(const FarFieldPlan& plan)
    : plan_(&plan),
      x_(static_cast<std::size_t>(plan.x.bins) * kBatches, 0),
      y_(static_cast<std::size_t>(plan.y.bins) * kBatches, 0) {}

void ProfileCounts::add(const Vector& d, std::uint32_t batch) {
    if (!(d.z > 0.0)) return;
    // Most rays miss both bands: tell those by the direction cosines, without the angles.
    const bool nearX = d.y >= plan_->x.sinBandLo && d.y <= plan_->x.sinBandHi;
    const bool nearY = d.x >= plan_->y.sinBandLo && d.x <= plan_->y.sinBandHi;
    if (!nearX && !nearY) return;
    const ProjectedAngles a = projectedAngles(d);
    const std::size_t b = std::min(batch, kBatches - 1);
    const int i = nearX ? binOf(plan_->x, a.x, arcLatitude(0, d)) : -1;
    if (i >= 0) ++x_[b * static_cast<std::size_t>(plan_->x.bins) + static_cast<std::size_t>(i)];
    const int j = nearY ? binOf(plan_->y, a.y, arcLatitude(1, d)) : -1;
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
    if (!plan.usable || raysLaunched == 0) {
        FarField field;
        field.raysLaunched = raysLaunched;
        for (Width* w : {&field.x, &field.y}) judgeRays(*w, raysLaunched);
        return field;
    }
    Measured m = measureCounts(plan, counts, raysLaunched);
    return binnedBy(plan, fieldOf(laidOf(plan), std::move(m.x), std::move(m.y), raysLaunched));
}

double peakIntensity(const FarField& field) {
    double highest = 0.0;
    for (const Profile* p : {&field.profileX, &field.profileY})
        for (double v : p->smoothed) highest = std::max(highest, v);
    return highest;
}

FarField analyseFarField(FarFieldPlan plan, std::uint64_t raysLaunched, const FullPass& pass) {
    if (!plan.usable) return measureFarField(plan, ProfileCounts(plan), raysLaunched);
    Measured m;
    for (int k = 0; k < kMostFullPasses; ++k) {
        m = measureCounts(plan, pass(plan), raysLaunched);
        if (k + 1 == kMostFullPasses || !replan(plan, m)) break;
    }
    return binnedBy(plan, fieldOf(laidOf(plan), std::move(m.x), std::move(m.y), raysLaunched));
}

ExpectedWidths expectedWidths(const FarField& field, const std::function<double(const Direction&)>& intensity) {
    ExpectedWidths e;
    if (!field.binned || field.raysLaunched == 0) return e;
    const double rays = static_cast<double>(field.raysLaunched);
    for (auto [bins, width] : {std::pair{&field.binsX, &e.x}, std::pair{&field.binsY, &e.y}}) {
        const ProfileBins& g = *bins;
        // Each bin's expected rays: the intensity over its band, cos λ dλ dθ, in slices along
        // the arc as its solid angle is (Gauss-Legendre, 4 points across each slice, 8 in λ).
        constexpr int kSlices = 8;
        std::vector<double> counts(static_cast<std::size_t>(g.bins), 0.0);
        for (int i = 0; i < g.bins; ++i) {
            double sum = 0.0;
            for (int k = 0; k < kSlices; ++k) {
                const double t0 = g.first + (i + double(k) / kSlices) * g.binWidth, dt = g.binWidth / kSlices;
                for (int a = 0; a < 4; ++a) {
                    const double t = t0 + 0.5 * dt * (1.0 + diffuser::kGauss4Node[a]);
                    double lo = 0.0, hi = 0.0;
                    bandAt(g, t, lo, hi);
                    double across = 0.0;
                    for (int b = 0; b < 8; ++b) {
                        const double l = 0.5 * (lo + hi) + 0.5 * (hi - lo) * diffuser::kGauss8Node[b];
                        const Direction d = g.axis == 0 ? arcPoint(0, l, t) : arcPoint(1, l, t);
                        across += diffuser::kGauss8Weight[b] * 0.5 * radians(hi - lo) * intensity(d) * std::cos(radians(l));
                    }
                    sum += diffuser::kGauss4Weight[a] * 0.5 * radians(dt) * across;
                }
            }
            counts[static_cast<std::size_t>(i)] = sum * rays;
        }
        AxisResult r = measureProfile(g, counts, rays);
        alongTheArc(r, g.axis == 0 ? field.centreX : field.centreY);
        *width = r.width;
    }
    return e;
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
