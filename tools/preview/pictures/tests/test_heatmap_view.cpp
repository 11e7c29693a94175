// The heat map's view of a traced plate: it holds the pattern to a tenth of its peak for
// every listed pair and beam, its half-maximum contour spans the model's widths, and a
// grazing case still draws the pattern with ticks and a message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/pictures/ContactSheet.h"
#include "tools/preview/pictures/Drawing.h"
#include "tools/preview/pictures/HeatMap.h"
#include "tools/preview/pictures/PngText.h"
#include "tools/preview/pictures/ProfilePlot.h"
#include "interface/UserParameters.h"
#include "tools/preview/farfield/FarFieldGeometry.h"
#include "tools/preview/tracing/PlateDensity.h"
#include "tools/preview/pictures/tests/KnownFields.h"

namespace preview {
namespace {

using namespace picture_test;

struct Beam {
    double incidence, azimuth;
};

Plate plateOf(const diffuser::AnglesDeg& pair, const Beam& beam) {
    Plate p;
    p.diffuser = preview::Diffuser(pair.angleX, pair.angleY), p.beam.incidence = beam.incidence, p.beam.azimuth = beam.azimuth;
    return p;
}

// The model's heat map of a plate: its view (on one scale along both axes when
// `oneScale`), the density over it, its highest value in each cell, and as the traced map
// `traced` (the density again when empty).
HeatMapMaps modelMaps(const PlateDensity& density, WorkerPool& pool, const IntensityMap* traced = nullptr,
                      bool oneScale = false) {
    HeatMapMaps maps;
    maps.figures = modelFarField(density);
    maps.view = modelView(density, maps.figures, kHeatMapCells, pool, 1.5, oneScale);
    maps.model = modelMap(density, maps.view, pool);
    maps.cellPeaks = modelHighestMap(density, maps.view, pool);
    maps.traced = traced ? *traced : maps.model;
    return maps;
}

// For every listed pair and the fallback, lit at 0, 30, 60 and 80° from azimuths 0 and 90:
// every direction where the density is above a tenth of its peak lies in the heat map's
// view, and at normal incidence the view is no wider than 1.5 widths to each side. The
// directions are looked at apart from the view's own scan: a grid over the disk of
// direction cosines and a finer one in projected angles about the model's centre, three
// of its widths to either side.
TEST(HeatMapView, HoldsThePatternToATenthOfItsPeak) {
    WorkerPool pool(8);
    const Beam beams[] = {{0, 0}, {30, 0}, {60, 0}, {80, 0}, {30, 90}, {60, 90}, {80, 90}};
    // The pairs listed, and an unlisted one (the library's nearly specular fallback).
    std::vector<diffuser::AnglesDeg> pairs{{7, 7}};
    diffuser::forEachListedPair([&](const diffuser::AnglesDeg& pair) { pairs.push_back(pair); });
    for (const diffuser::AnglesDeg& pair : pairs) {
        const diffuser::FacetAcceptance acceptance = sweepAcceptance(plateOf(pair, {0, 0}), pool);
        for (const Beam& beam : beams) {
            SCOPED_TRACE(std::to_string(pair.angleX) + " x " + std::to_string(pair.angleY) + " at " +
                         std::to_string(beam.incidence) + " az " + std::to_string(beam.azimuth));
            const PlateDensity density(plateOf(pair, beam), acceptance, pool);
            const ModelFarField model = modelFarField(density);
            const ChartView view = modelView(density, model, kHeatMapCells, pool);
            const MapGrid& g = view.grid;
            // At normal incidence the pattern lies within its widths: the view stays at 1.5 of
            // them (the wider of the two on both axes where they share one scale).
            if (beam.incidence == 0.0) {
                const double wider = std::max(model.x.fwhm, model.y.fwhm);
                EXPECT_LE(g.x1 - g.x0, 3.0 * wider * 1.001);
                EXPECT_LE(g.y1 - g.y0, 3.0 * wider * 1.001);
            }
            std::vector<Direction> looked;
            constexpr int kDisk = 240, kNear = 160;
            for (int j = 0; j < kDisk; ++j)
                for (int i = 0; i < kDisk; ++i) {
                    const double bx = -1.0 + (i + 0.5) * 2.0 / kDisk, by = -1.0 + (j + 0.5) * 2.0 / kDisk;
                    if (bx * bx + by * by < 1.0) looked.push_back({bx, by, std::sqrt(1.0 - bx * bx - by * by)});
                }
            const double reach = 3.0 * std::max(model.x.found ? model.x.fwhm : 30.0, model.y.found ? model.y.fwhm : 30.0);
            for (int j = 0; j < kNear; ++j)
                for (int i = 0; i < kNear; ++i) {
                    const double tx = std::clamp(model.centreX + reach * (2.0 * i / (kNear - 1) - 1.0), -89.9, 89.9);
                    const double ty = std::clamp(model.centreY + reach * (2.0 * j / (kNear - 1) - 1.0), -89.9, 89.9);
                    looked.push_back(directionOf(tx, ty));
                }
            std::vector<double> intensity(looked.size());
            pool.forEach(looked.size(), [&](std::size_t k) { intensity[k] = density.intensity(looked[k]); });
            const double peak = std::max(model.peak, *std::max_element(intensity.begin(), intensity.end()));
            ASSERT_GT(peak, 0.0);
            const double slackU = 0.005 * (g.x1 - g.x0), slackV = 0.005 * (g.y1 - g.y0);
            int outside = 0;
            for (std::size_t k = 0; k < looked.size(); ++k) {
                if (intensity[k] < 0.1 * peak) continue;
                double u = 0.0, v = 0.0;
                const bool charted = view.chart.toChart(looked[k], u, v);
                const bool in = charted && u >= g.x0 - slackU && u <= g.x1 + slackU && v >= g.y0 - slackV &&
                                v <= g.y1 + slackV;
                if (!in && outside++ < 3)
                    ADD_FAILURE() << "intensity " << intensity[k] / peak << " of the peak at (" << looked[k].x << ", "
                                  << looked[k].y << "), chart (" << u << ", " << v << "), view u " << g.x0 << " to "
                                  << g.x1 << ", v " << g.y0 << " to " << g.y1;
            }
        }
    }
}

// The picture's pixels as drawn, and one fact's numbers ("x 1 to 2, y 3 to 4": 1 2 3 4).
std::vector<double> numbersOf(const Picture& p, const std::string& fact) {
    std::vector<double> out;
    for (const Fact& f : p.facts) {
        if (f.first != fact) continue;
        std::string word;
        std::istringstream in(f.second);
        while (in >> word)
            if (word.find_first_of("0123456789") == 0 || (word.size() > 1 && word[0] == '-')) out.push_back(std::stod(word));
    }
    return out;
}

bool isContour(const Picture& p, int x, int y) {
    const std::uint8_t* c = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
    return c[0] == kContour.r && c[1] == kContour.g && c[2] == kContour.b;
}

// The half-maximum contour, read off the model's map along its two axes through the
// centre, spans the model's widths within 5 %: at 80°, however elongated the pattern is in
// projected angles ((0.5, 0.5) is 5.5 : 1 there); and in its true shape (one scale along
// both axes), where a 1° line is two or three cells tall and a cell's mean falls short of
// its peak, within 5 % and two cells (the 1° width itself is then only that resolved).
TEST(HeatMapView, TheContourSpansTheWidths) {
    WorkerPool pool(8);
    struct Row {
        diffuser::AnglesDeg pair;
        Beam beam;
        bool trueShape;
    };
    for (const Row& row : {Row{{0.5, 0.5}, {80, 0}, false}, Row{{10, 10}, {80, 0}, false},
                           Row{{60, 1}, {80, 0}, false}, Row{{1, 60}, {80, 0}, false}, Row{{30, 5}, {80, 90}, false},
                           Row{{3, 50}, {80, 90}, false}, Row{{60, 1}, {0, 0}, true}, Row{{1, 60}, {30, 0}, true},
                           Row{{30, 1}, {0, 0}, true}, Row{{60, 1}, {30, 0}, true}}) {
        SCOPED_TRACE(std::to_string(row.pair.angleX) + " x " + std::to_string(row.pair.angleY) + " at " +
                     std::to_string(row.beam.incidence) + " az " + std::to_string(row.beam.azimuth) +
                     (row.trueShape ? ", true shape" : ""));
        const PlateDensity density(plateOf(row.pair, row.beam), pool);
        const HeatMapMaps maps = modelMaps(density, pool, nullptr, row.trueShape);
        ASSERT_TRUE(maps.figures.x.found && maps.figures.y.found);
        const Picture p = drawHeatMap(maps, someText());
        const std::vector<double> frame = numbersOf(p, "model plot pixels");
        const std::vector<double> u = numbersOf(p, "along x range (deg)"), v = numbersOf(p, "along y range (deg)");
        ASSERT_EQ(frame.size(), 4u);
        ASSERT_EQ(u.size(), 2u);
        ASSERT_EQ(v.size(), 2u);
        const int left = static_cast<int>(frame[0]), right = static_cast<int>(frame[1]);
        const int top = static_cast<int>(frame[2]), bottom = static_cast<int>(frame[3]);
        const int cx = left + static_cast<int>((0.0 - u[0]) / (u[1] - u[0]) * (right - left));
        const int cy = top + static_cast<int>((v[1] - 0.0) / (v[1] - v[0]) * (bottom - top));
        int x0 = right, x1 = left, y0 = bottom, y1 = top;
        for (int x = left + 1; x < right; ++x)
            if (isContour(p, x, cy)) x0 = std::min(x0, x), x1 = std::max(x1, x);
        for (int y = top + 1; y < bottom; ++y)
            if (isContour(p, cx, y)) y0 = std::min(y0, y), y1 = std::max(y1, y);
        ASSERT_LT(x0, x1);
        ASSERT_LT(y0, y1);
        const double wx = (x1 + 1 - x0) * (u[1] - u[0]) / (right - left);
        const double wy = (y1 + 1 - y0) * (v[1] - v[0]) / (bottom - top);
        const double cellsX = row.trueShape ? 2.0 * (u[1] - u[0]) / kHeatMapCells : 0.0;
        const double cellsY = row.trueShape ? 2.0 * (v[1] - v[0]) / kHeatMapCells : 0.0;
        EXPECT_NEAR(wx, maps.figures.x.fwhm, 0.05 * maps.figures.x.fwhm + cellsX) << wx << " against " << maps.figures.x.fwhm;
        EXPECT_NEAR(wy, maps.figures.y.fwhm, 0.05 * maps.figures.y.fwhm + cellsY) << wy << " against " << maps.figures.y.fwhm;
    }
}

// (60, 60) at 89.5°, where a million rays leave the plate a handful of times: the picture
// still draws the model's pattern (not one flat colour), both maps carry ticks on both
// axes, and the traced map says that no ray was traced there.
TEST(HeatMapView, AGrazingCaseHasTicksAMessageAndNoBlank) {
    WorkerPool pool(8);
    const PlateDensity density(plateOf({60, 60}, {89.5, 0}), pool);
    HeatMapMaps maps = modelMaps(density, pool);
    maps.traced = ChartCounts(maps.view).intensity(1000000);
    const Picture p = drawHeatMap(maps, someText());
    expectLabelsApart(p);
    EXPECT_GE(numericLabels(p).size(), 8u);
    bool message = false;
    for (const TextBox& b : p.labels) message = message || b.text == kNoTracedRay;
    EXPECT_TRUE(message);
    const std::vector<double> frame = numbersOf(p, "model plot pixels");
    ASSERT_EQ(frame.size(), 4u);
    std::set<std::uint32_t> colours;
    for (int y = static_cast<int>(frame[2]) + 1; y < frame[3]; ++y)
        for (int x = static_cast<int>(frame[0]) + 1; x < frame[1]; ++x) {
            const std::uint8_t* c = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
            colours.insert(c[0] << 16 | c[1] << 8 | c[2]);
        }
    EXPECT_GT(colours.size(), 50u);
}

}  // namespace
}  // namespace preview
