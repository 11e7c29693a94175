// Azimuths refined where the pattern is narrow; see AzimuthRefinement.h.
#include "tools/preview/bsdf/AzimuthRefinement.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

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

// Whether the interval a ... b is to be halved: it spans more than h of arc (`reach` is
// sin(h/2)) at radial angles where some angle of incidence lights it unevenly. An interval
// of w degrees of azimuth spans more than h of arc at radial angle r when
// sin r · sin(w/2) > sin(h/2).
bool toBeHalved(const std::vector<SortedSamples>& sets, double a, double b, double reach) {
    const double limit = reach / std::sin(radians(0.5 * (b - a)));
    return limit < 1.0 && unevenlyLit(sets, a, b, limit);
}

// An interval of azimuths, and whether it is settled (not to be halved).
struct Interval {
    double a, b;
    bool settled;
};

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
    // Halving runs level by level, every interval of a level looked at side by side: the
    // narrow parts of a pattern halve many times, the rest not at all, so a level spreads
    // the work where whole coarse intervals would leave it to one or two of the workers.
    // Each interval's fate depends on the interval alone, so the order of the work does not
    // change the result.
    std::vector<Interval> level;
    for (std::size_t i = 0; i + 1 < coarse.size(); ++i) level.push_back({coarse[i], coarse[i + 1], false});
    for (bool halving = true; halving;) {
        std::vector<char> halve(level.size(), 0);
        pool.forEach(level.size(), [&](std::size_t i) {
            if (!level[i].settled) halve[i] = toBeHalved(sets, level[i].a, level[i].b, reach);
        });
        std::vector<Interval> next;
        halving = false;
        for (std::size_t i = 0; i < level.size(); ++i) {
            const Interval& v = level[i];
            if (!halve[i]) {
                next.push_back({v.a, v.b, true});
                continue;
            }
            const double m = 0.5 * (v.a + v.b);
            next.push_back({v.a, m, false});
            next.push_back({m, v.b, false});
            halving = true;
        }
        level = std::move(next);
    }
    std::vector<double> out{coarse.front()};
    for (const Interval& v : level) out.push_back(v.b);
    return out;
}

}  // namespace preview
