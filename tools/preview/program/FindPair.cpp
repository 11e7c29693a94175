// The pair finder: every listed pair's model widths on the asked beam and substrate, from
// the plate's density, and the pairs nearest the wanted widths.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "interface/UserParameters.h"
#include "tools/preview/farfield/ModelFarField.h"
#include "tools/preview/program/Modes.h"
#include "tools/preview/program/report/ReportParts.h"

namespace preview {
namespace {

using namespace report;

// Pairs listed, nearest first.
constexpr std::size_t kNearest = 5;

// Made only for pairs whose two widths were both found and not cut by the horizon, so the ratios
// and logarithms taken from its model have real widths behind them.
struct Candidate {
    diffuser::AnglesDeg pair;
    ModelFarField model;
    double distance;  // √(ln²(x / wanted x) + ln²(y / wanted y)): 10 % too wide as far as 10 % too narrow
};

std::string widthText(const ModelWidth& w) { return w.found ? significant(w.fwhm, 4) + " deg" : "horizon"; }

// Text already at or over the width comes back unchanged, with no space after it, and the size
// test also keeps the unsigned subtraction from wrapping. "(10, 10)" has 8 characters, so a width
// of 12 adds 4 spaces.
std::string padded(std::string s, std::size_t width) { return s.size() < width ? s + std::string(width - s.size(), ' ') : s; }

}  // namespace

// Takes the pairs one after another on a single worker pool. The plug-in and its description are
// unnamed because the result needs neither.
bool run(const diffuser::plugin::PluginLibrary&, const LibraryDescription&, ProgressBar& bar, const PairFinder& finder) {
    WorkerPool pool(finder.threads);
    std::vector<Candidate> all;
    std::size_t horizon = 0;
    for (const Diffuser& listed : finder.diffusers) {
        const diffuser::AnglesDeg& pair = listed.requested();
        const Plate plate{listed, finder.beam, finder.index};
        // Each finished pair is either kept in the list or counted in horizon, so their sum is the
        // number done so far.
        if (const Progress draw = bar.callback("the model's widths")) draw(all.size() + horizon, diffuser::kListedPairCount);
        const ModelFarField model = modelFarField(PlateDensity(plate, pool));
        // Has to come before the logarithms: one unusable axis drops the whole pair, which is then
        // only counted for the closing note.
        if (!model.x.found || !model.y.found || model.x.cutByTheHorizon || model.y.cutByTheHorizon) {
            ++horizon;
            continue;
        }
        // Wanted widths must be above zero. With 10 by 10 wanted, a 20 by 10 model gives hypot(ln
        // 2, 0), about 0.693, and so does 5 by 10.
        const double d = std::hypot(std::log(model.x.fwhm / finder.wantedX), std::log(model.y.fwhm / finder.wantedY));
        all.push_back({pair, model, d});
    }
    bar.clear();
    // Stable, so pairs at equal distance stay in catalogue order.
    std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });

    const Beam& b = finder.beam;
    // The column widths here, 12, 12, 12, 10 and 10, must match those of the rows below.
    std::cout << "wanted:          FWHM " << formatAngle(finder.wantedX) << " deg along x, " << formatAngle(finder.wantedY)
              << " deg along y; beam at incidence " << formatAngle(b.incidence) << " deg from azimuth "
              << formatAngle(b.azimuth) << " deg; substrate index " << formatAngle(finder.index) << "\n"
              << "nearest listed pairs, by the model's widths (from its density, no ray traced; widths along the "
                 "arcs through the centre, degrees along the arc):\n"
              << "  " << padded("pair", 12) << padded("FWHM x", 12) << padded("FWHM y", 12) << padded("x/wanted", 10)
              << padded("y/wanted", 10) << "out of the plate\n";
    // With fewer than five candidates it lists them all, and with none the header stands alone.
    for (std::size_t i = 0; i < std::min(kNearest, all.size()); ++i) {
        const Candidate& c = all[i];
        std::cout << "  " << padded("(" + formatAngle(c.pair.angleX) + ", " + formatAngle(c.pair.angleY) + ")", 12)
                  << padded(widthText(c.model.x), 12) << padded(widthText(c.model.y), 12)
                  << padded(printf1("%.3f", c.model.x.fwhm / finder.wantedX), 10)
                  << padded(printf1("%.3f", c.model.y.fwhm / finder.wantedY), 10) << printf1("%.4f", c.model.shares.out())
                  << "\n";
    }
    if (horizon)
        std::cout << horizon
                  << (horizon == 1 ? " pair reaches the horizon along an axis on this beam and has no width there; left out\n"
                                   : " pairs reach the horizon along an axis on this beam and have no width there; left out\n");
    std::cout << std::flush;
    return true;  // the model's figures alone: no ray traced, nothing checked
}

}  // namespace preview
