// The parts the explorer's model shares between its files: the page's one worker pool, its
// constants, the JSON and decimal writing, and the views' stages (ExplorerViews.cpp).
#pragma once

#include <string>

#include "tools/explorer/ExplorerModel.h"
#include "tools/preview/farfield/IntensityMap.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace explorer {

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
preview::WorkerPool& pool();

// JSON: a string quoted and escaped; a number at full precision (null when not finite).
std::string quoted(const std::string& s);
std::string number(double v);
// The shortest decimal that reads back as `v` for the command line and the host's fields.
std::string plain(double v);

// The density over `view`, W/sr per W of beam: in every cell the page's contour or its
// share can reach, the preview's own map value (modelMap: the mean of 2 × 2 points a cell,
// not-a-number off the chart); elsewhere the density at the cell's centre, which draws the
// same. A cell takes the preview's value where its centre or a neighbour's is at least
// kRefined of `peak`, or where the horizon passes between its centre and a neighbour's. A
// cell whose mean reaches half the peak while its own centre and all its neighbours' stay
// below a quarter of it would need the pattern to double within half a cell, finer than
// either map resolves; so the cells at or above half the peak are the preview's map's,
// value for value, for a quarter to three quarters of its density evaluations.
preview::IntensityMap patternMap(const preview::PlateDensity& density, const preview::ChartView& view, double peak);
// The preview's model view in true shape from its view with each axis scaled to its own
// pattern: the same chart, the narrower span widened about its middle to the wider (as
// modelView does for one scale), `cells` a side.
preview::ChartView trueShape(const preview::ChartView& own, int cells);
// The irradiance on the screen: the intensity seen from each point of the beam's footprint
// on the plate (the plate is thin: every ray leaves where it arrived), a point source's
// E = I(u) · D / r³ on a screen at distance D, averaged over the footprint.
void screenIrradiance(const Geometry& g, const preview::PlateDensity& density, const preview::ChartView& wide,
                      Explored& e);

}  // namespace explorer
