// The explorer page's figures and views; see ExplorerModel.h.
#include "tools/explorer/ExplorerModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "interface/UserParameters.h"
#include "tools/preview/farfield/FarFieldGeometry.h"
#include "tools/preview/program/report/Report.h"
#include "tools/preview/program/report/ReportParts.h"

namespace explorer {
namespace {

using preview::Direction;
using preview::Plate;
using namespace preview::report;
using preview::formatAngle;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// Cells per side of the far-field view and of the screen; of the view the half-maximum
// contour's share is integrated over (each axis scaled to its own pattern, so that a
// (60, 1) pair's narrow axis is resolved).
constexpr int kViewCells = 256;
constexpr int kShareCells = 160;
// The screen's view reaches the directions at most this far from the plate normal.
constexpr double kScreenReach = 85.0;
// The screen shows where the irradiance is above this share of its highest, found on a
// coarse grid of kCoarseCells a side.
constexpr double kScreenHeld = 0.01;
constexpr int kCoarseCells = 96;
// Points the beam's footprint is averaged over, and the cells per side of the footprint-free
// irradiance it is interpolated from, at most.
constexpr int kFootprintPoints = 61;
constexpr int kPointSourceCells = 384;

// One pool for the page: it runs serially there (no threads from file://), on the
// machine's cores in the native build.
preview::WorkerPool& pool() {
    static preview::WorkerPool p(1);
    return p;
}

// The listed pairs measured on one beam and substrate, for the finder.
struct Measured {
    diffuser::AnglesDeg pair;
    preview::ModelFarField field;
};
std::vector<Measured>& finderResults() {
    static std::vector<Measured> r;
    return r;
}
Plate& finderBeam() {
    static Plate b;
    return b;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string number(double v) {
    if (!std::isfinite(v)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The shortest decimal that reads back as `v` for the command line and the host's fields.
std::string plain(double v) { return formatAngle(v); }

// The density over `view`, W/sr per W of beam: in every cell the page's contour or its
// share can reach, the preview's own map value (modelMap: the mean of 2 × 2 points a cell,
// not-a-number off the chart); elsewhere the density at the cell's centre, which draws the
// same. A cell takes the preview's value where its centre or a neighbour's is at least
// kRefined of `peak`, or where the horizon passes between its centre and a neighbour's. A
// cell whose mean reaches half the peak while its own centre and all its neighbours' stay
// below a quarter of it would need the pattern to double within half a cell, finer than
// either map resolves; so the cells at or above half the peak are the preview's map's,
// value for value, for a quarter to three quarters of its density evaluations.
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

std::string gridJson(const preview::MapGrid& g) {
    return "{\"x0\":" + number(g.x0) + ",\"x1\":" + number(g.x1) + ",\"y0\":" + number(g.y0) + ",\"y1\":" + number(g.y1) +
           ",\"columns\":" + std::to_string(g.columns) + ",\"rows\":" + std::to_string(g.rows) + "}";
}

std::string widthJson(const preview::ModelWidth& w) {
    return "{\"found\":" + std::string(w.found ? "true" : "false") + ",\"reachesHorizon\":" +
           (w.reachesHorizon ? "true" : "false") + ",\"cutByTheHorizon\":" + (w.cutByTheHorizon ? "true" : "false") +
           ",\"fwhm\":" + number(w.fwhm) + ",\"left\":" + number(w.left) + ",\"right\":" + number(w.right) +
           ",\"peak\":" + number(w.peak) + ",\"text\":" + quoted(formatModelWidth(w)) + "}";
}

}  // namespace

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

const diffuser::FacetAcceptance& acceptanceFor(const Plate& plate) {
    static std::map<std::pair<double, double>, diffuser::FacetAcceptance> swept;
    const diffuser::AnglesDeg& used = plate.diffuser.traced();
    const auto key = std::make_pair(used.angleX, used.angleY);
    auto found = swept.find(key);
    if (found == swept.end()) found = swept.emplace(key, preview::sweepAcceptance(plate, pool())).first;
    return found->second;
}

Explored explore(const Geometry& g, bool views) {
    Explored e;
    e.listed = g.plate.diffuser.listed();
    e.traced = g.plate.diffuser.traced();
    e.density = std::make_shared<const preview::PlateDensity>(g.plate, acceptanceFor(g.plate), pool());
    const preview::PlateDensity& density = *e.density;
    e.field = preview::modelFarField(density);
    // The centre to about a hundredth of the narrower width, as the preview's report gives it.
    double narrower = 1.0;
    for (const preview::ModelWidth* w : {&e.field.x, &e.field.y})
        if (w->found && w->fwhm > 0.0) narrower = std::min(narrower, w->fwhm);
    e.centreDecimals = std::clamp(2 - static_cast<int>(std::floor(std::log10(narrower))), 2, 6);
    if (!(e.field.shares.out() > 0.0)) return e;
    // The pattern's view, each axis scaled to its own width, where the screen shows it
    // lands. The contour's share over the page's own map where that is the same view (a
    // pattern whose spans differ by less than half is drawn on one scale either way), else
    // over this one.
    e.fine = preview::modelView(density, e.field, kShareCells, pool(), 1.5, false);
    const preview::ChartView& fine = e.fine;
    const bool square = fine.grid.x1 - fine.grid.x0 == fine.grid.y1 - fine.grid.y0;
    if (square || views) {
        e.view = trueShape(fine, kViewCells);
        e.map = patternMap(density, e.view, e.field.peak);
    }
    e.insideHalfMaximum = square ? explorer::insideHalfMaximum(e.field, e.view, e.map)
                                 : explorer::insideHalfMaximum(e.field, fine, patternMap(density, fine, e.field.peak));
    if (!views) return e;
    screenIrradiance(g, density, fine, e);
    return e;
}

void moveScreen(const Geometry& g, Explored& e) {
    if (e.density && e.field.shares.out() > 0.0) screenIrradiance(g, *e.density, e.fine, e);
}

std::string figuresJson(const Geometry& g, const Explored& e) {
    const Plate& p = g.plate;
    const preview::ModelFarField& f = e.field;
    const bool out = f.shares.out() > 0.0;
    std::string warning;
    if (!e.listed) {
        preview::LibraryDescription dll;
        dll.versionKnown = true;
        warning = *preview::unlistedPairWarning(dll, p.diffuser);
    }
    const std::string command = "diffuser-preview.exe -x " + plain(p.diffuser.angleX()) + " -y " + plain(p.diffuser.angleY()) + " --incidence " +
                                plain(p.beam.incidence) + " --azimuth " + plain(p.beam.azimuth) + " --index " + plain(p.index);
    std::string json = "{";
    json += "\"listed\":" + std::string(e.listed ? "true" : "false");
    json += ",\"traced\":[" + number(e.traced.angleX) + "," + number(e.traced.angleY) + "]";
    json += ",\"unlisted\":" + quoted(warning);
    json += ",\"parameter1\":" + quoted(std::string(diffuser::kParamNameX) + " = " + plain(p.diffuser.angleX()));
    json += ",\"parameter2\":" + quoted(std::string(diffuser::kParamNameY) + " = " + plain(p.diffuser.angleY()));
    json += ",\"command\":" + quoted(command);
    json += ",\"shares\":{\"transmitted\":" + number(f.shares.transmitted) + ",\"internal\":" + number(f.shares.internal) +
            ",\"out\":" + number(f.shares.out()) + ",\"text\":[" + quoted(printf1("%.6f", f.shares.transmitted)) + "," +
            quoted(printf1("%.6f", f.shares.internal)) + "," + quoted(printf1("%.6f", f.shares.out())) + "]}";
    json += ",\"leaves\":" + std::string(out ? "true" : "false");
    json += ",\"centre\":{\"x\":" + number(f.centreX) + ",\"y\":" + number(f.centreY) + ",\"text\":[" +
            quoted(fixedAngle(f.centreX, e.centreDecimals)) + "," + quoted(fixedAngle(f.centreY, e.centreDecimals)) + "]}";
    json += ",\"x\":" + widthJson(f.x) + ",\"y\":" + widthJson(f.y);
    json += ",\"peak\":" + number(f.peak) + ",\"peakText\":" + quoted(printf1("%.4g", f.peak));
    json += ",\"insideHalfMaximum\":" + number(e.insideHalfMaximum) + ",\"insideText\":" + quoted(percent(e.insideHalfMaximum));
    if (out) {
        json += ",\"profilePoints\":[" + std::to_string(f.profileX.along.size()) + "," +
                std::to_string(f.profileY.along.size()) + "]";
        json += ",\"view\":{\"grid\":" + gridJson(e.view.grid) + ",\"alongXFirst\":" +
                (e.view.chart.alongXFirst() ? "true" : "false") + "}";
        json += ",\"screen\":{\"grid\":" + gridJson(e.screen) + ",\"footprint\":[" + number(e.footprintLong) + "," +
                number(e.footprintShort) + "," + number(e.footprintAzimuth) + "]}";
    }
    return json + "}";
}

std::string figureLine(const Geometry& g) {
    const Explored e = explore(g, false);
    const preview::ModelFarField& f = e.field;
    const Plate& p = g.plate;
    std::string line;
    for (double v : {p.diffuser.angleX(), p.diffuser.angleY(), p.beam.incidence, p.beam.azimuth, p.index, f.shares.transmitted, f.shares.internal,
                     f.shares.out(), f.centreX, f.centreY, f.x.found ? f.x.fwhm : NAN, f.y.found ? f.y.fwhm : NAN, f.peak,
                     e.insideHalfMaximum}) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", v);
        line += (line.empty() ? "" : " ") + std::string(text);
    }
    return line;
}

void measureListedPair(const Plate& beam, int pair) {
    std::vector<Measured>& results = finderResults();
    if (pair == 0) results.clear(), finderBeam() = beam;
    int k = 0;
    diffuser::forEachListedPair([&](const diffuser::AnglesDeg& listed) {
        if (k++ != pair) return;
        Plate plate = beam;
        plate.diffuser = preview::Diffuser(listed.angleX, listed.angleY);
        const preview::PlateDensity density(plate, acceptanceFor(plate), pool());
        results.push_back({listed, preview::modelFarField(density)});
    });
}

std::string nearestPairsJson(const Plate& beam, double wantedX, double wantedY) {
    const Plate& b = finderBeam();
    if (finderResults().size() != diffuser::kListedPairCount || b.beam.incidence != beam.beam.incidence ||
        b.beam.azimuth != beam.beam.azimuth || b.index != beam.index)
        return "{\"measured\":false}";
    // The preview's --find-pair: pairs with a width along both axes, by
    // √(ln²(x / wanted x) + ln²(y / wanted y)), nearest first.
    struct Candidate {
        const Measured* m;
        double distance;
    };
    std::vector<Candidate> all;
    int horizon = 0;
    for (const Measured& m : finderResults()) {
        const preview::ModelFarField& f = m.field;
        if (!f.x.found || !f.y.found || f.x.cutByTheHorizon || f.y.cutByTheHorizon) {
            ++horizon;
            continue;
        }
        all.push_back({&m, std::hypot(std::log(f.x.fwhm / wantedX), std::log(f.y.fwhm / wantedY))});
    }
    std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& c) { return a.distance < c.distance; });
    std::string json = "{\"measured\":true,\"horizon\":" + std::to_string(horizon) + ",\"pairs\":[";
    bool within = false;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, all.size()); ++i) {
        const Measured& m = *all[i].m;
        const double rx = m.field.x.fwhm / wantedX, ry = m.field.y.fwhm / wantedY;
        // Within 10 %: both widths within a tenth of the wanted ones.
        const bool near = std::fabs(rx - 1.0) <= 0.1 && std::fabs(ry - 1.0) <= 0.1;
        within = within || near;
        json += std::string(i ? "," : "") + "{\"x\":" + number(m.pair.angleX) + ",\"y\":" + number(m.pair.angleY) +
                ",\"label\":" + quoted("(" + plain(m.pair.angleX) + ", " + plain(m.pair.angleY) + ")") +
                ",\"fwhmX\":" + quoted(printf1("%.4g", m.field.x.fwhm) + " deg") + ",\"fwhmY\":" +
                quoted(printf1("%.4g", m.field.y.fwhm) + " deg") + ",\"ratioX\":" + quoted(printf1("%.3f", rx)) +
                ",\"ratioY\":" + quoted(printf1("%.3f", ry)) + ",\"out\":" + quoted(printf1("%.4f", m.field.shares.out())) +
                ",\"within\":" + (near ? "true" : "false") + "}";
    }
    return json + "],\"within\":" + (within ? "true" : "false") + "}";
}

}  // namespace explorer
