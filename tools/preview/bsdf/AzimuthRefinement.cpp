// Azimuths refined where the pattern is narrow; see AzimuthRefinement.h.
#include "tools/preview/bsdf/AzimuthRefinement.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "tools/common/Vector.h"

namespace preview {
namespace {

using diffuser::tools::radians;

// A share of 1/2000 of the transmitted rays of one angle of incidence: enough light to
// matter for the pattern's shape, and many rays in a first batch.
constexpr double kShare = 5e-4;
// Quarters of an interval whose counts differ by more than this share of the largest
// (and more than the noise): the BTDF changes across it by that much.
constexpr double kUneven = 0.25;

// A sample ray as the refinement looks at it: its azimuth and the sine of its radial angle.
struct AzimuthSample {
    double azimuth;
    double sine;
};

// One angle of incidence's rays, each with its mirror image, sorted by azimuth, and the
// count above which rays in an interval matter.
struct SortedSamples {
    std::vector<AzimuthSample> rays;
    double threshold;
};

// The rays and their mirror images in the plane of incidence (azimuth φ and 360 − φ),
// sorted by azimuth in about linear time: into tenths of a degree first, then within each.
std::vector<AzimuthSample> mirroredByAzimuth(const std::vector<ScatterAngles>& rays) {
    constexpr std::size_t kBins = 3600;
    auto bin = [](double azimuth) {
        return std::min(kBins - 1, static_cast<std::size_t>(std::max(0.0, azimuth) * (kBins / 360.0)));
    };
    auto mirror = [](double azimuth) { return azimuth > 0.0 ? 360.0 - azimuth : 0.0; };
    std::vector<std::size_t> start(kBins + 1, 0);
    for (const ScatterAngles& a : rays) {
        ++start[bin(a.azimuth) + 1];
        ++start[bin(mirror(a.azimuth)) + 1];
    }
    for (std::size_t b = 0; b < kBins; ++b) start[b + 1] += start[b];
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    std::vector<AzimuthSample> sorted(2 * rays.size());
    for (const ScatterAngles& a : rays) {
        const double sine = std::sin(radians(a.radial));
        sorted[next[bin(a.azimuth)]++] = {a.azimuth, sine};
        const double m = mirror(a.azimuth);
        sorted[next[bin(m)]++] = {m, sine};
    }
    for (std::size_t b = 0; b < kBins; ++b)
        std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(start[b]),
                  sorted.begin() + static_cast<std::ptrdiff_t>(start[b + 1]),
                  [](const AzimuthSample& x, const AzimuthSample& y) { return x.azimuth < y.azimuth; });
    return sorted;
}

// Whether some angle of incidence puts more than its share of rays into azimuths a ... b at
// radial angles whose sine exceeds `limit`, unevenly over the interval's quarters: a pattern
// that is narrow across the azimuth puts them unevenly, a wide one evenly.
bool unevenlyLit(const std::vector<SortedSamples>& sets, double a, double b, double limit) {
    for (const SortedSamples& s : sets) {
        auto lo = std::lower_bound(s.rays.begin(), s.rays.end(), a,
                                   [](const AzimuthSample& x, double v) { return x.azimuth < v; });
        double quarter[4] = {0.0, 0.0, 0.0, 0.0};
        for (auto it = lo; it != s.rays.end() && it->azimuth < b; ++it) {
            if (it->sine <= limit) continue;
            quarter[std::min(3, static_cast<int>(4.0 * (it->azimuth - a) / (b - a)))] += 1.0;
        }
        const double count = quarter[0] + quarter[1] + quarter[2] + quarter[3];
        const double most = *std::max_element(quarter, quarter + 4);
        const double least = *std::min_element(quarter, quarter + 4);
        if (count > s.threshold && most - least > kUneven * most + 3.0 * std::sqrt(most)) return true;
    }
    return false;
}

// Appends the azimuths after a ... b, up to b: b alone, or those of its halves. `reach` is
// sin(h/2).
void splitInterval(const std::vector<SortedSamples>& sets, double a, double b, double reach,
                   std::vector<double>& out) {
    // An interval of w degrees of azimuth spans more than h of arc at radial angle r when
    // sin r · sin(w/2) > sin(h/2).
    const double limit = reach / std::sin(radians(0.5 * (b - a)));
    if (limit < 1.0 && unevenlyLit(sets, a, b, limit)) {
        const double m = 0.5 * (a + b);
        splitInterval(sets, a, m, reach, out);
        splitInterval(sets, m, b, reach, out);
    } else {
        out.push_back(b);
    }
}

}  // namespace

std::vector<double> refineAzimuths(const std::vector<double>& coarse,
                                   const std::vector<std::vector<ScatterAngles>>& samples, double smoothingDeg,
                                   WorkerPool& pool) {
    if (!(smoothingDeg > 0.0)) return coarse;
    // Each angle of incidence's rays sorted side by side.
    std::vector<SortedSamples> sets(samples.size());
    pool.forEach(samples.size(), [&sets, &samples](std::size_t k) {
        SortedSamples& s = sets[k];
        s.rays = mirroredByAzimuth(samples[k]);
        s.threshold = kShare * static_cast<double>(s.rays.size());
    });
    const double reach = std::sin(radians(0.5 * smoothingDeg));
    // The coarse intervals are independent: they are refined side by side.
    std::vector<std::vector<double>> parts(coarse.size() - 1);
    pool.forEach(parts.size(), [&](std::size_t i) { splitInterval(sets, coarse[i], coarse[i + 1], reach, parts[i]); });
    std::vector<double> out{coarse.front()};
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace preview
