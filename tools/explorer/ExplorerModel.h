// What the explorer page shows of one diffuser on the user's geometry, computed by the
// preview's own model code (PlateDensity, ModelFarField, ArcChart): the figures with the
// preview's definitions and digits, the far field over the preview's model view in true
// shape, the profiles along both arcs, the irradiance on a flat screen behind the plate,
// and the nearest listed pairs for wanted widths. The page's script only draws what this
// returns; every number comes from here.
//
// The accept rule's sweep depends on the pair alone and is the slow part (about 0.1 s), so
// each pair's is kept once swept (acceptanceFor): a change of incidence, azimuth or index
// integrates the shares and walks the arcs again, nothing more.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "interface/UserParameters.h"
#include "tools/preview/farfield/ArcChart.h"
#include "tools/preview/farfield/ModelFarField.h"
#include "tools/preview/tracing/PlateDensity.h"

namespace explorer {

// The user's diffuser on the user's beam and substrate (Plate's units: degrees), and the
// screen: its distance behind the plate and the beam's diameter, mm.
struct Geometry {
    preview::Plate plate;
    double screenDistance = 1000.0;
    double beamDiameter = 10.0;
};

// The share of the accept rule for the plate's pair: the one place the page obtains it.
const diffuser::FacetAcceptance& acceptanceFor(const preview::Plate& plate);

// One diffuser's figures and views.
struct Explored {
    bool listed = true;
    diffuser::AnglesDeg traced{};
    preview::ModelFarField field;
    // The share of the power leaving the plate that leaves inside the half-maximum contour
    // (the directions where the intensity is at least half the model's peak), over a fine
    // view of the pattern.
    double insideHalfMaximum = 0.0;
    int centreDecimals = 2;
    std::shared_ptr<const preview::PlateDensity> density;  // the plate's, kept for moveScreen
    preview::ChartView fine;        // the view with each axis scaled to its own pattern
    preview::ChartView view;        // the preview's model view, in true shape
    preview::IntensityMap map;      // the density over it, W/sr per W of beam
    // The irradiance on the screen, W/mm² per W of beam, over a grid of the screen's X and Y
    // (the plate's local axes), mm, each axis spanning its own pattern, row 0 at the largest
    // Y; and the beam's footprint
    // on the plate (semi-axes, mm, the long one along `footprintAzimuth`, degrees from +X).
    preview::MapGrid screen;
    std::vector<double> irradiance;
    double footprintLong = 0.0, footprintShort = 0.0, footprintAzimuth = 0.0;
};

// The share of the power leaving the plate inside the half-maximum contour of `field`, over
// `map` of `view` (the cells at or above half the peak).
double insideHalfMaximum(const preview::ModelFarField& field, const preview::ChartView& view,
                         const preview::IntensityMap& map);

// The figures and, with `views`, the views: the far field and the screen 256 cells a side.
Explored explore(const Geometry& g, bool views = true);

// The screen of `e` again at the screen's distance and beam's diameter of `g` (its plate
// as e's): a change of screen needs nothing else computed again.
void moveScreen(const Geometry& g, Explored& e);

// The figures at full precision on one line, for comparing platforms' maths: pair,
// incidence, azimuth, index, then shares (transmitted, internal, out), centre (x, y), the
// widths (x, y; nan where there is none), peak, and the share inside the contour.
std::string figureLine(const Geometry& g);

// The figures' lines as diffuser-preview's report prints its model's figures, the pair's
// standing, the host's parameters and the command line that checks the installed DLL, as
// a JSON object; the views' numbers beside them. The profiles' points stay in `e` (the
// page reads them as arrays, as it reads the maps): the JSON gives their counts.
std::string figuresJson(const Geometry& g, const Explored& e);

// The listed pairs' model widths on the geometry's beam and substrate (one pair a call,
// `pair` in catalogue order, so that a page can show progress), then the nearest ones to
// the wanted widths by the preview's --find-pair distance, as JSON.
void measureListedPair(const preview::Beam& beam, double index, int pair);
std::string nearestPairsJson(const preview::Beam& beam, double index, double wantedX, double wantedY);

}  // namespace explorer
