// The explorer's far-field maps take the preview's 2 x 2 mean only where the half-maximum
// contour can reach, the density at a cell's centre elsewhere. What the page prints and
// outlines must not see the difference: over a table of pairs and geometries (round,
// elongated, the widest; normal, oblique and grazing incidence; two azimuths and indices),
// the share inside the contour is bit for bit the one over the preview's full map, and so
// is every cell at or above half the peak, and the chart's edge is the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "tools/explorer/ExplorerModel.h"

namespace {

struct Case {
    double x, y, incidence, azimuth, index;
};

std::string name(const Case& c) {
    char text[96];
    std::snprintf(text, sizeof text, "(%g, %g) at %g deg, azimuth %g, index %g", c.x, c.y, c.incidence, c.azimuth,
                  c.index);
    return text;
}

TEST(ExplorerMaps, ThePreviewsMapWhereverTheContourAndItsShareAreTaken) {
    const Case cases[] = {
        {10, 10, 0, 0, 1.5},   {10, 10, 60, 30, 1.9}, {60, 1, 30, 0, 1.5},  {60, 1, 80, 45, 1.5},
        {100, 100, 0, 0, 1.5}, {100, 100, 45, 20, 1.9}, {30, 5, 60, 90, 1.5}, {0.5, 0.5, 30, 0, 1.5},
    };
    preview::WorkerPool pool(2);
    int leaving = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c));
        explorer::Geometry g;
        g.plate.diffuser = preview::Diffuser(c.x, c.y), g.plate.beam.incidence = c.incidence, g.plate.beam.azimuth = c.azimuth;
        g.plate.index = c.index;
        const explorer::Explored e = explorer::explore(g);
        if (!(e.field.shares.out() > 0.0)) continue;
        ++leaving;
        const preview::PlateDensity& density = *e.density;
        // (A grazing (60, 1) whose arcs miss the pattern has no peak: then every cell is
        // compared, as every cell is the preview's.)
        const double half = 0.5 * e.field.peak;

        // The drawn map against the preview's over the same view.
        const preview::IntensityMap full = preview::modelMap(density, e.view, pool);
        ASSERT_EQ(full.intensity.size(), e.map.intensity.size());
        int above = 0;
        for (std::size_t k = 0; k < full.intensity.size(); ++k) {
            const double want = full.intensity[k], got = e.map.intensity[k];
            ASSERT_EQ(std::isnan(want), std::isnan(got)) << "cell " << k;
            if (want >= half || got >= half) {
                ++above;
                ASSERT_EQ(want, got) << "cell " << k;
            }
        }
        EXPECT_GT(above, 0);

        // The share inside the contour, over the view it is taken on (the drawn one when
        // the pattern is drawn on one scale, else the one with each axis on its own).
        const preview::MapGrid& f = e.fine.grid;
        const bool square = f.x1 - f.x0 == f.y1 - f.y0;
        const preview::ChartView& shareView = square ? e.view : e.fine;
        const preview::IntensityMap shareMap = square ? full : preview::modelMap(density, e.fine, pool);
        EXPECT_EQ(e.insideHalfMaximum, explorer::insideHalfMaximum(e.field, shareView, shareMap));
        if (half > 0.0) {
            EXPECT_GT(e.insideHalfMaximum, 0.0);
        }
    }
    EXPECT_EQ(leaving, static_cast<int>(std::size(cases)));
}

}  // namespace
