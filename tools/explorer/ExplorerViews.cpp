// The explorer's views: the far field over the preview's model view, the screen's
// irradiance behind the plate, and the share inside the half-maximum contour.
#include "tools/explorer/ExplorerParts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "interface/UserParameters.h"
#include "tools/preview/farfield/FarFieldGeometry.h"

namespace explorer {
namespace {

using preview::Direction;
using preview::Plate;

}  // namespace

constexpr double kRefined = 0.25;
preview::IntensityMap patternMap(const preview::PlateDensity& density, const preview::ChartView& view, double peak) {
    const preview::MapGrid& g = view.grid;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    preview::IntensityMap map{g, std::vector<double>(static_cast<std::size_t>(g.rows) * g.columns, nan)};
    const double cu = (g.x1 - g.x0) / g.columns, cv = (g.y1 - g.y0) / g.rows;
    auto at = [&](double u, double v) {
        Direction d;
        return view.chart.toDirection(u, v, d) ? density.intensity(d) : nan;
    };
    std::vector<double> centre(map.intensity.size());
    preview::eachIndex(&pool(), static_cast<std::size_t>(g.rows), [&](std::size_t j) {
        for (int i = 0; i < g.columns; ++i)
            centre[j * static_cast<std::size_t>(g.columns) + i] =
                at(g.x0 + (i + 0.5) * cu, g.y1 - (static_cast<double>(j) + 0.5) * cv);
    });
    const double enough = kRefined * peak;
    auto refined = [&](int j, int i) {
        const double own = centre[static_cast<std::size_t>(j) * g.columns + i];
        if (!(peak > 0.0)) return true;
        for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di) {
                const int jj = j + dj, ii = i + di;
                if (jj < 0 || ii < 0 || jj >= g.rows || ii >= g.columns) continue;
                const double near = centre[static_cast<std::size_t>(jj) * g.columns + ii];
                if (near >= enough || std::isnan(near) != std::isnan(own)) return true;
            }
        return false;
    };
    preview::eachIndex(&pool(), static_cast<std::size_t>(g.rows), [&](std::size_t j) {
        for (int i = 0; i < g.columns; ++i) {
            double& cell = map.intensity[j * static_cast<std::size_t>(g.columns) + i];
            if (!refined(static_cast<int>(j), i)) {
                cell = centre[j * static_cast<std::size_t>(g.columns) + i];
                continue;
            }
            // As modelMap: the mean over the cell's points on the chart.
            cell = preview::modelCellMean(density, view, i, static_cast<int>(j));
        }
    });
    return map;
}

// The preview's model view in true shape from its view with each axis scaled to its own
// pattern: the same chart, the narrower span widened about its middle to the wider (as
// modelView does for one scale), `cells` a side.
preview::ChartView trueShape(const preview::ChartView& own, int cells) {
    preview::ChartView v = own;
    preview::MapGrid& g = v.grid;
    const double span = std::max(g.x1 - g.x0, g.y1 - g.y0);
    for (auto [lo, hi] : {std::pair{&g.x0, &g.x1}, std::pair{&g.y0, &g.y1}}) {
        const double middle = 0.5 * (*lo + *hi);
        *lo = middle - 0.5 * span, *hi = middle + 0.5 * span;
    }
    g.columns = g.rows = cells;
    return v;
}

// The irradiance on the screen: the intensity seen from each point of the beam's footprint
// on the plate (the plate is thin: every ray leaves where it arrived), a point source's
// E = I(u) · D / r³ on a screen at distance D, averaged over the footprint.
void screenIrradiance(const Geometry& g, const preview::PlateDensity& density, const preview::ChartView& wide,
                      Explored& e) {
    const Plate& p = g.plate;
    const double D = g.screenDistance, radius = 0.5 * g.beamDiameter;
    e.footprintShort = radius;
    e.footprintLong = radius / std::cos(p.beam.incidence * kDegree);
    e.footprintAzimuth = p.beam.azimuth;
    const double ca = std::cos(p.beam.azimuth * kDegree), sa = std::sin(p.beam.azimuth * kDegree);

    // Where the pattern lands: the edges of the preview's view of it, within kScreenReach.
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    const double reach = std::cos(kScreenReach * kDegree);
    for (int k = 0; k <= 64; ++k)
        for (int side = 0; side < 4; ++side) {
            const double t = k / 64.0;
            const preview::MapGrid& w = wide.grid;
            const double u = side < 2 ? w.x0 + t * (w.x1 - w.x0) : (side == 2 ? w.x0 : w.x1);
            const double v = side < 2 ? (side == 0 ? w.y0 : w.y1) : w.y0 + t * (w.y1 - w.y0);
            Direction d;
            if (!wide.chart.toDirection(u, v, d)) continue;
            const double z = std::max(d.z, reach);
            x0 = std::min(x0, D * d.x / z), x1 = std::max(x1, D * d.x / z);
            y0 = std::min(y0, D * d.y / z), y1 = std::max(y1, D * d.y / z);
        }
    if (!(x1 > x0)) x0 = -D, x1 = D;
    if (!(y1 > y0)) y0 = -D, y1 = D;
    // Within that, where the point source's irradiance is above kScreenHeld of its highest
    // (a flat screen's irradiance falls as cos³ away from the plate normal, so the pattern's
    // wide angles land where little light does), one coarse step to spare.
    auto pointSource = [&](double x, double y) {
        const double length = std::sqrt(x * x + y * y + D * D);
        return density.intensity({x / length, y / length, D / length}) * D / (length * length * length);
    };
    {
        const double sx = (x1 - x0) / (kCoarseCells - 1), sy = (y1 - y0) / (kCoarseCells - 1);
        std::vector<double> coarse(static_cast<std::size_t>(kCoarseCells) * kCoarseCells);
        double highest = 0.0;
        for (int r = 0; r < kCoarseCells; ++r)
            for (int c = 0; c < kCoarseCells; ++c) {
                const double v = pointSource(x0 + c * sx, y0 + r * sy);
                coarse[static_cast<std::size_t>(r * kCoarseCells + c)] = v;
                highest = std::max(highest, v);
            }
        double bx0 = x1, bx1 = x0, by0 = y1, by1 = y0;
        for (int r = 0; r < kCoarseCells; ++r)
            for (int c = 0; c < kCoarseCells; ++c) {
                if (!(coarse[static_cast<std::size_t>(r * kCoarseCells + c)] >= kScreenHeld * highest)) continue;
                bx0 = std::min(bx0, x0 + (c - 1) * sx), bx1 = std::max(bx1, x0 + (c + 1) * sx);
                by0 = std::min(by0, y0 + (r - 1) * sy), by1 = std::max(by1, y0 + (r + 1) * sy);
            }
        if (highest > 0.0 && bx1 > bx0 && by1 > by0) x0 = bx0, x1 = bx1, y0 = by0, y1 = by1;
    }
    // The footprint widens it. Each axis spans its own pattern (a (60, 1) pair's narrow
    // axis keeps its cells); the page draws both on one scale, so the ellipse keeps its true
    // shape.
    const double hx = 0.5 * (x1 - x0) + e.footprintLong, hy = 0.5 * (y1 - y0) + e.footprintLong;
    const double cx = 0.5 * (x0 + x1), cy = 0.5 * (y0 + y1);
    e.screen = {cx - hx, cx + hx, cy - hy, cy + hy, kViewCells, kViewCells};

    // The point source's irradiance on a grid that also holds the screen less the footprint.
    const double margin = e.footprintLong;
    const double s0x = e.screen.x0 - margin, s0y = e.screen.y0 - margin;
    const double spanX = 2.0 * (hx + margin), spanY = 2.0 * (hy + margin);
    auto pointsAlong = [](double span, double half) {
        return std::min(kPointSourceCells, std::max(kViewCells, static_cast<int>(kViewCells * span / (2.0 * half))));
    };
    const int nx = pointsAlong(spanX, hx), ny = pointsAlong(spanY, hy);
    const double stepX = spanX / (nx - 1), stepY = spanY / (ny - 1);
    std::vector<double> point(static_cast<std::size_t>(nx) * ny);
    preview::eachIndex(&pool(), static_cast<std::size_t>(ny), [&](std::size_t r) {
        const double y = s0y + stepY * static_cast<double>(r);
        for (int c = 0; c < nx; ++c) {
            point[r * nx + static_cast<std::size_t>(c)] = pointSource(s0x + stepX * c, y);
        }
    });
    // The footprint's points: a sunflower lattice over the disc of the beam, stretched along
    // the plane of incidence by 1 / cos of the incidence.
    // A footprint within half a screen cell is one point.
    const double cellX = 2.0 * hx / kViewCells, cellY = 2.0 * hy / kViewCells;
    const int footPoints = e.footprintLong < 0.5 * std::min(cellX, cellY) ? 1 : kFootprintPoints;
    std::vector<std::pair<double, double>> foot;
    for (int k = 0; k < footPoints; ++k) {
        const double rr = footPoints == 1 ? 0.0 : std::sqrt((k + 0.5) / footPoints), phi = k * 2.399963229728653;
        const double along = e.footprintLong * rr * std::cos(phi), across = radius * rr * std::sin(phi);
        foot.emplace_back(along * ca - across * sa, along * sa + across * ca);
    }
    // Each cell is the mean over the footprint of the point source's irradiance interpolated
    // bilinearly at the cell's centre less the footprint's point. Where a point falls on the
    // point-source grid depends on the column alone along X and on the row alone along Y, so
    // both are found once per footprint point and column (row) rather than once per cell.
    struct Tap {
        int index;       // the grid point below
        double t, rest;  // the weight of the one above, and 1 - t
    };
    auto tapOf = [](double f, int points) {
        const int i = std::clamp(static_cast<int>(std::floor(f)), 0, points - 2);
        const double t = std::clamp(f - i, 0.0, 1.0);
        return Tap{i, t, 1 - t};
    };
    const std::size_t feet = foot.size();
    std::vector<Tap> columnTaps(feet * kViewCells), rowTaps(feet * kViewCells);
    for (std::size_t k = 0; k < feet; ++k)
        for (int c = 0; c < kViewCells; ++c) {
            const double x = e.screen.x0 + (c + 0.5) * cellX;
            const double y = e.screen.y1 - (static_cast<double>(c) + 0.5) * cellY;
            columnTaps[k * kViewCells + static_cast<std::size_t>(c)] = tapOf((x - foot[k].first - s0x) / stepX, nx);
            rowTaps[k * kViewCells + static_cast<std::size_t>(c)] = tapOf((y - foot[k].second - s0y) / stepY, ny);
        }
    e.irradiance.assign(static_cast<std::size_t>(kViewCells) * kViewCells, 0.0);
    preview::eachIndex(&pool(), static_cast<std::size_t>(kViewCells), [&](std::size_t r) {
        double* out = &e.irradiance[r * kViewCells];
        // The footprint's points in turn, each added to every cell of the row: each cell's
        // sum still runs over the points in their order.
        for (std::size_t k = 0; k < feet; ++k) {
            const Tap& ty = rowTaps[k * kViewCells + r];
            const double* row = &point[static_cast<std::size_t>(ty.index) * nx];
            const double* next = row + nx;
            const Tap* tx = &columnTaps[k * kViewCells];
            for (int c = 0; c < kViewCells; ++c) {
                const int i = tx[c].index;
                const double below = tx[c].rest * row[i] + tx[c].t * row[i + 1];
                const double above = tx[c].rest * next[i] + tx[c].t * next[i + 1];
                out[c] += ty.rest * below + ty.t * above;
            }
        }
        for (int c = 0; c < kViewCells; ++c) out[c] /= static_cast<double>(feet);
    });
}

double insideHalfMaximum(const preview::ModelFarField& field, const preview::ChartView& view,
                         const preview::IntensityMap& map) {
    const double out = field.shares.out();
    if (!(out > 0.0) || !(field.peak > 0.0)) return 0.0;
    const preview::MapGrid& g = map.grid;
    const double du = (g.x1 - g.x0) / g.columns, dv = (g.y1 - g.y0) / g.rows;
    double inside = 0.0;
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.columns; ++c) {
            const double i = map.intensity[static_cast<std::size_t>(r * g.columns + c)];
            if (!(i >= 0.5 * field.peak)) continue;
            const double u0 = g.x0 + c * du, v1 = g.y1 - r * dv;
            inside += i * view.chart.cellSolidAngle(u0, u0 + du, v1 - dv, v1);
        }
    return std::min(1.0, inside / out);
}

}  // namespace explorer
