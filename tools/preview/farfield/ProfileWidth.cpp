// The width of one profile; see ProfileWidth.h.
//
// The width along x is measured on a profile: the rays near the arc along x through the
// centre (WidthEstimator.h), in a band of latitudes a sixteenth of the y width to either
// side (narrowing as the band |θy| ≤ b does about the great circle θy = 0), binned in θx with 8 to 40 bins
// per width (as many as keep about 250 rays in the peak bin), each bin's count divided by
// the bin's solid angle. Noise is kept from faking a half-maximum crossing three ways: the
// profile's maximum is a weighted fit of a parabola to the logarithm of its top (not its
// highest bin), the first crossing either side is searched on the profile smoothed by a
// Gaussian kernel of 1.5 bins, and its position is then refined by a least-squares
// parabola through the raw bins an eighth of a width to either side. The uncertainty is
// the delete-one-batch jackknife over ten batches of consecutive ray numbers.
#include "tools/preview/farfield/ProfileWidth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "tools/preview/farfield/Numerics.h"

namespace preview {
namespace {

using diffuser::tools::degrees;
using diffuser::tools::radians;

constexpr double kMostBinsPerWidth = 40.0;
constexpr double kFewestBinsPerWidth = 8.0;
constexpr double kCountsAtPeak = 250.0;              // wanted counts in the peak bin of a profile
constexpr double kRangeWidths = 4.0;                 // profile extends this many widths each side
constexpr double kSmoothingBins = 1.5;               // σ of the smoothing kernel
constexpr double kTopLevel = 0.8;                    // peak fit uses the profile above this level
constexpr double kCrossingWindowWidths = 1.0 / 8.0;  // half-width of a crossing's fit window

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


}  // namespace

// The band of bins `g` at `along`: latitudes about the arc's within atan(tan b · cos θ)
// of it, for the half-width b. About the arc at latitude 0 (the great circle through the
// plate normal) that is the band |θ across| ≤ b of the other projected angle.
void bandAt(const ProfileBins& g, double along, double& lo, double& hi) {
    const double h = degrees(std::atan(std::tan(radians(g.bandHalfWidth)) * std::cos(radians(along))));
    lo = std::max(-90.0, g.latitude - h);
    hi = std::min(90.0, g.latitude + h);
}

// Bins along the arc of `axis` about `peak`, `inBand` the rays expected in the band.
ProfileBins makeBins(int axis, double peak, double fwhm, double latitude, double otherFwhm,
                     const std::function<double(const ProfileBins& g)>& inBandOf) {
    ProfileBins g;
    g.axis = axis;
    g.latitude = latitude;
    g.bandHalfWidth = std::min(90.0, kBandPerWidth * otherFwhm);
    // A quick first test on the direction cosine across: the band at its widest, a hair wider.
    const double hair = 1e-9 * g.bandHalfWidth + 1e-12;
    g.sinBandLo = std::sin(radians(std::max(-90.0, latitude - g.bandHalfWidth - hair)));
    g.sinBandHi = std::sin(radians(std::min(90.0, latitude + g.bandHalfWidth + hair)));
    // A bell-shaped profile puts about 0.94·w/FWHM of its rays into the peak bin.
    const double rays = inBandOf(g);
    g.binsPerWidth = std::clamp(0.94 * rays / kCountsAtPeak, kFewestBinsPerWidth, kMostBinsPerWidth);
    g.binWidth = fwhm / g.binsPerWidth;
    const double lo = std::max(-90.0, peak - kRangeWidths * fwhm);
    const double hi = std::min(90.0, peak + kRangeWidths * fwhm);
    const int left = std::max(0, static_cast<int>(std::floor((peak - lo) / g.binWidth - 0.5)));
    const int right = std::max(0, static_cast<int>(std::floor((hi - peak) / g.binWidth - 0.5)));
    g.bins = left + right + 1;
    g.centreBin = left;
    g.first = peak - (left + 0.5) * g.binWidth;
    // Each bin's solid angle, cos λ dλ dθ over the band, slice by slice along the arc.
    constexpr int kSlices = 8;
    g.solidAngle.assign(static_cast<std::size_t>(g.bins), 0.0);
    for (int i = 0; i < g.bins; ++i)
        for (int k = 0; k < kSlices; ++k) {
            const double e0 = g.first + (i + double(k) / kSlices) * g.binWidth;
            double a = 0.0, b = 0.0;
            bandAt(g, e0 + 0.5 * g.binWidth / kSlices, a, b);
            g.solidAngle[static_cast<std::size_t>(i)] +=
                radians(g.binWidth / kSlices) * (std::sin(radians(b)) - std::sin(radians(a)));
        }
    return g;
}

bool inBand(const ProfileBins& g, double along, double latitude) {
    double lo = 0.0, hi = 0.0;
    bandAt(g, along, lo, hi);
    return latitude >= lo && latitude <= hi;
}

namespace {

// Most samples miss the band: tell those by the direction cosine across, as the full pass
// does, before the band's edges at the sample are worked out.
bool nearBand(const ProfileBins& g, const FarFieldSample& s) {
    const double across = s.across[g.axis];
    return across >= g.sinBandLo && across <= g.sinBandHi;
}

}  // namespace

bool sampleInBand(const ProfileBins& g, const FarFieldSample& s) {
    return nearBand(g, s) && inBand(g, g.axis == 0 ? s.x : s.y, s.latitude[g.axis]);
}

// The bin of `along` if it lies in the profile's range and `latitude` in its band, else −1.
int binOf(const ProfileBins& g, double along, double latitude) {
    const double f = std::floor((along - g.first) / g.binWidth);
    if (!(f >= 0.0) || f >= g.bins) return -1;
    if (!inBand(g, along, latitude)) return -1;
    return static_cast<int>(f);
}

// Counts per bin of the pilot's samples (all batches together).
std::vector<double> countProfile(const std::vector<FarFieldSample>& samples, const ProfileBins& g) {
    std::vector<double> counts(static_cast<std::size_t>(g.bins), 0.0);
    for (const FarFieldSample& s : samples) {
        if (!nearBand(g, s)) continue;
        const int i = binOf(g, g.axis == 0 ? s.x : s.y, s.latitude[g.axis]);
        if (i >= 0) counts[static_cast<std::size_t>(i)] += 1.0;
    }
    return counts;
}

AxisResult measureProfile(const ProfileBins& g, const std::vector<double>& counts, double rays) {
    AxisResult r;
    r.profile.intensity = toIntensity(counts, g, rays);
    r.profile.smoothed = smooth(r.profile.intensity, kSmoothingBins);
    r.width = measureWidth(g, counts, r.profile.intensity, r.profile.smoothed);
    r.profile.theta.resize(static_cast<std::size_t>(g.bins));
    for (int i = 0; i < g.bins; ++i) r.profile.theta[static_cast<std::size_t>(i)] = g.centre(i);
    r.profile.binWidth = g.binWidth;
    r.profile.bandCentre = g.latitude;
    r.profile.bandHalfWidth = g.bandHalfWidth;
    return r;
}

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

}  // namespace preview
