// The explorer's pair finder: every listed pair's model widths on one beam and substrate,
// one pair a call, and the nearest ones to wanted widths, as the preview's --find-pair.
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
#include "tools/preview/program/report/Report.h"
#include "tools/preview/program/report/ReportParts.h"

namespace explorer {
namespace {

using preview::Plate;
using namespace preview::report;

// The listed pairs measured on one beam and substrate, for the finder.
struct Measured {
    diffuser::AnglesDeg pair;
    preview::ModelFarField field;
};
std::vector<Measured>& finderResults() {
    static std::vector<Measured> r;
    return r;
}
// The beam and substrate the results are of.
struct FinderSetting {
    preview::Beam beam;
    double index = 0.0;
};
FinderSetting& finderSetting() {
    static FinderSetting s;
    return s;
}

}  // namespace

void measureListedPair(const preview::Beam& beam, double index, int pair) {
    // The listed diffusers, the catalogue asked once.
    static const std::vector<preview::Diffuser> listed = preview::listedDiffusers();
    std::vector<Measured>& results = finderResults();
    if (pair == 0) results.clear(), finderSetting() = {beam, index};
    if (pair < 0 || static_cast<std::size_t>(pair) >= listed.size()) return;
    const Plate plate{listed[static_cast<std::size_t>(pair)], beam, index};
    const preview::PlateDensity density(plate, acceptanceFor(plate), pool());
    results.push_back({plate.diffuser.requested(), preview::modelFarField(density)});
}

std::string nearestPairsJson(const preview::Beam& beam, double index, double wantedX, double wantedY) {
    const FinderSetting& b = finderSetting();
    if (finderResults().size() != diffuser::kListedPairCount || b.beam.incidence != beam.incidence ||
        b.beam.azimuth != beam.azimuth || b.index != index)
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
