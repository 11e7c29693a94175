// The far field charted in degrees along the two arcs through the pattern's centre, the
// arcs its widths are measured along (FarFieldGeometry.h): on the chart the arc along x
// through the centre is the horizontal axis v = 0 and the arc along y the vertical axis
// u = 0, each scaled as degrees along itself, so both widths read off the axes as they are.
//
// A direction's chart coordinates, with the centre C = (βx0, βy0): go along the arc along x
// through C (constant β_y = βy0) to the point R of the direction's β_x; u is the length of
// that walk. Then go along the arc along y through R (constant β_x) to the direction; v is
// the length of that walk. Both are degrees along the arc (the angle turned about the
// arc's axis times its radius). R exists wherever |β_x| < cos(asin βy0), so the chart holds
// nearly the whole hemisphere when the centre is near the plane β_y = 0; for a centre
// nearer β_x = 0 than β_y = 0 the walks go the other way round (first along y), so that it
// does there. Per unit area of (u, v) in radians the solid angle is cos φR / cos(asin β_x)
// (φR the angle of R on the first arc): a function of u alone (of v alone the other way
// round), and a cell's solid angle is integrated along it.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/preview/farfield/IntensityMap.h"
#include "tools/preview/farfield/ModelFarField.h"

namespace preview {

class ArcChart {
public:
    ArcChart() : ArcChart(0.0, 0.0) {}
    // About the direction of projected angles (centreX, centreY), degrees.
    ArcChart(double centreX, double centreY);

    // The chart coordinates of a forward unit direction, degrees; false off the chart.
    bool toChart(const Direction& d, double& u, double& v) const;
    // The direction at (u, v); false where the walks leave the forward hemisphere.
    bool toDirection(double u, double v, Direction& d) const;
    // Solid angle of the cell [u0, u1] × [v0, v1] (degrees) on the forward hemisphere.
    double cellSolidAngle(double u0, double u1, double v0, double v1) const;
    // Whether the first walk goes along x (the arc of constant β_y).
    bool alongXFirst() const { return xFirst_; }

private:
    // In the frame where the first walk is along x (x and y swapped when it is along y).
    bool firstToChart(const Direction& d, double& a, double& b) const;
    bool firstToDirection(double a, double b, Direction& d) const;

    bool xFirst_ = true;
    double bx0_ = 0.0, by0_ = 0.0;  // the centre's direction cosines, first walk along x
    double r0_ = 1.0;               // radius of the first arc, cos(asin by0)
    double phiC_ = 0.0;             // the centre's angle on it, radians
};

// A chart and the rectangle of it a heat map shows, cut into cells (MapGrid's x is u, its
// y is v).
struct ChartView {
    ArcChart chart;
    MapGrid grid;
};

// The view about the model's centre that holds `widths` widths to each side along each arc
// (to the chart's edge for a width that reaches the horizon), widened to hold every
// direction where the density is above a tenth of its peak, within the chart; both axes on
// one scale when their spans differ by less than half, or when `oneScale` (the pattern in
// its true shape). The density is scanned on `pool`.
ChartView modelView(const PlateDensity& density, const ModelFarField& model, int cells, WorkerPool& pool,
                    double widths = 1.5, bool oneScale = false);

// The density's intensity per cell (W/sr per W of beam, the mean over 2 × 2 points), and
// not-a-number for cells wholly off the chart.
IntensityMap modelMap(const PlateDensity& density, const ChartView& view, WorkerPool& pool);
// One cell of modelMap: the mean of the density's intensity over the 2 × 2 points of cell
// (column i, row j from the top) of the view's grid that lie on the chart; NaN where none does.
double modelCellMean(const PlateDensity& density, const ChartView& view, int i, int j);

// The density's highest value in each cell, as its corners, edge midpoints and centre show
// it, and the points where the arcs through the centre (u = 0 and v = 0) cross the cell:
// a thin line, a cell or two across, keeps its peak in every cell it runs through, as the
// mean over the cell does not, so a half-maximum contour of this map ends in the cells of
// the crossings the widths are measured at. Not-a-number for cells wholly off the chart.
IntensityMap modelHighestMap(const PlateDensity& density, const ChartView& view, WorkerPool& pool);

// Traced rays counted into a view's cells, as MapCounts does for projected angles.
class ChartCounts {
public:
    ChartCounts() = default;  // no view: counts nothing
    explicit ChartCounts(const ChartView& view);
    void add(const Direction& air);
    void merge(const ChartCounts& other);
    // Each cell's count over the rays launched and the cell's solid angle; not-a-number
    // for cells wholly off the chart.
    IntensityMap intensity(std::uint64_t raysLaunched) const;

private:
    ChartView view_;
    double cellU_ = 0.0, cellV_ = 0.0;
    std::vector<std::uint64_t> counts_;
};

}  // namespace preview
