// The plate's densities and shares; see PlateDensity.h.
#include "tools/preview/tracing/PlateDensity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "interface/UserParameters.h"
#include "model/GaussLegendre.h"
#include "tools/preview/tracing/AcceptanceSweep.h"

namespace preview {
namespace {

using diffuser::FacetNormal;
using diffuser::Vec3;

// Azimuth panels of the shares' integral, and scan points along the tilt for the fates.
constexpr int kAzimuthPanels = 32;
// A panel is halved, at most kMostPanelHalvings times, until its halves' shares agree with
// its own within kShareTolerance per unit of U2.
constexpr int kMostPanelHalvings = 8;
constexpr double kShareTolerance = 1e-7;
constexpr int kFateScan = 96;
// The share of attempts lost in an azimuth cell of the accept share below which its steps
// and bends are left to the panels' halving.
constexpr double kLostAtSteps = 1e-7;
// Tilt pieces between breaks, at least, over the tilts an attempt reaches.
constexpr int kTiltPieces = 16;
// Attempts reach tilts up to atan(kLastRadius · scale): e^(−6.5²) ≈ 5·10^-19 beyond.
constexpr double kLastRadius = 6.5;

using diffuser::kGauss4Node;
using diffuser::kGauss4Weight;
using diffuser::kGauss8Node;
using diffuser::kGauss8Weight;

// What happens to a ray arriving along s on one facet.
// clang-format off
enum Fate : int { kBlocked = 0, kBackward = 1, kInternal = 2, kOut = 3 };
// clang-format on

// The direction (a·cos φ, b·sin φ) the sampler leans a facet towards at sampling azimuth φ,
// and the facet of tilt t (radians) along it.
struct Lean {
    double e_x, e_y, rho;
    Lean(const diffuser::AnglePair& angles, double phi)
        : e_x(std::cos(phi) * angles.a), e_y(std::sin(phi) * angles.b), rho(std::sqrt(e_x * e_x + e_y * e_y)) {}
    FacetNormal facetAt(double t) const { return {std::sin(t) * e_x / rho, std::sin(t) * e_y / rho, std::cos(t)}; }
};

struct Tally {
    double kept = 0.0, transmitted = 0.0, backward = 0.0, internal = 0.0;
    void add(const Tally& t) {
        kept += t.kept, transmitted += t.transmitted, backward += t.backward, internal += t.internal;
    }
};

// The attempts at one sampling azimuth φ, integrated over the tilt.
class AlongTilt {
public:
    AlongTilt(const diffuser::FacetBtdf& btdf, const diffuser::AnglePair& angles, const Vec3& s, double index,
              double phi)
        : btdf_(btdf), lean_(angles, phi), s_(s), index_(index), scale_(diffuser::radialScale(angles, phi)) {}

    Tally integrate() const {
        const double last = std::atan(kLastRadius * scale_);
        std::vector<double> breaks{0.0, last};
        for (double edge : diffuser::FacetAcceptance::kSegmentEdges)
            if (edge * kDegree < last) breaks.push_back(edge * kDegree);
        int before = fate(last / (2 * kFateScan));
        for (int i = 1; i < kFateScan; ++i) {
            const double a = last * (i - 0.5) / kFateScan, b = last * (i + 0.5) / kFateScan;
            const int now = fate(b);
            if (now != before) breaks.push_back(crossing(a, b, before));
            before = now;
        }
        std::sort(breaks.begin(), breaks.end());
        Tally sum;
        for (std::size_t k = 0; k + 1 < breaks.size(); ++k) {
            const double a = breaks[k], b = breaks[k + 1];
            if (!(b > a)) continue;
            const int pieces = std::max(1, static_cast<int>(std::ceil((b - a) / (last / kTiltPieces))));
            for (int p = 0; p < pieces; ++p) {
                const double lo = a + (b - a) * p / pieces, hi = a + (b - a) * (p + 1) / pieces;
                for (int g = 0; g < 8; ++g) add(sum, 0.5 * (lo + hi) + 0.5 * (hi - lo) * kGauss8Node[g],
                                                0.5 * (hi - lo) * kGauss8Weight[g]);
            }
        }
        return sum;
    }

private:
    static constexpr double kDegree = diffuser::tools::kPi / 180.0;

    // The facet's transmittance as FacetBtdf::passShare gives it and the ray's fate, from
    // one refraction through it.
    struct Outcome {
        double T;
        int fate;
    };
    Outcome outcome(const FacetNormal& m) const {
        const diffuser::FacetRefraction r = diffuser::refractThroughFacet(s_, m, kIndexAir, index_);
        const double T = !r.exists || !(r.T > 0.0) ? 0.0 : std::min(r.T, 1.0);
        if (!(T > 0.0)) return {T, kBlocked};
        const Vec3 o = diffuser::transmittedDirection(s_, m, r);
        if (diffuser::dot(o, Vec3{0.0, 0.0, 1.0}) < 0.0) return {T, kBackward};
        const Direction inside = diffuser::tools::unit({o.x, o.y, o.z});
        if (!(inside.z > 0.0) || index_ * index_ * (1.0 - inside.z * inside.z) >= 1.0) return {T, kInternal};
        return {T, kOut};
    }
    int fate(double t) const { return outcome(lean_.facetAt(t)).fate; }

    // The tilt in (a, b) where the fate changes from `at_a`.
    double crossing(double a, double b, int at_a) const {
        for (int i = 0; i < 60 && b - a > 1e-15; ++i) {
            const double mid = 0.5 * (a + b);
            (fate(mid) == at_a ? a : b) = mid;
        }
        return 0.5 * (a + b);
    }

    // One node at tilt t with weight w (dt): the attempt density 2r e^(−r²) dr/dt.
    void add(Tally& sum, double t, double w) const {
        const double r = std::tan(t) / scale_;
        const double density = 2.0 * r * std::exp(-r * r) / (std::cos(t) * std::cos(t) * scale_);
        const FacetNormal m = lean_.facetAt(t);
        const double kept = w * density * btdf_.acceptance().share(btdf_.slopes(), m);
        const Outcome facet = outcome(m);
        const double T = facet.T;
        sum.kept += kept;
        if (!(T > 0.0)) return;
        sum.transmitted += kept * T;
        const int f = facet.fate;
        if (f == kBackward) sum.backward += kept * T;
        if (f == kInternal) sum.internal += kept * T;
    }

    const diffuser::FacetBtdf& btdf_;
    Lean lean_;
    Vec3 s_;
    double index_, scale_;
};

// The pair in radians, as the plugin resolves and converts it.
diffuser::AnglePair anglesOf(const Plate& plate) {
    const diffuser::AnglesDeg used = diffuser::resolveAngles(plate.angleX, plate.angleY);
    return anglesInRadians(used.angleX, used.angleY);
}

}  // namespace

diffuser::FacetAcceptance sweepAcceptance(const Plate& plate, WorkerPool& pool, std::uint64_t sweep) {
    if (sweep == 0) return {};
    const diffuser::AnglesDeg used = diffuser::resolveAngles(plate.angleX, plate.angleY);
    const diffuser::AnglePair angles = anglesOf(plate);
    std::vector<diffuser::FacetAcceptance::Count> counts(diffuser::FacetAcceptance::kCells);
    if (!builtCounts(used.angleX, used.angleY, counts.data())) counts = sweepCounts(angles, pool, sweep);
    return diffuser::FacetAcceptance(angles, counts.data());
}

PlateDensity::PlateDensity(const Plate& plate, WorkerPool& pool, std::uint64_t sweep)
    : PlateDensity(plate, sweepAcceptance(plate, pool, sweep), pool) {}

PlateDensity::PlateDensity(const Plate& plate, const diffuser::FacetAcceptance& acceptance, WorkerPool& pool)
    : plate_(plate), angles_(anglesOf(plate)), acceptance_(acceptance) {
    // The plugin's own reconstruction of the arriving ray from the host's specular one.
    const Direction specular = specularRay(plate);
    const diffuser::ScatterEvent event{{specular.x, specular.y, specular.z}, {0.0, 0.0, 1.0}, kIndexAir, plate.index, true};
    const Vec3 d = diffuser::normalise(event.specular), n = diffuser::normalise(event.normal);
    s_ = diffuser::arrivingDirection(event, d, n);
    integrateShares(pool);
}

// The shares: Gauss-Legendre panels over U2, cut where the accept share steps or bends, each node's
// tilts integrated; a panel whose halves disagree with it is halved (an elongated pair's facets turn from one axis to the
// other within a small range of U2, about its ratio of angles wide).
namespace {

Tally gaussPanel(const diffuser::FacetBtdf& btdf, const diffuser::AnglePair& angles, const Vec3& s, double index,
                 double lo, double hi) {
    Tally sum;
    for (int g = 0; g < 4; ++g) {
        const double u2 = 0.5 * (lo + hi) + 0.5 * (hi - lo) * kGauss4Node[g];
        const Tally t = AlongTilt(btdf, angles, s, index, u2 * (diffuser::pi() * 2.0)).integrate();
        const double w = 0.5 * (hi - lo) * kGauss4Weight[g];
        sum.add({t.kept * w, t.transmitted * w, t.backward * w, t.internal * w});
    }
    return sum;
}

Tally refinedPanel(const diffuser::FacetBtdf& btdf, const diffuser::AnglePair& angles, const Vec3& s, double index,
                   double lo, double hi, const Tally& whole, int depth) {
    const double mid = 0.5 * (lo + hi);
    const Tally left = gaussPanel(btdf, angles, s, index, lo, mid), right = gaussPanel(btdf, angles, s, index, mid, hi);
    Tally halves = left;
    halves.add(right);
    const double miss = std::max({std::fabs(halves.kept - whole.kept), std::fabs(halves.transmitted - whole.transmitted),
                                  std::fabs(halves.backward - whole.backward), std::fabs(halves.internal - whole.internal)});
    if (depth == 0 || miss <= kShareTolerance * (hi - lo)) return halves;
    Tally sum = refinedPanel(btdf, angles, s, index, lo, mid, left, depth - 1);
    sum.add(refinedPanel(btdf, angles, s, index, mid, hi, right, depth - 1));
    return sum;
}

}  // namespace

void PlateDensity::integrateShares(WorkerPool& pool) {
    const diffuser::FacetBtdf btdf = facetBtdf();
    // Even panels, cut at the accept share's azimuth cells' edges, where it may step, and
    // centres, where it bends (in all four quadrants), so that no panel is halved down to
    // a step or a bend.
    std::vector<double> breaks;
    for (int p = 0; p <= kAzimuthPanels; ++p) breaks.push_back(static_cast<double>(p) / kAzimuthPanels);
    const diffuser::FacetAcceptance::AzimuthEdges& edges = acceptance_.edges();
    // Not where the share lost is negligible (narrow pairs' facets seldom reach the steps).
    const auto matters = [&](int cell) { return cell >= 0 && cell < edges.count && acceptance_.lostIn(cell) > kLostAtSteps; };
    for (int i = 0; i < edges.count; ++i) {
        if (matters(i) || matters(i - 1)) breaks.push_back(edges.u[i] / 4294967296.0);
        if (matters(i)) breaks.push_back(0.5 * (double(edges.u[i]) + edges.u[i + 1]) / 4294967296.0);
    }
    for (std::size_t k = 0, n = breaks.size(); k < n; ++k)
        if (breaks[k] > 0.0 && breaks[k] < 0.25)
            for (double u2 : {0.5 - breaks[k], 0.5 + breaks[k], 1.0 - breaks[k]}) breaks.push_back(u2);
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    std::vector<Tally> panels(breaks.size() - 1);
    pool.forEach(panels.size(), [&](std::size_t p) {
        const double lo = breaks[p], hi = breaks[p + 1];
        panels[p] = refinedPanel(btdf, angles_, s_, plate_.index, lo, hi,
                                 gaussPanel(btdf, angles_, s_, plate_.index, lo, hi), kMostPanelHalvings);
    });
    Tally all;
    for (const Tally& t : panels) all.add(t);
    // A replaced ray's z² is uniform on [0, factor/2): lost when n²(1 − z²) ≥ 1.
    const double cap = diffuser::kPolarFactor * 0.5;
    const double replacedLost = std::min(1.0, (1.0 - 1.0 / (plate_.index * plate_.index)) / cap);
    shares_.transmitted = all.transmitted / all.kept;
    shares_.backward = all.backward / all.kept;
    shares_.internal = (all.internal + all.backward * replacedLost) / all.kept;
}

Direction PlateDensity::directTransmission() const { return beamDirection(plate_); }

double PlateDensity::inSubstrate(const Direction& o) const {
    const Vec3 v{o.x, o.y, o.z};
    const double direct = o.z >= 0.0 ? facetBtdf().pdf(s_, v) : 0.0;
    return direct + shares_.backward * diffuser::replacementDensity(v);
}

double PlateDensity::perDirectionCosines(double beta_x, double beta_y) const {
    const double n = plate_.index;
    const double b2 = beta_x * beta_x + beta_y * beta_y;
    if (!(b2 < 1.0)) return 0.0;
    const Direction inside{beta_x / n, beta_y / n, std::sqrt(1.0 - b2 / (n * n))};
    return inSubstrate(inside) / (n * n * inside.z);
}

double PlateDensity::intensity(const Direction& air) const {
    return perDirectionCosines(air.x, air.y) * air.z;
}

double PlateDensity::btdf(const Direction& air) const { return perDirectionCosines(air.x, air.y); }

}  // namespace preview
