// Known far fields for the picture tests (a Gaussian bump of given widths, its maps, the
// texts beside it) and the checks they share: every label inside the picture and clear of
// the others, the numbers the tick labels show.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/pictures/HeatMap.h"
#include "tools/preview/farfield/FarFieldGeometry.h"

namespace picture_test {

using namespace preview;

// A far field centred at (cx, cy) in the plate's frame with the given widths, and
// Gaussian profiles of those widths.
inline FarField knownField(double wx, double wy, double cx = 0.0, double cy = 0.0) {
    FarField f;
    f.raysLaunched = 1000000;
    f.centreX = cx;
    f.centreY = cy;
    auto width = [](double w) {
        Width r;
        r.found = true;
        r.fwhm = w;
        r.left = -w / 2;
        r.right = w / 2;
        r.peak = 1.0;
        return r;
    };
    f.x = width(wx);
    f.y = width(wy);
    auto profile = [](double w) {
        Profile p;
        for (int i = -60; i <= 60; ++i) {
            const double t = i * w / 20.0;
            p.theta.push_back(t);
            p.intensity.push_back(std::exp(-4.0 * std::log(2.0) * t * t / (w * w)));
        }
        p.smoothed = p.intensity;
        return p;
    };
    f.profileX = profile(wx);
    f.profileY = profile(wy);
    // The arcs through the centre: their latitudes and radii.
    const Vector c = directionOf(cx, cy);
    f.profileX.bandCentre = arcLatitude(0, c);
    f.profileY.bandCentre = arcLatitude(1, c);
    f.profileX.arcRadius = std::sqrt(1.0 - c.y * c.y);
    f.profileY.arcRadius = std::sqrt(1.0 - c.x * c.x);
    return f;
}

// An intensity map over the extent with a Gaussian bump of the field's widths.
inline IntensityMap mapOf(const FarField& f, const MapGrid& e) {
    IntensityMap m{e, {}};
    for (int j = 0; j < e.rows; ++j)
        for (int i = 0; i < e.columns; ++i) {
            const double x = e.x0 + (i + 0.5) * (e.x1 - e.x0) / e.columns - f.centreX;
            const double y = e.y1 - (j + 0.5) * (e.y1 - e.y0) / e.rows - f.centreY;
            m.intensity.push_back(std::exp(-2.77 * (x * x / (f.x.fwhm * f.x.fwhm) + y * y / (f.y.fwhm * f.y.fwhm))));
        }
    return m;
}

// A heat map's maps over the extent `e` as the chart of the field's centre, the known bump
// for both the model's and the traced map.
inline HeatMapMaps mapsOf(const FarField& f, const MapGrid& e) {
    HeatMapMaps maps;
    maps.view = {ArcChart(f.centreX, f.centreY), e};
    maps.model = mapOf(f, e);
    maps.traced = maps.model;
    auto width = [](const Width& w) {
        ModelWidth m;
        m.found = w.found, m.fwhm = w.fwhm, m.left = w.left, m.right = w.right, m.peak = 1.0;
        return m;
    };
    maps.figures.centreX = f.centreX, maps.figures.centreY = f.centreY;
    maps.figures.x = width(f.x), maps.figures.y = width(f.y);
    maps.figures.peak = 1.0;
    auto profile = [](const Profile& traced) {
        ModelProfile m;
        m.along = traced.theta;
        m.intensity = traced.intensity;
        return m;
    };
    maps.figures.profileX = profile(f.profileX);
    maps.figures.profileY = profile(f.profileY);
    return maps;
}

inline PictureText someText(const std::string& warning = "") {
    PictureText t;
    t.title = {std::string("10") + kDegree + " " + kTimes + " 10" + kDegree + " diffuser: FWHM 9.97" + kDegree,
               "n 1.5, normal incidence, 1 000 000 rays, seed 1"};
    t.warning = warning;
    t.check = "the library scatters as the model: chi-square 216.5 over 198 bins, p = 0.16 (the first 1000000 rays)";
    t.facts = {{"rays", "1000000"}, {"seed", "1"}};
    return t;
}

// Every label inside the picture and clear of every other.
inline void expectLabelsApart(const Picture& p) {
    ASSERT_FALSE(p.labels.empty());
    for (std::size_t i = 0; i < p.labels.size(); ++i) {
        const TextBox& a = p.labels[i];
        EXPECT_GE(a.x0, 0) << a.text;
        EXPECT_GE(a.y0, 0) << a.text;
        EXPECT_LE(a.x1, p.width) << a.text;
        EXPECT_LE(a.y1, p.height) << a.text;
        for (std::size_t j = i + 1; j < p.labels.size(); ++j)
            EXPECT_FALSE(a.intersects(p.labels[j])) << "'" << a.text << "' runs into '" << p.labels[j].text << "'";
    }
}

// The numbers a picture's tick labels show, in drawing order.
inline std::vector<std::string> numericLabels(const Picture& p) {
    std::vector<std::string> out;
    for (const TextBox& b : p.labels)
        if (!b.text.empty() && b.text.find_first_not_of("-0123456789.e") == std::string::npos) out.push_back(b.text);
    return out;
}

}  // namespace picture_test
