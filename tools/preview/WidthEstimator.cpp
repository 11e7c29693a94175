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
#include "WidthEstimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "Numerics.h"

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
constexpr double kFrameTolerance = 1.0;          // degrees between the frame's axis and the centre
constexpr double kSmallestWidth = 1e-7;          // degrees; below this nothing is resolved

// Bins of one profile: edges e_i = first + i·w, all within [−90°, 90°], one bin centred on
// the peak; plus the band of the other angle.
struct ProfileBins {
    int axis = 0;  // 0: profile along θx (band in θy); 1: along θy
    double first = 0.0;
    double binWidth = 0.0;
    double binsPerWidth = kMostBinsPerWidth;
    int bins = 0;
    int centreBin = 0;
    double bandLo = 0.0;
    double bandHi = 0.0;
    std::vector<double> solidAngle;  // per bin, steradians

    double centre(int i) const { return first + (i + 0.5) * binWidth; }
};

// Rays in the band of the other angle about its peak.
double raysInBand(const std::vector<FarFieldSample>& samples, int axis, double lo, double hi) {
    double n = 0.0;
    for (const FarFieldSample& s : samples) {
        const double across = axis == 0 ? s.y : s.x;
        if (across >= lo && across <= hi) n += 1.0;
    }
    return n;
}

ProfileBins makeBins(const std::vector<FarFieldSample>& samples, int axis, double peak, double fwhm,
                     double otherPeak, double otherFwhm) {
    ProfileBins g;
    g.axis = axis;
    const double band = kBandPerWidth * otherFwhm;
    g.bandLo = std::max(-90.0, otherPeak - band);
    g.bandHi = std::min(90.0, otherPeak + band);
    // A bell-shaped profile puts about 0.94·w/FWHM of its rays into the peak bin.
    const double inBand = raysInBand(samples, axis, g.bandLo, g.bandHi);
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

// Counts per bin for all rays ([0]) and per batch ([1 + b]).
std::vector<std::vector<double>> countProfile(const std::vector<FarFieldSample>& samples,
                                              const ProfileBins& g) {
    std::vector<std::vector<double>> counts(1 + kBatches,
                                            std::vector<double>(static_cast<std::size_t>(g.bins), 0.0));
    for (const FarFieldSample& s : samples) {
        const double along = g.axis == 0 ? s.x : s.y;
        const double across = g.axis == 0 ? s.y : s.x;
        if (across < g.bandLo || across > g.bandHi) continue;
        const double f = std::floor((along - g.first) / g.binWidth);
        if (!(f >= 0.0) || f >= g.bins) continue;
        const std::size_t i = static_cast<std::size_t>(f);
        counts[0][i] += 1.0;
        counts[1 + std::min(s.batch, kBatches - 1)][i] += 1.0;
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

struct AxisResult {
    ProfileBins bins;
    Width width;
    Profile profile;
    std::vector<std::vector<double>> counts;
};

AxisResult measureAxis(const std::vector<FarFieldSample>& samples, double rays, int axis,
                       double peak, double fwhm, double otherPeak, double otherFwhm) {
    AxisResult r;
    r.bins = makeBins(samples, axis, peak, fwhm, otherPeak, otherFwhm);
    r.counts = countProfile(samples, r.bins);
    r.profile.intensity = toIntensity(r.counts[0], r.bins, rays);
    r.profile.smoothed = smooth(r.profile.intensity, kSmoothingBins);
    r.width = measureWidth(r.bins, r.counts[0], r.profile.intensity, r.profile.smoothed);
    r.profile.theta.resize(static_cast<std::size_t>(r.bins.bins));
    for (int i = 0; i < r.bins.bins; ++i) r.profile.theta[static_cast<std::size_t>(i)] = r.bins.centre(i);
    r.profile.binWidth = r.bins.binWidth;
    r.profile.bandCentre = 0.5 * (r.bins.bandLo + r.bins.bandHi);
    r.profile.bandHalfWidth = 0.5 * (r.bins.bandHi - r.bins.bandLo);
    return r;
}

// The same measurement with each batch left out in turn (jackknife).
void batchUncertainty(AxisResult& r, double rays) {
    if (!r.width.found) return;
    std::vector<double> widths;
    const double kept = rays * (kBatches - 1) / kBatches;
    for (std::uint32_t b = 0; b < kBatches; ++b) {
        std::vector<double> counts = r.counts[0];
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] -= r.counts[1 + b][i];
        const std::vector<double> intensity = toIntensity(counts, r.bins, kept);
        const Width m = measureWidth(r.bins, counts, intensity, smooth(intensity, kSmoothingBins));
        if (!m.found) {
            r.width.uncertainty = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        widths.push_back(m.fwhm);
    }
    r.width.uncertainty = jackknifeError(widths);
}

struct Analysis {
    double px = 0.0, py = 0.0;
    AxisResult rx, ry;
};

// Centre and widths in the samples' own projected angles, starting from the median
// direction and the median absolute deviations.
Analysis analyseInPlace(const std::vector<FarFieldSample>& samples, double rays) {
    Analysis a;
    std::vector<double> xs(samples.size()), ys(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        xs[i] = samples[i].x;
        ys[i] = samples[i].y;
    }
    double px = median(xs), py = median(ys);
    double fx = std::max(kSmallestWidth, kFwhmPerMad * medianDeviation(xs, px));
    double fy = std::max(kSmallestWidth, kFwhmPerMad * medianDeviation(ys, py));
    a.px = px;
    a.py = py;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        a.rx = measureAxis(samples, rays, 0, px, fx, py, fy);
        a.ry = measureAxis(samples, rays, 1, py, fy, px, fx);
        a.px = px;
        a.py = py;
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
    batchUncertainty(a.rx, rays);
    batchUncertainty(a.ry, rays);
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

}  // namespace

FarField analyseFarField(const std::vector<FarFieldSample>& samples, std::uint64_t raysLaunched) {
    FarField field;
    field.raysLaunched = raysLaunched;
    field.toCentreFrame = turningOntoZ({0.0, 0.0, 1.0});
    if (samples.size() < 2 || raysLaunched == 0) return field;
    const double rays = static_cast<double>(raysLaunched);

    // Start from the frame turned onto the median direction; turn again onto the centre
    // found while it lies more than a degree off the frame's axis (an offset δ stretches
    // the widths by about δ²/2, so a degree costs less than 0.02 %).
    std::vector<double> xs(samples.size()), ys(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        xs[i] = samples[i].x;
        ys[i] = samples[i].y;
    }
    Vector axis = directionOf(median(std::move(xs)), median(std::move(ys)));
    Analysis a;
    for (int turn = 0; turn < kMaxTurns; ++turn) {
        field.toCentreFrame = turningOntoZ(axis);
        a = analyseInPlace(turnedSamples(samples, field.toCentreFrame), rays);
        const Vector centre = field.toCentreFrame.applyInverse(directionOf(a.px, a.py));
        const double offAxis = std::acos(std::clamp(dot(centre, axis), -1.0, 1.0));
        if (offAxis <= radians(kFrameTolerance)) break;
        axis = centre;
    }
    const ProjectedAngles centre = projectedAngles(field.toCentreFrame.applyInverse(directionOf(a.px, a.py)));
    field.centreX = centre.x;
    field.centreY = centre.y;
    field.x = a.rx.width;
    field.y = a.ry.width;
    field.profileX = std::move(a.rx.profile);
    field.profileY = std::move(a.ry.profile);
    return field;
}

}  // namespace preview
