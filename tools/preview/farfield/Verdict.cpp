// The χ² verdict on a library; see Verdict.h.
#include "tools/preview/farfield/Verdict.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/GaussLegendre.h"
#include "tools/preview/farfield/FarFieldGeometry.h"
#include "tools/preview/farfield/Numerics.h"

namespace preview {
namespace {

using diffuser::tools::radians;

constexpr int kGridCells = 16;
constexpr double kWidthsEachSide = 1.5;
constexpr double kFewestExpected = 5.0;
// A cell's integral is refined until its error is below this fraction of the rays'
// standard deviation in the cell, √(expected rays): far below what the test can see.
constexpr double kCellTolerance = 0.02;

// The grid's extent along one axis: about the centre's direction cosine, the width either
// side, within [−1, 1].
void extent(double centre, const ModelWidth& w, double& lo, double& hi) {
    if (!w.found) {
        lo = -1.0, hi = 1.0;
        return;
    }
    const double half = std::min(1.0, kWidthsEachSide * std::sin(radians(std::min(90.0, w.fwhm))));
    lo = std::max(-1.0, centre - half);
    hi = std::min(1.0, centre + half);
}

// The density over a cell that the unit circle cuts: iterated Gauss-Legendre, the inner
// integral over β_y within the circle, so the edge is a limit of integration rather than a
// jump inside the rule.
template <class F>
double overCellInDisk(const F& f, double x0, double x1, double y0, double y1) {
    constexpr int kPanelsX = 8, kPanelsY = 4;
    const auto& node = diffuser::kGauss8Node;
    const auto& weight = diffuser::kGauss8Weight;
    const auto gauss = [&](double a, double b, int panels, const auto& g) {
        double sum = 0.0;
        for (int p = 0; p < panels; ++p) {
            const double lo = a + (b - a) * p / panels, hi = a + (b - a) * (p + 1) / panels;
            for (int k = 0; k < 8; ++k) sum += weight[k] * 0.5 * (hi - lo) * g(0.5 * (lo + hi) + 0.5 * (hi - lo) * node[k]);
        }
        return sum;
    };
    const double xa = std::max(x0, -1.0), xb = std::min(x1, 1.0);
    return gauss(xa, xb, kPanelsX, [&](double x) {
        const double h = std::sqrt(std::max(0.0, 1.0 - x * x));
        const double lo = std::max(y0, -h), hi = std::min(y1, h);
        return hi > lo ? gauss(lo, hi, kPanelsY, [&](double y) { return f(x, y); }) : 0.0;
    });
}

}  // namespace

int VerdictCells::cellOf(double beta_x, double beta_y) const {
    const double i = std::floor((beta_x - x0) / dx), j = std::floor((beta_y - y0) / dy);
    if (!(i >= 0.0 && i < columns && j >= 0.0 && j < rows)) return -1;
    return static_cast<int>(j) * columns + static_cast<int>(i);
}

VerdictCells layVerdictCells(const PlateDensity& density, const ModelFarField& model, std::uint64_t rays,
                             WorkerPool& pool) {
    VerdictCells cells;
    cells.rays = std::min(rays, kVerdictRays);
    cells.out = model.shares.out();
    cells.internal = model.shares.internal;
    cells.blocked = 1.0 - model.shares.transmitted;
    const Direction c = directionOf(model.centreX, model.centreY);
    double x1 = 1.0, y1 = 1.0;
    extent(c.x, model.x, cells.x0, x1);
    extent(c.y, model.y, cells.y0, y1);
    cells.columns = cells.rows = kGridCells;
    cells.dx = (x1 - cells.x0) / kGridCells;
    cells.dy = (y1 - cells.y0) / kGridCells;
    cells.expected.assign(static_cast<std::size_t>(kGridCells * kGridCells), 0.0);
    const auto f = [&density](double bx, double by) { return density.perDirectionCosines(bx, by); };
    const double n = static_cast<double>(std::max<std::uint64_t>(cells.rays, 1));
    pool.forEach(cells.expected.size(), [&](std::size_t k) {
        const int i = static_cast<int>(k) % kGridCells, j = static_cast<int>(k) / kGridCells;
        const double a = cells.x0 + i * cells.dx, b = cells.y0 + j * cells.dy;
        // A cell wholly beyond the unit circle expects nothing; one it cuts is integrated
        // within it.
        const double nx = std::clamp(0.0, a, a + cells.dx), ny = std::clamp(0.0, b, b + cells.dy);
        if (nx * nx + ny * ny >= 1.0) return;
        const double fx = std::max(std::fabs(a), std::fabs(a + cells.dx)), fy = std::max(std::fabs(b), std::fabs(b + cells.dy));
        if (fx * fx + fy * fy >= 1.0) {
            cells.expected[k] = overCellInDisk(f, a, a + cells.dx, b, b + cells.dy);
            return;
        }
        const double rough = detail::gauss4x4(f, a, a + cells.dx, b, b + cells.dy) * n;
        const double tolerance = kCellTolerance * std::sqrt(std::max(rough, 1.0)) / n;
        cells.expected[k] = integrateRectangle(f, a, a + cells.dx, b, b + cells.dy, tolerance, 6);
    });
    return cells;
}

void VerdictCounts::add(const VerdictCells& cells, const RayOutcome& ray) {
    switch (ray.fate) {
        case RayFate::kBlocked: ++blocked; return;
        case RayFate::kInternal: ++internal; return;
        case RayFate::kOut: break;
    }
    const int k = cells.cellOf(ray.inAir.x, ray.inAir.y);
    if (k < 0)
        ++outside;
    else
        ++grid[static_cast<std::size_t>(k)];
}

void VerdictCounts::merge(const VerdictCounts& other) {
    for (std::size_t k = 0; k < grid.size(); ++k) grid[k] += other.grid[k];
    outside += other.outside, internal += other.internal, blocked += other.blocked;
}

Verdict judge(const VerdictCells& cells, const VerdictCounts& counts) {
    Verdict v;
    v.rays = cells.rays;
    if (cells.rays < kFewestVerdictRays) return v;
    const double n = static_cast<double>(cells.rays);
    double chi2 = 0.0;
    int terms = 0;
    const auto term = [&](double observed, double expected) {
        if (!(expected > 0.0)) {
            if (observed > 0.0) chi2 = std::numeric_limits<double>::infinity(), ++terms;
            return;
        }
        chi2 += (observed - expected) * (observed - expected) / expected;
        ++terms;
    };
    // The grid's cells that expect enough rays on their own; the rest pooled with the rays
    // out of the plate beyond the grid.
    double pooledObserved = static_cast<double>(counts.outside), pooledExpected = 0.0, beyond = cells.out;
    for (std::size_t k = 0; k < cells.expected.size(); ++k) {
        const double e = cells.expected[k] * n, o = static_cast<double>(counts.grid[k]);
        beyond -= cells.expected[k];
        if (e >= kFewestExpected)
            term(o, e);
        else
            pooledObserved += o, pooledExpected += e;
    }
    term(pooledObserved, pooledExpected + std::max(beyond, 0.0) * n);
    term(static_cast<double>(counts.internal), cells.internal * n);
    term(static_cast<double>(counts.blocked), cells.blocked * n);
    v.made = terms >= 2;
    v.cells = terms;
    v.dof = terms - 1;
    v.chi2 = chi2;
    v.p = v.made ? chiSquareSurvival(chi2, v.dof) : 1.0;
    return v;
}

}  // namespace preview
