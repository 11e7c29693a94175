// The chart along the arcs through the centre; see ArcChart.h.
#include "tools/preview/farfield/ArcChart.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "model/GaussLegendre.h"
#include "tools/preview/farfield/FarFieldGeometry.h"

namespace preview {
namespace {

using diffuser::tools::degrees;
using diffuser::tools::kPi;
using diffuser::tools::radians;

constexpr double kHalfPi = 0.5 * kPi;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

Direction swapped(const Direction& d) { return {d.y, d.x, d.z}; }

// Points across the chart per axis when looking for the pattern beyond its widths.
constexpr int kScan = 360;
// The share of the peak the view holds.
constexpr double kHeld = 0.1;

}  // namespace

ArcChart::ArcChart(double centreX, double centreY) {
    const Direction c = directionOf(centreX, centreY);
    xFirst_ = std::fabs(c.y) <= std::fabs(c.x);
    const Direction f = xFirst_ ? c : swapped(c);
    bx0_ = f.x, by0_ = f.y;
    r0_ = std::sqrt(std::max(0.0, 1.0 - by0_ * by0_));
    phiC_ = std::atan2(f.x, f.z);
}

bool ArcChart::firstToChart(const Direction& d, double& a, double& b) const {
    if (!(d.z > 0.0) || !(std::fabs(d.x) < r0_)) return false;
    const double phiR = std::asin(d.x / r0_);
    a = degrees(r0_ * (phiR - phiC_));
    const double psiR = std::atan2(by0_, r0_ * std::cos(phiR));
    b = degrees(std::sqrt(1.0 - d.x * d.x) * (std::atan2(d.y, d.z) - psiR));
    return true;
}

bool ArcChart::firstToDirection(double a, double b, Direction& d) const {
    const double phiR = phiC_ + radians(a) / r0_;
    if (!(std::fabs(phiR) < kHalfPi)) return false;
    const double x = r0_ * std::sin(phiR);
    const double rx = std::sqrt(1.0 - x * x);
    const double psi = std::atan2(by0_, r0_ * std::cos(phiR)) + radians(b) / rx;
    if (!(std::fabs(psi) < kHalfPi)) return false;
    d = {x, rx * std::sin(psi), rx * std::cos(psi)};
    return true;
}

bool ArcChart::toChart(const Direction& d, double& u, double& v) const {
    if (xFirst_) return firstToChart(d, u, v);
    return firstToChart(swapped(d), v, u);
}

bool ArcChart::toDirection(double u, double v, Direction& d) const {
    if (xFirst_) return firstToDirection(u, v, d);
    if (!firstToDirection(v, u, d)) return false;
    d = swapped(d);
    return true;
}

double ArcChart::cellSolidAngle(double u0, double u1, double v0, double v1) const {
    // Along the first walk a, across it b: dΩ = cos φR / cos(asin β_x) da db (radians),
    // b limited to the forward hemisphere at each a. Gauss-Legendre in a.
    const double a0 = radians(xFirst_ ? u0 : v0), a1 = radians(xFirst_ ? u1 : v1);
    const double b0 = radians(xFirst_ ? v0 : u0), b1 = radians(xFirst_ ? v1 : u1);
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double a = 0.5 * (a0 + a1) + 0.5 * (a1 - a0) * diffuser::kGauss4Node[k];
        const double phiR = phiC_ + a / r0_;
        if (!(std::fabs(phiR) < kHalfPi)) continue;
        const double x = r0_ * std::sin(phiR), rx = std::sqrt(1.0 - x * x);
        const double psiR = std::atan2(by0_, r0_ * std::cos(phiR));
        const double lo = std::max(b0, rx * (-kHalfPi - psiR)), hi = std::min(b1, rx * (kHalfPi - psiR));
        if (hi > lo) sum += diffuser::kGauss4Weight[k] * std::cos(phiR) / rx * (hi - lo);
    }
    return 0.5 * (a1 - a0) * sum;
}

namespace {

// The chart's own limits in u and v (degrees): where its walks reach the horizon.
MapGrid chartLimits(const ArcChart& chart) {
    MapGrid g{std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
              std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 0, 0};
    // The horizon on a fine ring of directions, charted.
    for (int k = 0; k < 4096; ++k) {
        const double t = 2.0 * kPi * (k + 0.5) / 4096;
        for (double z : {1e-6, 0.02, 0.1}) {
            const double r = std::sqrt(1.0 - z * z);
            double u = 0.0, v = 0.0;
            if (!chart.toChart({r * std::cos(t), r * std::sin(t), z}, u, v)) continue;
            g.x0 = std::min(g.x0, u), g.x1 = std::max(g.x1, u);
            g.y0 = std::min(g.y0, v), g.y1 = std::max(g.y1, v);
        }
    }
    return g;
}

// The half span along one arc: `widths` widths, the chart's edge for a width that reaches
// the horizon, the other arc's for one not found.
double halfSpan(const ModelWidth& w, const ModelWidth& other, double widths, double edge) {
    if (w.found && w.fwhm > 0.0) return widths * w.fwhm;
    if (w.reachesHorizon) return edge;
    if (other.found && other.fwhm > 0.0) return widths * other.fwhm;
    return edge;
}

}  // namespace

ChartView modelView(const PlateDensity& density, const ModelFarField& model, int cells, WorkerPool& pool,
                    double widths, bool oneScale) {
    ChartView view{ArcChart(model.centreX, model.centreY), {}};
    const MapGrid limits = chartLimits(view.chart);
    MapGrid& g = view.grid;
    g.columns = g.rows = cells;
    const double edge = std::max({limits.x1, -limits.x0, limits.y1, -limits.y0});
    const double hu = halfSpan(model.x, model.y, widths, edge), hv = halfSpan(model.y, model.x, widths, edge);
    g.x0 = -hu, g.x1 = hu, g.y0 = -hv, g.y1 = hv;

    // Beyond the widths: every point of a scan over the chart (on a lattice through the
    // centre, so that a narrow line through it is seen) where the density is above a tenth
    // of its peak, one step to spare. Row by row on the pool.
    const double su = (limits.x1 - limits.x0) / kScan, sv = (limits.y1 - limits.y0) / kScan;
    const double u0 = std::ceil(limits.x0 / su) * su, v0 = std::ceil(limits.y0 / sv) * sv;
    const int rows = static_cast<int>((limits.y1 - v0) / sv) + 1;
    struct Row {
        double peak = 0.0;
        std::vector<double> points;  // u, v, intensity above a tenth of the model's peak
    };
    std::vector<Row> scanned(static_cast<std::size_t>(rows));
    eachIndex(&pool, scanned.size(), [&](std::size_t r) {
        const double v = v0 + static_cast<double>(r) * sv;
        for (double u = u0; u < limits.x1; u += su) {
            Direction d;
            if (!view.chart.toDirection(u, v, d)) continue;
            const double i = density.intensity(d);
            scanned[r].peak = std::max(scanned[r].peak, i);
            if (i > kHeld * model.peak) scanned[r].points.insert(scanned[r].points.end(), {u, v, i});
        }
    });
    double peak = model.peak;
    for (const Row& r : scanned) peak = std::max(peak, r.peak);
    for (const Row& r : scanned)
        for (std::size_t k = 0; k + 2 < r.points.size(); k += 3) {
            if (!(r.points[k + 2] >= kHeld * peak)) continue;
            // A point beyond the box takes it out to one step past the point; one inside
            // leaves it (a narrow pattern keeps its view of a few widths).
            const double u = r.points[k], v = r.points[k + 1];
            if (u < g.x0) g.x0 = u - su;
            if (u > g.x1) g.x1 = u + su;
            if (v < g.y0) g.y0 = v - sv;
            if (v > g.y1) g.y1 = v + sv;
        }
    g.x0 = std::max(g.x0, limits.x0), g.x1 = std::min(g.x1, limits.x1);
    g.y0 = std::max(g.y0, limits.y0), g.y1 = std::min(g.y1, limits.y1);
    if (!(g.x1 > g.x0)) g.x0 = -1e-3, g.x1 = 1e-3;
    if (!(g.y1 > g.y0)) g.y0 = -1e-3, g.y1 = 1e-3;
    // One scale: the narrower span widened about its middle (beyond the horizon is grey).
    const double spanU = g.x1 - g.x0, spanV = g.y1 - g.y0;
    if (oneScale || std::max(spanU, spanV) < 1.5 * std::min(spanU, spanV)) {
        const double span = std::max(spanU, spanV);
        for (auto [lo, hi] : {std::pair{&g.x0, &g.x1}, std::pair{&g.y0, &g.y1}}) {
            const double middle = 0.5 * (*lo + *hi);
            *lo = middle - 0.5 * span, *hi = middle + 0.5 * span;
        }
    }
    return view;
}

double modelCellMean(const PlateDensity& density, const ChartView& view, int i, int j) {
    const MapGrid& g = view.grid;
    const double cu = (g.x1 - g.x0) / g.columns, cv = (g.y1 - g.y0) / g.rows;
    double sum = 0.0;
    int points = 0;
    for (double fu : {0.25, 0.75})
        for (double fv : {0.25, 0.75}) {
            Direction d;
            if (!view.chart.toDirection(g.x0 + (i + fu) * cu, g.y1 - (static_cast<double>(j) + fv) * cv, d)) continue;
            sum += density.intensity(d);
            ++points;
        }
    return points > 0 ? sum / points : kNan;
}

IntensityMap modelMap(const PlateDensity& density, const ChartView& view, WorkerPool& pool) {
    const MapGrid& g = view.grid;
    IntensityMap map{g, std::vector<double>(static_cast<std::size_t>(g.rows) * g.columns, kNan)};
    eachIndex(&pool, static_cast<std::size_t>(g.rows), [&](std::size_t j) {
        for (int i = 0; i < g.columns; ++i)
            map.intensity[j * static_cast<std::size_t>(g.columns) + i] =
                modelCellMean(density, view, i, static_cast<int>(j));
    });
    return map;
}

IntensityMap modelHighestMap(const PlateDensity& density, const ChartView& view, WorkerPool& pool) {
    const MapGrid& g = view.grid;
    IntensityMap map{g, std::vector<double>(static_cast<std::size_t>(g.rows) * g.columns, kNan)};
    const double cu = (g.x1 - g.x0) / g.columns, cv = (g.y1 - g.y0) / g.rows;
    // A cell's edges and middle along one axis, and the arc through the centre (0) where it
    // crosses the cell.
    auto looks = [](double lo, double hi, double* at) {
        int n = 0;
        for (double t : {lo, 0.5 * (lo + hi), hi}) at[n++] = t;
        if (lo < 0.0 && 0.0 < hi) at[n++] = 0.0;
        return n;
    };
    eachIndex(&pool, static_cast<std::size_t>(g.rows), [&](std::size_t j) {
        const double top = g.y1 - static_cast<double>(j) * cv;
        double vs[4];
        const int nv = looks(top - cv, top, vs);
        for (int i = 0; i < g.columns; ++i) {
            double us[4];
            const int nu = looks(g.x0 + i * cu, g.x0 + (i + 1) * cu, us);
            double highest = kNan;
            for (int a = 0; a < nu; ++a)
                for (int b = 0; b < nv; ++b) {
                    Direction d;
                    if (!view.chart.toDirection(us[a], vs[b], d)) continue;
                    const double value = density.intensity(d);
                    if (std::isnan(highest) || value > highest) highest = value;
                }
            map.intensity[j * static_cast<std::size_t>(g.columns) + i] = highest;
        }
    });
    return map;
}

ChartCounts::ChartCounts(const ChartView& view)
    : view_(view),
      cellU_((view.grid.x1 - view.grid.x0) / view.grid.columns),
      cellV_((view.grid.y1 - view.grid.y0) / view.grid.rows),
      counts_(static_cast<std::size_t>(view.grid.columns) * static_cast<std::size_t>(view.grid.rows), 0) {}

void ChartCounts::add(const Direction& air) {
    if (counts_.empty()) return;
    double u = 0.0, v = 0.0;
    if (!view_.chart.toChart(air, u, v)) return;
    const MapGrid& g = view_.grid;
    const double i = std::floor((u - g.x0) / cellU_), j = std::floor((g.y1 - v) / cellV_);
    if (!(i >= 0.0 && i < g.columns && j >= 0.0 && j < g.rows)) return;
    ++counts_[static_cast<std::size_t>(j) * static_cast<std::size_t>(g.columns) + static_cast<std::size_t>(i)];
}

void ChartCounts::merge(const ChartCounts& other) {
    for (std::size_t k = 0; k < counts_.size() && k < other.counts_.size(); ++k) counts_[k] += other.counts_[k];
}

IntensityMap ChartCounts::intensity(std::uint64_t raysLaunched) const {
    const MapGrid& g = view_.grid;
    IntensityMap map{g, std::vector<double>(counts_.size(), kNan)};
    const double rays = static_cast<double>(raysLaunched);
    for (int j = 0; j < g.rows; ++j) {
        const double top = g.y1 - j * cellV_;
        for (int i = 0; i < g.columns; ++i) {
            const double omega = view_.chart.cellSolidAngle(g.x0 + i * cellU_, g.x0 + (i + 1) * cellU_, top - cellV_, top);
            const std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(g.columns) + static_cast<std::size_t>(i);
            if (omega > 0.0) map.intensity[k] = rays > 0.0 ? static_cast<double>(counts_[k]) / (rays * omega) : 0.0;
        }
    }
    return map;
}

}  // namespace preview
