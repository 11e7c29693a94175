// The plate's densities and shares; see PlateDensity.h.
#include "tools/preview/tracing/PlateDensity.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "interface/HostRay.h"
#include "model/GaussLegendre.h"
#include "tools/preview/tracing/AcceptanceSweep.h"

namespace preview {
namespace {

using diffuser::FacetNormal;
using diffuser::Vec3;

// Azimuth panels of the shares' integral, and how they are halved (integrateShares).
constexpr int kAzimuthPanels = 32;
constexpr int kMostPanelHalvings = 8;
constexpr double kShareTolerance = 1e-6;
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

struct Tally {
    double kept = 0.0, transmitted = 0.0, backward = 0.0, internal = 0.0;
    void add(const Tally& t) {
        kept += t.kept, transmitted += t.transmitted, backward += t.backward, internal += t.internal;
    }
};

// The sampling azimuth φ (radians, one turn) folded into [0, π/2], as the accept share reads it.
double foldedAzimuth(double phi) {
    constexpr double kHalfTurn = diffuser::tools::kPi;
    if (phi > kHalfTurn) phi = 2.0 * kHalfTurn - phi;
    return phi > 0.5 * kHalfTurn ? kHalfTurn - phi : phi;
}

// The attempts at one sampling azimuth φ, integrated over the tilt.
class AlongTilt {
public:
    AlongTilt(const diffuser::FacetBtdf& btdf, const Vec3& s, double index, double phi)
        : btdf_(btdf), lean_(btdf.law().lean(phi)), share_(btdf.acceptance().alongAzimuth(foldedAzimuth(phi))), s_(s),
          index_(index), scale_(btdf.law().radialScale(phi)) {}

    // Gauss-Legendre pieces between the tilts where the accept share steps, at most
    // 1/kTiltPieces of the reach long. The nodes double as the scan for the fates: where
    // two neighbouring nodes differ the crossing is found by bisection, and a piece holding
    // one is integrated again in parts cut there.
    Tally integrate() const {
        const double last = std::atan(kLastRadius * scale_);
        std::vector<double> breaks{0.0, last};
        for (double edge : diffuser::AcceptSegments::kEdges)
            if (edge * kDegree < last) breaks.push_back(edge * kDegree);
        std::sort(breaks.begin(), breaks.end());
        std::vector<Node> nodes;
        std::vector<double> pieceEnds;
        for (std::size_t k = 0; k + 1 < breaks.size(); ++k) {
            const double a = breaks[k], b = breaks[k + 1];
            if (!(b > a)) continue;
            const int pieces = std::max(1, static_cast<int>(std::ceil((b - a) / (last / kTiltPieces))));
            for (int p = 0; p < pieces; ++p) {
                const double lo = a + (b - a) * p / pieces, hi = a + (b - a) * (p + 1) / pieces;
                pieceEnds.push_back(hi);
                for (int g = 0; g < 8; ++g) nodes.push_back(node(lo, hi, g));
            }
        }
        // The fates' crossings, in order.
        std::vector<double> crossings;
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i)
            if (nodes[i].fate != nodes[i + 1].fate) crossings.push_back(crossing(nodes[i].t, nodes[i + 1].t, nodes[i].fate));
        Tally sum;
        std::size_t next = 0;
        for (std::size_t p = 0; p < pieceEnds.size(); ++p) {
            const double lo = p == 0 ? 0.0 : pieceEnds[p - 1], hi = pieceEnds[p];
            if (next == crossings.size() || !(crossings[next] < hi)) {
                for (int g = 0; g < 8; ++g) add(sum, nodes[8 * p + g]);
                continue;
            }
            double from = lo;
            for (; next < crossings.size() && crossings[next] < hi; ++next) {
                if (crossings[next] > from)
                    for (int g = 0; g < 8; ++g) add(sum, node(from, crossings[next], g));
                from = std::max(from, crossings[next]);
            }
            for (int g = 0; g < 8; ++g) add(sum, node(from, hi, g));
        }
        return sum;
    }

private:
    static constexpr double kDegree = diffuser::tools::kPi / 180.0;

    // The facet's pass share (FacetBtdf::pass) and the ray's fate, from one refraction
    // through it.
    struct Outcome {
        double T;
        int fate;
    };
    Outcome outcome(const FacetNormal& m) const {
        const diffuser::FacetBtdf::Pass pass = btdf_.pass(s_, m);
        const double T = pass.share;
        if (!(T > 0.0)) return {T, kBlocked};
        const Vec3 o = diffuser::transmittedDirection(s_, m, pass.refraction);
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

    // Gauss-Legendre node g of the piece [lo, hi] of tilt: its tilt, weight (dt), the
    // attempts kept there (the attempt density 2r e^(−r²) dr/dt times the accept share)
    // and what the facet does with the ray.
    struct Node {
        double t, kept, T;
        int fate;
    };
    Node node(double lo, double hi, int g) const {
        const double t = 0.5 * (lo + hi) + 0.5 * (hi - lo) * kGauss8Node[g], w = 0.5 * (hi - lo) * kGauss8Weight[g];
        const double sine = std::sin(t), cosine = std::cos(t);
        const double r = sine / cosine / scale_;
        const double density = 2.0 * r * std::exp(-r * r) / (cosine * cosine * scale_);
        const Outcome facet = outcome(lean_.facetAt(sine, cosine));
        return {t, w * density * share_.share(t / kDegree), facet.T, facet.fate};
    }
    static void add(Tally& sum, const Node& n) {
        sum.kept += n.kept;
        if (!(n.T > 0.0)) return;
        sum.transmitted += n.kept * n.T;
        if (n.fate == kBackward) sum.backward += n.kept * n.T;
        if (n.fate == kInternal) sum.internal += n.kept * n.T;
    }

    const diffuser::FacetBtdf& btdf_;
    diffuser::Lean lean_;
    diffuser::FacetAcceptance::AlongAzimuth share_;
    Vec3 s_;
    double index_, scale_;
};

// The pair in radians, as the plugin resolves and converts it.
diffuser::AnglePair anglesOf(const Plate& plate) {
    const diffuser::AnglesDeg& used = plate.diffuser.traced();
    return anglesInRadians(used.angleX, used.angleY);
}

}  // namespace

diffuser::FacetAcceptance sweepAcceptance(const Plate& plate, WorkerPool& pool, std::uint64_t sweep) {
    if (sweep == 0) return {};
    const diffuser::AnglesDeg& used = plate.diffuser.traced();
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
    s_ = diffuser::arrivingRay(event).s;
    integrateShares(pool);
}

// The shares: Gauss-Legendre panels over U2, cut where the accept share steps or bends, each
// node's tilts integrated. A panel's 4-point sum is taken where the 2-point sum agrees with it,
// and the panel halved where they do not (an elongated pair's facets turn from one axis to the
// other within a small range of U2, about its ratio of angles wide).
namespace {

struct Panel {
    double lo, hi;
    Tally sum;
    double miss;  // the largest difference between the 4- and the 2-point sums' shares
};

Panel gaussPanel(const diffuser::FacetBtdf& btdf, const Vec3& s, double index, double lo, double hi) {
    const auto along = [&](double x) {
        const double u2 = 0.5 * (lo + hi) + 0.5 * (hi - lo) * x;
        return AlongTilt(btdf, s, index, u2 * (diffuser::pi() * 2.0)).integrate();
    };
    const auto scaled = [](const Tally& t, double w) {
        return Tally{t.kept * w, t.transmitted * w, t.backward * w, t.internal * w};
    };
    Tally four, two;
    for (int g = 0; g < 4; ++g) four.add(scaled(along(kGauss4Node[g]), 0.5 * (hi - lo) * kGauss4Weight[g]));
    for (double x : diffuser::kGauss2Node) two.add(scaled(along(x), 0.5 * (hi - lo)));
    const double miss = std::max({std::fabs(four.kept - two.kept), std::fabs(four.transmitted - two.transmitted),
                                  std::fabs(four.backward - two.backward), std::fabs(four.internal - two.internal)});
    return {lo, hi, four, miss};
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
    // A panel is halved, at most kMostPanelHalvings times, until its sums agree within
    // kShareTolerance per unit of U2: level by level, every panel still open computed side
    // by side, and the panels summed in order of U2 at the end.
    std::vector<Panel> open(breaks.size() - 1), closed;
    for (std::size_t p = 0; p + 1 < breaks.size(); ++p) open[p] = {breaks[p], breaks[p + 1], {}, 0.0};
    for (int halvings = 0; !open.empty(); ++halvings) {
        pool.forEach(open.size(), [&](std::size_t p) {
            open[p] = gaussPanel(btdf, s_, plate_.index, open[p].lo, open[p].hi);
        });
        std::vector<Panel> still;
        for (const Panel& p : open) {
            if (halvings == kMostPanelHalvings || p.miss <= kShareTolerance * (p.hi - p.lo)) {
                closed.push_back(p);
            } else {
                const double mid = 0.5 * (p.lo + p.hi);
                still.push_back({p.lo, mid, {}, 0.0});
                still.push_back({mid, p.hi, {}, 0.0});
            }
        }
        open = std::move(still);
    }
    std::sort(closed.begin(), closed.end(), [](const Panel& a, const Panel& b) { return a.lo < b.lo; });
    Tally all;
    for (const Panel& p : closed) all.add(p.sum);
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
