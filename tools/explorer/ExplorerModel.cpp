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
#include "tools/explorer/ExplorerParts.h"
#include "tools/preview/farfield/FarFieldGeometry.h"
#include "tools/preview/program/report/Report.h"
#include "tools/preview/program/report/ReportParts.h"

namespace explorer {
namespace {

using preview::Plate;
using namespace preview::report;

// Only the bounds and the cell counts go out; the values of the cells are fetched as arrays
// through explorer_map and explorer_irradiance, whose pointers carry no size of their own.
std::string gridJson(const preview::MapGrid& g) {
    return "{\"x0\":" + number(g.x0) + ",\"x1\":" + number(g.x1) + ",\"y0\":" + number(g.y0) + ",\"y1\":" + number(g.y1) +
           ",\"columns\":" + std::to_string(g.columns) + ",\"rows\":" + std::to_string(g.rows) + "}";
}

// The numbers are written whether or not a width was found, so a reader has to look at `found`
// before using them.
std::string widthJson(const preview::ModelWidth& w) {
    return "{\"found\":" + std::string(w.found ? "true" : "false") + ",\"reachesHorizon\":" +
           (w.reachesHorizon ? "true" : "false") + ",\"cutByTheHorizon\":" + (w.cutByTheHorizon ? "true" : "false") +
           ",\"fwhm\":" + number(w.fwhm) + ",\"left\":" + number(w.left) + ",\"right\":" + number(w.right) +
           ",\"peak\":" + number(w.peak) + ",\"text\":" + quoted(formatModelWidth(w)) + "}";
}

}  // namespace

// Sweeps once per pair of traced angles and keeps the result for the life of the program. The key
// leaves out beam and index, so a later plate with the same pair gets the first one's sweep; that
// holds only as long as the sweep depends on the diffuser alone. The returned reference stays
// valid because a `std::map` does not move its elements and none is erased.
const diffuser::FacetAcceptance& acceptanceFor(const Plate& plate) {
    static std::map<std::pair<double, double>, diffuser::FacetAcceptance> swept;
    const diffuser::AnglesDeg& used = plate.diffuser.traced();
    // The angles are compared exactly, without a tolerance, so two nearly equal pairs are swept
    // separately.
    const auto key = std::make_pair(used.angleX, used.angleY);
    auto found = swept.find(key);
    if (found == swept.end()) found = swept.emplace(key, preview::sweepAcceptance(plate, pool())).first;
    return found->second;
}

// Builds the density first, since the far field, the view and the map are all worked out from it.
// Without `views` it stops before the screen, and makes the page's view and map only if the
// contour's share needs them.
Explored explore(const Geometry& g, bool views) {
    Explored e;
    e.listed = g.plate.diffuser.listed();
    e.traced = g.plate.diffuser.traced();
    // Kept in the result so that moveScreen can light another screen without building the density
    // again.
    e.density = std::make_shared<const preview::PlateDensity>(g.plate, acceptanceFor(g.plate), pool());
    const preview::PlateDensity& density = *e.density;
    e.field = preview::modelFarField(density);
    // The centre to about a hundredth of the narrower width, as the preview's report gives it.
    double narrower = 1.0;
    // Starting from 1.0 means that widths above one degree do not lower the number of decimals,
    // and the test for a positive width keeps zero out of the logarithm.
    for (const preview::ModelWidth* w : {&e.field.x, &e.field.y})
        if (w->found && w->fwhm > 0.0) narrower = std::min(narrower, w->fwhm);
    // A width of 0.25 has a logarithm of about -0.6, rounded down to -1, which gives 3 decimals;
    // 0.004 gives 5. One degree or more gives 2, and very narrow patterns stop at 6.
    e.centreDecimals = std::clamp(2 - static_cast<int>(std::floor(std::log10(narrower))), 2, 6);
    // Written as a negation so that a not-a-number share returns here as well. The view, map and
    // screen are then left unfilled, and figuresJson leaves them out by the same kind of test.
    if (!(e.field.shares.out() > 0.0)) return e;
    // The pattern's view, each axis scaled to its own width, where the screen shows it
    // lands. The contour's share over the page's own map where that is the same view (a
    // pattern whose spans differ by less than half is drawn on one scale either way), else
    // over this one.
    e.fine = preview::modelView(density, e.field, kShareCells, pool(), 1.5, false);
    const preview::ChartView& fine = e.fine;
    // An exact comparison is enough: spans that differ by a rounding error only take the other
    // branch below, which maps `fine` itself.
    const bool square = fine.grid.x1 - fine.grid.x0 == fine.grid.y1 - fine.grid.y0;
    if (square || views) {
        e.view = trueShape(fine, kViewCells);
        e.map = patternMap(density, e.view, e.field.peak);
    }
    // The square case reads the view and map filled just above, which is why that step also runs
    // for `square` without `views`. Otherwise a separate map over `fine` is made for this figure
    // and dropped.
    e.insideHalfMaximum = square ? explorer::insideHalfMaximum(e.field, e.view, e.map)
                                 : explorer::insideHalfMaximum(e.field, fine, patternMap(density, fine, e.field.peak));
    if (!views) return e;
    screenIrradiance(g, density, fine, e);
    return e;
}

// Works only on what explore left in `e`, so the plate in `g` must still be the one explored; a
// changed angle, beam direction or index would have no new density. Nothing happens if `e` was
// never explored or no light leaves the plate.
void moveScreen(const Geometry& g, Explored& e) {
    if (e.density && e.field.shares.out() > 0.0) screenIrradiance(g, *e.density, e.fine, e);
}

// The parameters and the command come from `g` and the figures from `e`, so the two must belong
// together. Every entry after the first brings its own leading comma, so `listed` has to stay
// first and unconditional.
std::string figuresJson(const Geometry& g, const Explored& e) {
    const Plate& p = g.plate;
    const preview::ModelFarField& f = e.field;
    const bool out = f.shares.out() > 0.0;
    std::string warning;
    if (!e.listed) {
        preview::LibraryDescription dll;
        dll.versionKnown = true;
        // The dereference relies on there being a warning for every pair that is not listed.
        warning = *preview::unlistedPairWarning(dll, p.diffuser);
    }
    // Built from the requested angles, not the traced ones, and without the screen's distance and
    // beam diameter.
    const std::string command = "diffuser-preview.exe -x " + plain(p.diffuser.angleX()) + " -y " + plain(p.diffuser.angleY()) + " --incidence " +
                                plain(p.beam.incidence) + " --azimuth " + plain(p.beam.azimuth) + " --index " + plain(p.index);
    std::string json = "{";
    json += "\"listed\":" + std::string(e.listed ? "true" : "false");
    json += ",\"traced\":[" + number(e.traced.angleX) + "," + number(e.traced.angleY) + "]";
    json += ",\"unlisted\":" + quoted(warning);
    json += ",\"parameter1\":" + quoted(std::string(diffuser::kParamNameX) + " = " + plain(p.diffuser.angleX()));
    json += ",\"parameter2\":" + quoted(std::string(diffuser::kParamNameY) + " = " + plain(p.diffuser.angleY()));
    json += ",\"command\":" + quoted(command);
    // The shares go out twice, as numbers to reckon with and as text with six decimals to show.
    json += ",\"shares\":{\"transmitted\":" + number(f.shares.transmitted) + ",\"internal\":" + number(f.shares.internal) +
            ",\"out\":" + number(f.shares.out()) + ",\"text\":[" + quoted(printf1("%.6f", f.shares.transmitted)) + "," +
            quoted(printf1("%.6f", f.shares.internal)) + "," + quoted(printf1("%.6f", f.shares.out())) + "]}";
    json += ",\"leaves\":" + std::string(out ? "true" : "false");
    json += ",\"centre\":{\"x\":" + number(f.centreX) + ",\"y\":" + number(f.centreY) + ",\"text\":[" +
            quoted(fixedAngle(f.centreX, e.centreDecimals)) + "," + quoted(fixedAngle(f.centreY, e.centreDecimals)) + "]}";
    json += ",\"x\":" + widthJson(f.x) + ",\"y\":" + widthJson(f.y);
    json += ",\"peak\":" + number(f.peak) + ",\"peakText\":" + quoted(printf1("%.4g", f.peak));
    json += ",\"insideHalfMaximum\":" + number(e.insideHalfMaximum) + ",\"insideText\":" + quoted(percent(e.insideHalfMaximum));
    // These entries exist only when light leaves the plate, which `leaves` tells the page. The
    // point counts are the lengths of the arrays behind explorer_profile, which returns a bare
    // pointer.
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

// Explores without views, so the screen distance and beam diameter in `g` have no effect on the
// line.
std::string figureLine(const Geometry& g) {
    const Explored e = explore(g, false);
    const preview::ModelFarField& f = e.field;
    const Plate& p = g.plate;
    std::string line;
    // The order is fixed and a width that was not found is printed as not-a-number instead of
    // being skipped, so each figure keeps its place in the line.
    for (double v : {p.diffuser.angleX(), p.diffuser.angleY(), p.beam.incidence, p.beam.azimuth, p.index, f.shares.transmitted, f.shares.internal,
                     f.shares.out(), f.centreX, f.centreY, f.x.found ? f.x.fwhm : NAN, f.y.found ? f.y.fwhm : NAN, f.peak,
                     e.insideHalfMaximum}) {
        char text[32];
        // Seventeen significant digits bring a double back exactly. The longest such text, with
        // sign, point and a three-digit exponent, has 24 characters and fits the buffer.
        std::snprintf(text, sizeof text, "%.17g", v);
        line += (line.empty() ? "" : " ") + std::string(text);
    }
    return line;
}

}  // namespace explorer
