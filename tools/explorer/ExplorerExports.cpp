// The explorer page's calls into the model (ExplorerModel.h), as C functions the page's
// script reaches through the WebAssembly module. Strings and arrays stay owned here and
// are valid until the next call that fills the same slot; the page runs them one at a time.
#include <emscripten/emscripten.h>

#include <string>

#include "interface/UserParameters.h"
#include "tools/explorer/ExplorerModel.h"
#include "tools/preview/pictures/Drawing.h"
#include "tools/preview/program/report/Report.h"

namespace {

// The two pairs the page shows side by side.
struct Slot {
    explorer::Geometry geometry;
    explorer::Explored explored;
    std::string json;
};
Slot slots[2];
std::string text;

explorer::Geometry geometryOf(double angleX, double angleY, double incidence, double azimuth, double index,
                              double distance, double beam) {
    explorer::Geometry g;
    g.plate.diffuser = preview::Diffuser(angleX, angleY), g.plate.beam.incidence = incidence, g.plate.beam.azimuth = azimuth;
    g.plate.index = index;
    g.screenDistance = distance, g.beamDiameter = beam;
    return g;
}

}  // namespace

extern "C" {

// The listed pairs, as a JSON array of [x, y] in catalogue order.
EMSCRIPTEN_KEEPALIVE const char* explorer_listed_pairs() {
    text = "[";
    diffuser::forEachListedPair([](const diffuser::AnglesDeg& p) {
        text += (text.size() > 1 ? ",[" : "[") + preview::formatAngle(p.angleX) + "," + preview::formatAngle(p.angleY) + "]";
    });
    text += "]";
    return text.c_str();
}

// One diffuser into `slot` (0 or 1): its figures as JSON, its views 256 cells a side.
EMSCRIPTEN_KEEPALIVE const char* explorer_explore(int slot, double angleX, double angleY, double incidence,
                                                  double azimuth, double index, double distance, double beam) {
    Slot& s = slots[slot & 1];
    const explorer::Geometry g = geometryOf(angleX, angleY, incidence, azimuth, index, distance, beam);
    s.geometry = g;
    s.explored = explorer::explore(g);
    s.json = explorer::figuresJson(g, s.explored);
    return s.json.c_str();
}

// The slot's diffuser, beam and substrate as the last explorer_explore left them, on
// another screen: its figures as JSON with the new screen.
EMSCRIPTEN_KEEPALIVE const char* explorer_move_screen(int slot, double distance, double beam) {
    Slot& s = slots[slot & 1];
    s.geometry.screenDistance = distance, s.geometry.beamDiameter = beam;
    explorer::moveScreen(s.geometry, s.explored);
    s.json = explorer::figuresJson(s.geometry, s.explored);
    return s.json.c_str();
}

// The slot's far-field map (rows × columns, W/sr per W, not-a-number off the chart) and
// screen irradiance (W/mm² per W), as the last explorer_explore left them.
EMSCRIPTEN_KEEPALIVE const double* explorer_map(int slot) { return slots[slot & 1].explored.map.intensity.data(); }
EMSCRIPTEN_KEEPALIVE const double* explorer_irradiance(int slot) { return slots[slot & 1].explored.irradiance.data(); }
// The slot's profile along the arc of `axis` (0: along x): its points' places along the
// arc (`which` 0, degrees) or their intensities (1, W/sr per W), as many as the figures'
// "profilePoints" say.
EMSCRIPTEN_KEEPALIVE const double* explorer_profile(int slot, int axis, int which) {
    const preview::ModelProfile& p = axis ? slots[slot & 1].explored.field.profileY : slots[slot & 1].explored.field.profileX;
    return (which ? p.intensity : p.along).data();
}

// The finder: each listed pair measured on the beam (pair 0 first starts afresh), then the
// nearest ones to the wanted widths.
EMSCRIPTEN_KEEPALIVE void explorer_measure_pair(double incidence, double azimuth, double index, int pair) {
    explorer::measureListedPair(preview::Beam{incidence, azimuth}, index, pair);
}
EMSCRIPTEN_KEEPALIVE const char* explorer_nearest(double incidence, double azimuth, double index, double wantedX,
                                                  double wantedY) {
    text = explorer::nearestPairsJson(preview::Beam{incidence, azimuth}, index, wantedX, wantedY);
    return text.c_str();
}

// The figures at full precision (explorer::figureLine), for comparing the page's maths.
EMSCRIPTEN_KEEPALIVE const char* explorer_figure_line(double angleX, double angleY, double incidence, double azimuth,
                                                      double index) {
    text = explorer::figureLine(geometryOf(angleX, angleY, incidence, azimuth, index, 1000.0, 10.0));
    return text.c_str();
}

// The preview's colour ramp at `level` in [0, 1], as 0xRRGGBB, so the page's maps are
// coloured as its pictures.
EMSCRIPTEN_KEEPALIVE int explorer_ramp(double level) {
    const preview::Rgb c = preview::rampColour(level);
    return c.r << 16 | c.g << 8 | c.b;
}

}  // extern "C"
