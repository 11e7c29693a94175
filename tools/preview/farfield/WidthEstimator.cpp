// The width estimator; see WidthEstimator.h for the centre and the frame.
//
// The width along x is measured on a profile: the rays whose θy lies in a band a
// sixteenth of the y width to either side of the centre, binned in θx with 8 to 40 bins
// per width (as many as keep about 250 rays in the peak bin), each bin's count divided by
// the bin's solid angle. Noise is kept from faking a half-maximum crossing three ways: the
// profile's maximum is a weighted fit of a parabola to the logarithm of its top (not its
// highest bin), the first crossing either side is searched on the profile smoothed by a
// Gaussian kernel of 1.5 bins, and its position is then refined by a least-squares
// parabola through the raw bins an eighth of a width to either side. Bin width, band,
// fit windows and the centre follow the widths and crossings found, iterating from a
// robust first guess (median direction, median absolute deviation scaled as for a
// Gaussian) until the widths move by less than a tenth and the centre by less than half
// a band. The uncertainty is the delete-one-batch jackknife over ten batches of
// consecutive ray numbers.
#include "tools/preview/farfield/WidthEstimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "tools/preview/farfield/Numerics.h"

namespace preview {
namespace {

using diffuser::tools::dot;
using diffuser::tools::radians;

constexpr double kFwhmPerMad = 2.3548200450309493 * 1.482602218505602;  // for a Gaussian
constexpr double kMostBinsPerWidth = 40.0;
constexpr double kFewestBinsPerWidth = 8.0;
constexpr double kCountsAtPeak = 250.0;          // wanted counts in the peak bin of a profile
constexpr double kBandPerWidth = 1.0 / 16.0;     // band half-width per width of the other axis
constexpr double kRangeWidths = 4.0;             // profile extends this many widths each side
constexpr double kSmoothingBins = 1.5;           // σ of the smoothing kernel
constexpr double kTopLevel = 0.8;                // peak fit uses the profile above this level
constexpr double kCrossingWindowWidths = 1.0 / 8.0;   // half-width of a crossing's fit window
constexpr double kConverged = 0.1;
constexpr int kMaxPasses = 5;
constexpr int kMaxTurns = 3;
constexpr int kMostFullPasses = 3;           // full passes while the geometry still moves
constexpr double kFrameTolerance = 1.0;          // degrees between the frame's axis and the centre
constexpr double kSmallestWidth = 1e-7;          // degrees; below this nothing is resolved

// Samples in the band [lo, hi] of the other angle.
double raysInBand(const std::vector<FarFieldSample>& samples, int axis, double lo, double hi) {
    double n = 0.0;
    for (const FarFieldSample& s : samples) {
        const double across = axis == 0 ? s.y : s.x;
        if (across >= lo && across <= hi) n += 1.0;
    }
    return n;
}

// Bins along `axis` about `peak`, `inBand` the rays expected in the band.
ProfileBins makeBins(int axis, double peak, double fwhm, double otherPeak, double otherFwhm,
                     const std::function<double(double lo, double hi)>& inBandOf) {
    ProfileBins g;
    g.axis = axis;
    const double band = kBandPerWidth * otherFwhm;
    g.bandLo = std::max(-90.0, otherPeak - band);
    g.bandHi = std::min(90.0, otherPeak + band);
    const double hair = 1e-9 * (g.bandHi - g.bandLo) + 1e-12;
    g.tanBandLo = g.bandLo - hair <= -90.0 ? -HUGE_VAL : std::tan(radians(g.bandLo - hair));
    g.tanBandHi = g.bandHi + hair >= 90.0 ? HUGE_VAL : std::tan(radians(g.bandHi + hair));
    // A bell-shaped profile puts about 0.94·w/FWHM of its rays into the peak bin.
    const double inBand = inBandOf(g.bandLo, g.bandHi);
    g.binsPerWidth = std::clamp(0.94 * inBand / kCountsAtPeak, kFewestBinsPerWidth, kMostBinsPerWidth);
    g.binWidth = fwhm / g.binsPerWidth;
    const double lo = std::max(-90.0, peak - kRangeWidths * fwhm);
    const double hi = std::min(90.0, peak + kRangeWidths * fwhm);
    const int left = std::max(0, static_cast<int>(std::floor((peak - lo) / g.binWidth - 0.5)));
    const int right = std::max(0, static_cast<int>(std::floor((hi - peak) / g.binWidth - 0.5)));
    g.bins = left + right + 1;
    g.centreBin = left;
    g.first = peak - (left + 0.5) * g.binWidth;
    g.solidAngle.resize(static_cast<std::size_t>(g.bins));
    for (int i = 0; i < g.bins; ++i) {
        const double e0 = g.first + i * g.binWidth;
        const double e1 = e0 + g.binWidth;
        g.solidAngle[static_cast<std::size_t>(i)] =
            axis == 0 ? rectangleSolidAngle(e0, e1, g.bandLo, g.bandHi)
                      : rectangleSolidAngle(g.bandLo, g.bandHi, e0, e1);
    }
    return g;
}

// The bin of `along` if it lies in the profile's range and `across` in its band, else −1.
int binOf(const ProfileBins& g, double along, double across) {
    if (across < g.bandLo || across > g.bandHi) return -1;
    const double f = std::floor((along - g.first) / g.binWidth);
    if (!(f >= 0.0) || f >= g.bins) return -1;
    return static_cast<int>(f);
}

// Counts per bin of the pilot's samples (all batches together).
std::vector<double> countProfile(const std::vector<FarFieldSample>& samples, const ProfileBins& g) {
    std::vector<double> counts(static_cast<std::size_t>(g.bins), 0.0);
    for (const FarFieldSample& s : samples) {
        const int i = g.axis == 0 ? binOf(g, s.x, s.y) : binOf(g, s.y, s.x);
        if (i >= 0) counts[static_cast<std::size_t>(i)] += 1.0;
    }
    return counts;
}

std::vector<double> toIntensity(const std::vector<double>& counts, const ProfileBins& g, double rays) {
    std::vector<double> intensity(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i)
        intensity[i] = counts[i] / (rays * g.solidAngle[i]);
    return intensity;
}

// Where the profile falls through `level` between the neighbouring bins `inside` (at or
// above it) and `outside` (below it): the root nearest their midpoint of a parabola, else
// a line, fitted to the raw bins about them; else the smoothed profile interpolated
// between the two.
double refineCrossing(const ProfileBins& g, const std::vector<double>& intensity,
                      const std::vector<double>& smoothed, int inside, int outside, double level) {
    const double mid = 0.5 * (g.centre(inside) + g.centre(outside));
    const int reach = std::max(3, static_cast<int>(std::lround(kCrossingWindowWidths * g.binsPerWidth)));
    const int a = std::max(0, std::min(inside, outside) - reach + 1);
    const int b = std::min(g.bins - 1, std::max(inside, outside) + reach - 1);
    std::vector<double> t, v, w;
    for (int i = a; i <= b; ++i) {
        t.push_back((g.centre(i) - mid) / g.binWidth);
        v.push_back(intensity[static_cast<std::size_t>(i)]);
        w.push_back(1.0);
    }
    const double limit = reach;  // in bins from the midpoint
    std::array<double, 3> c{};
    if (fitPolynomial(t, v, w, 2, c)) {
        // Roots of c2 t² + c1 t + (c0 − level); the one nearest the midpoint.
        const double A = c[2], B = c[1], C = c[0] - level;
        double best = std::numeric_limits<double>::infinity();
        if (std::fabs(A) > 1e-300) {
            const double disc = B * B - 4.0 * A * C;
            if (disc >= 0.0) {
                const double q = -0.5 * (B + std::copysign(std::sqrt(disc), B));
                for (double r : {q / A, q != 0.0 ? C / q : best})
                    if (std::fabs(r) < std::fabs(best)) best = r;
            }
        } else if (B != 0.0) {
            best = -C / B;
        }
        if (std::fabs(best) <= limit) return mid + best * g.binWidth;
    }
    if (fitPolynomial(t, v, w, 1, c) && c[1] != 0.0) {
        const double r = (level - c[0]) / c[1];
        if (std::fabs(r) <= limit) return mid + r * g.binWidth;
    }
    // Interpolate the smoothed profile between the two bins.
    const double si = smoothed[static_cast<std::size_t>(inside)];
    const double so = smoothed[static_cast<std::size_t>(outside)];
    const double f = (si - level) / (si - so);
    return g.centre(inside) + f * (g.centre(outside) - g.centre(inside));
}

// The width of one profile from its counts, its intensity and the intensity smoothed.
Width measureWidth(const ProfileBins& g, const std::vector<double>& counts, const std::vector<double>& intensity,
                   const std::vector<double>& smoothed) {
    Width m;
    const int n = g.bins;
    // Highest smoothed bin near the centre.
    const int reach = std::max(2, static_cast<int>(g.binsPerWidth / 4.0));
    int k0 = g.centreBin;
    for (int i = std::max(0, g.centreBin - reach); i <= std::min(n - 1, g.centreBin + reach); ++i)
        if (smoothed[static_cast<std::size_t>(i)] > smoothed[static_cast<std::size_t>(k0)]) k0 = i;
    const double top = smoothed[static_cast<std::size_t>(k0)];
    if (!(top > 0.0)) return m;

    // Peak height: weighted parabola through log intensity of the top of the profile.
    int lo = k0, hi = k0;
    while (lo > 0 && smoothed[static_cast<std::size_t>(lo - 1)] >= kTopLevel * top) --lo;
    while (hi < n - 1 && smoothed[static_cast<std::size_t>(hi + 1)] >= kTopLevel * top) ++hi;
    lo = std::max(0, std::min(lo, k0 - 2));
    hi = std::min(n - 1, std::max(hi, k0 + 2));
    std::vector<double> t, v, w;
    for (int i = lo; i <= hi; ++i) {
        const double c = counts[static_cast<std::size_t>(i)];
        if (c <= 0.0) continue;
        t.push_back((g.centre(i) - g.centre(k0)) / g.binWidth);
        v.push_back(std::log(intensity[static_cast<std::size_t>(i)]));
        w.push_back(c);  // variance of log(count) ≈ 1/count
    }
    double peak = top;
    std::array<double, 3> c{};
    if (t.size() >= 3 && fitPolynomial(t, v, w, 2, c) && c[2] < 0.0) {
        const double vertex = -c[1] / (2.0 * c[2]);
        if (vertex >= lo - k0 && vertex <= hi - k0) {
            peak = std::exp(c[0] - c[1] * c[1] / (4.0 * c[2]));
        }
    }
    m.peak = peak;
    const double half = 0.5 * peak;

    int right = k0;
    while (right < n && smoothed[static_cast<std::size_t>(right)] >= half) ++right;
    int left = k0;
    while (left >= 0 && smoothed[static_cast<std::size_t>(left)] >= half) --left;
    if (right >= n || left < 0 || right == k0 || left == k0) return m;

    m.right = refineCrossing(g, intensity, smoothed, right - 1, right, half);
    m.left = refineCrossing(g, intensity, smoothed, left + 1, left, half);
    m.fwhm = m.right - m.left;
    m.found = m.fwhm > 0.0;
    return m;
}

// One profile measured from its counts.
struct AxisResult {
    Width width;
    Profile profile;
};

AxisResult measureProfile(const ProfileBins& g, const std::vector<double>& counts, double rays) {
    AxisResult r;
    r.profile.intensity = toIntensity(counts, g, rays);
    r.profile.smoothed = smooth(r.profile.intensity, kSmoothingBins);
    r.width = measureWidth(g, counts, r.profile.intensity, r.profile.smoothed);
    r.profile.theta.resize(static_cast<std::size_t>(g.bins));
    for (int i = 0; i < g.bins; ++i) r.profile.theta[static_cast<std::size_t>(i)] = g.centre(i);
    r.profile.binWidth = g.binWidth;
    r.profile.bandCentre = 0.5 * (g.bandLo + g.bandHi);
    r.profile.bandHalfWidth = 0.5 * (g.bandHi - g.bandLo);
    return r;
}

// The same measurement with each batch left out in turn (jackknife); NaN if one of them
// finds no width.
double batchUncertainty(const ProfileBins& g, const std::vector<std::vector<double>>& perBatch,
                        const std::vector<double>& total, double rays) {
    std::vector<double> widths;
    const double kept = rays * (kBatches - 1) / kBatches;
    for (std::uint32_t b = 0; b < kBatches; ++b) {
        std::vector<double> counts = total;
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] -= perBatch[b][i];
        const std::vector<double> intensity = toIntensity(counts, g, kept);
        const Width m = measureWidth(g, counts, intensity, smooth(intensity, kSmoothingBins));
        if (!m.found) return std::numeric_limits<double>::quiet_NaN();
        widths.push_back(m.fwhm);
    }
    return jackknifeError(widths);
}

// The pilot's iteration in the samples' own projected angles, from the median direction
// and the median absolute deviations: the centre and widths the last bins were laid out
// with, and what those bins measured.
struct Iteration {
    double px = 0.0, py = 0.0, fx = 0.0, fy = 0.0;
    ProfileBins bx, by;
    AxisResult rx, ry;
};

Iteration iterateInPlace(const std::vector<FarFieldSample>& samples, double rays) {
    Iteration a;
    std::vector<double> xs(samples.size()), ys(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        xs[i] = samples[i].x;
        ys[i] = samples[i].y;
    }
    double px = median(xs), py = median(ys);
    double fx = std::max(kSmallestWidth, kFwhmPerMad * medianDeviation(xs, px));
    double fy = std::max(kSmallestWidth, kFwhmPerMad * medianDeviation(ys, py));
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        auto inBand = [&samples](int axis) {
            return [&samples, axis](double lo, double hi) { return raysInBand(samples, axis, lo, hi); };
        };
        a.bx = makeBins(0, px, fx, py, fy, inBand(0));
        a.by = makeBins(1, py, fy, px, fx, inBand(1));
        a.rx = measureProfile(a.bx, countProfile(samples, a.bx), rays);
        a.ry = measureProfile(a.by, countProfile(samples, a.by), rays);
        a.px = px;
        a.py = py;
        a.fx = fx;
        a.fy = fy;
        const bool bothFound = a.rx.width.found && a.ry.width.found;
        if (!bothFound) break;
        const double nx = std::max(kSmallestWidth, a.rx.width.fwhm);
        const double ny = std::max(kSmallestWidth, a.ry.width.fwhm);
        const bool settled = std::fabs(nx / fx - 1.0) < kConverged && std::fabs(ny / fy - 1.0) < kConverged;
        // The next centre: midway between each profile's half-maximum crossings.
        const double nextX = 0.5 * (a.rx.width.left + a.rx.width.right);
        const double nextY = 0.5 * (a.ry.width.left + a.ry.width.right);
        const bool centred = std::fabs(nextX - px) < 0.5 * kBandPerWidth * fx &&
                             std::fabs(nextY - py) < 0.5 * kBandPerWidth * fy;
        if (settled && centred) break;
        fx = nx;
        fy = ny;
        px = nextX;
        py = nextY;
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
    std::vector<double> xs(pilot.size()), ys(pilot.size());
    for (std::size_t i = 0; i < pilot.size(); ++i) {
        xs[i] = pilot[i].x;
        ys[i] = pilot[i].y;
    }
    Vector axis = directionOf(median(std::move(xs)), median(std::move(ys)));
    Iteration a;
    std::vector<FarFieldSample> turned;
    for (int turn = 0; turn < kMaxTurns; ++turn) {
        plan.toCentreFrame = turningOntoZ(axis);
        plan.axis = axis;
        turned = turnedSamples(pilot, plan.toCentreFrame);
        a = iterateInPlace(turned, static_cast<double>(pilotRays));
        const Vector centre = plan.toCentreFrame.applyInverse(directionOf(a.px, a.py));
        const double offAxis = std::acos(std::clamp(dot(centre, axis), -1.0, 1.0));
        if (offAxis <= radians(kFrameTolerance)) break;
        axis = centre;
    }
    plan.usable = true;
    plan.centreX = a.px;
    plan.centreY = a.py;
    plan.widthX = a.fx;
    plan.widthY = a.fy;
    // The whole run puts as many more rays into a band as it launches more.
    const double scale = static_cast<double>(raysLaunched) / static_cast<double>(pilotRays);
    layOut(plan, [&](int axis, double lo, double hi) { return scale * raysInBand(turned, axis, lo, hi); });

    FarField& p = plan.pilot;
    p.toCentreFrame = plan.toCentreFrame;
    const ProjectedAngles centre = inPlateFrame(plan, a.px, a.py);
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
    const double nx = std::max(kSmallestWidth, wx.fwhm), ny = std::max(kSmallestWidth, wy.fwhm);
    const double cx = 0.5 * (wx.left + wx.right), cy = 0.5 * (wy.left + wy.right);
    const bool settled = std::fabs(nx / plan.widthX - 1.0) < kConverged && std::fabs(ny / plan.widthY - 1.0) < kConverged;
    const bool centred = std::fabs(cx - plan.centreX) < 0.5 * kBandPerWidth * plan.widthX &&
                         std::fabs(cy - plan.centreY) < 0.5 * kBandPerWidth * plan.widthY;
    const Vector centre = plan.toCentreFrame.applyInverse(directionOf(cx, cy));
    const bool onAxis = std::acos(std::clamp(dot(centre, plan.axis), -1.0, 1.0)) <= radians(kFrameTolerance);
    if (settled && centred && onAxis) return false;

    // Rays in the new bands, from those in the old: in proportion to the bands' widths.
    const double oldBandX = plan.x.bandHi - plan.x.bandLo, oldBandY = plan.y.bandHi - plan.y.bandLo;
    const double inX = static_cast<double>(wx.raysInBand), inY = static_cast<double>(wy.raysInBand);
    if (!onAxis) {
        plan.axis = centre;
        plan.toCentreFrame = turningOntoZ(centre);
        plan.centreX = plan.centreY = 0.0;
    } else {
        plan.centreX = cx;
        plan.centreY = cy;
    }
    plan.widthX = nx;
    plan.widthY = ny;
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
