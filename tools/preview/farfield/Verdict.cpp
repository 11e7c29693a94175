// The χ² verdict on a library; see Verdict.h.
#include "tools/preview/farfield/Verdict.h"

#include <algorithm>
#include <cmath>

#include "model/GaussLegendre.h"
#include "tools/preview/farfield/FarFieldGeometry.h"
#include "tools/preview/farfield/Numerics.h"

namespace preview {
namespace {

using diffuser::tools::radians;

constexpr int kGridCells = 16;
constexpr double kWidthsEachSide = 1.5;
constexpr double kFewestExpected = 5.0;
// A cell's integral is refined until its error is below this fraction of the count's
// standard deviation about it, √(e + (kModelTolerance·e)²) for e expected rays: far
// below what the test can see.
constexpr double kCellTolerance = 0.02;
constexpr int kCellDepth = 6;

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

// The density over the cell [x0, x1] × [y0, y1] of direction cosines, within the unit
// circle, for a run of n rays.
template <class F>
double overCell(const F& f, double x0, double x1, double y0, double y1, double n) {
    // A cell wholly beyond the unit circle expects nothing; one it cuts is integrated
    // within it.
    const double nx = std::clamp(0.0, x0, x1), ny = std::clamp(0.0, y0, y1);
    if (nx * nx + ny * ny >= 1.0) return 0.0;
    const double fx = std::max(std::fabs(x0), std::fabs(x1)), fy = std::max(std::fabs(y0), std::fabs(y1));
    if (fx * fx + fy * fy >= 1.0) return overCellInDisk(f, x0, x1, y0, y1);
    const double rough = std::max(detail::gauss4x4(f, x0, x1, y0, y1) * n, 1.0);
    const double tolerance = kCellTolerance * std::sqrt(rough + kModelTolerance * kModelTolerance * rough * rough) / n;
    return integrateRectangle(f, x0, x1, y0, y1, tolerance, kCellDepth);
}

// The edges of the pieces along one axis: those beyond the grid's [lo, hi] grow twofold
// away from it (the first a grid cell wide), out to ±1; the grid's own cells between.
std::vector<double> edgesAlong(double lo, double hi, double cell, int cells) {
    std::vector<double> below, edges;
    for (double step = cell, at = lo; at > -1.0; step *= 2.0) below.push_back(at = std::max(-1.0, at - step));
    edges.assign(below.rbegin(), below.rend());
    for (int i = 0; i <= cells; ++i) edges.push_back(i == cells ? hi : lo + i * cell);
    for (double step = cell, at = hi; at < 1.0; step *= 2.0) edges.push_back(at = std::min(1.0, at + step));
    return edges;
}

}  // namespace

int VerdictCells::cellOf(double beta_x, double beta_y) const {
    const double i = std::floor((beta_x - x0) / dx), j = std::floor((beta_y - y0) / dy);
    if (!(i >= 0.0 && i < columns && j >= 0.0 && j < rows)) return -1;
    return static_cast<int>(j) * columns + static_cast<int>(i);
}

double VerdictCells::outScale() const {
    double sum = beyond;
    for (const double e : expected) sum += e;
    return sum > 0.0 ? out / sum : 1.0;
}

VerdictCells layVerdictCells(const PlateDensity& density, const ModelFarField& model, std::uint64_t rays,
                             WorkerPool& pool) {
    VerdictCells cells;
    cells.rays = rays;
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
    // The grid's cells and the pieces about it, integrated side by side; a piece in the
    // grid is one of its cells.
    const std::vector<double> ex = edgesAlong(cells.x0, x1, cells.dx, kGridCells);
    const std::vector<double> ey = edgesAlong(cells.y0, y1, cells.dy, kGridCells);
    const std::size_t firstColumn = static_cast<std::size_t>(std::find(ex.begin(), ex.end(), cells.x0) - ex.begin());
    const std::size_t firstRow = static_cast<std::size_t>(std::find(ey.begin(), ey.end(), cells.y0) - ey.begin());
    const std::size_t columns = ex.size() - 1, rows = ey.size() - 1;
    std::vector<double> pieces(columns * rows, 0.0);
    const auto f = [&density](double bx, double by) { return density.perDirectionCosines(bx, by); };
    const double n = static_cast<double>(std::max<std::uint64_t>(cells.rays, 1));
    pool.forEach(pieces.size(), [&](std::size_t k) {
        const std::size_t i = k % columns, j = k / columns;
        pieces[k] = overCell(f, ex[i], ex[i + 1], ey[j], ey[j + 1], n);
    });
    cells.expected.assign(static_cast<std::size_t>(kGridCells * kGridCells), 0.0);
    for (std::size_t j = 0; j < rows; ++j)
        for (std::size_t i = 0; i < columns; ++i) {
            const double e = pieces[j * columns + i];
            const bool inX = i >= firstColumn && i < firstColumn + kGridCells;
            const bool inY = j >= firstRow && j < firstRow + kGridCells;
            if (inX && inY)
                cells.expected[(j - firstRow) * kGridCells + (i - firstColumn)] = e;
            else
                cells.beyond += e;
        }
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

std::vector<diffuser::tools::ChiSquareCell> verdictTable(const VerdictCells& cells, const VerdictCounts& counts) {
    const double n = static_cast<double>(cells.rays);
    std::vector<diffuser::tools::ChiSquareCell> table;
    table.reserve(cells.expected.size() + 3);
    for (std::size_t k = 0; k < cells.expected.size(); ++k)
        table.push_back({static_cast<double>(counts.grid[k]), cells.expectedIn(k) * n});
    table.push_back({static_cast<double>(counts.outside), cells.expectedBeyond() * n});
    table.push_back({static_cast<double>(counts.internal), cells.internal * n});
    table.push_back({static_cast<double>(counts.blocked), cells.blocked * n});
    return table;
}

diffuser::tools::ChiSquareResult verdictTest(const VerdictCells& cells, const VerdictCounts& counts) {
    return diffuser::tools::chiSquareTest(verdictTable(cells, counts), {kFewestExpected, kModelTolerance});
}

Verdict judge(const VerdictCells& cells, const VerdictCounts& counts) {
    Verdict v;
    v.rays = cells.rays;
    if (cells.rays < kFewestVerdictRays) return v;
    const diffuser::tools::ChiSquareResult test = verdictTest(cells, counts);
    v.made = test.made();
    v.cells = static_cast<int>(test.terms.size());
    v.dof = test.dof;
    v.chi2 = test.chi2;
    v.p = test.p;
    return v;
}

}  // namespace preview
