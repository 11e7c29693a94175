// Whether a loaded library scatters as the model says: the traced rays against the plate's
// density, by a χ² test over cells, as renderers test a BSDF's sampler against its pdf.
//
// The cells: a grid of 16 × 16 cells of direction cosines in air about the model's centre,
// 1.5 model widths to either side (the whole disk where a width reaches the horizon); the
// rays out of the plate beyond the grid; the rays lost to total internal reflection; the
// rays the diffuser blocked. Every cell expects the density integrated over it directly
// (adaptive Gauss-Legendre; the region beyond the grid in pieces that grow away from it),
// so the test sees the pattern's shape, the shares and where the rays go at once. The rays
// out of the plate are expected in proportion to those integrals and in all to the model's
// share out, so that the cells' expectations add up to the rays counted. Every cell that
// expects fewer than five rays, whichever it is, is pooled with the others into one; a
// pool that still expects fewer joins the cell that expects fewest (the χ² harness's rule,
// tools/common/ChiSquare.h, which judges the cells).
//
// Every ray of a run is counted (a cell look-up a ray). The density is known to a part in
// a few thousand where the rays go (the accept-rule table, FacetAcceptance): each cell's
// expectation is given that much room beside the rays' own scatter (kModelTolerance),
// which the test only feels when a cell expects millions of rays.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/common/ChiSquare.h"
#include "tools/preview/farfield/ModelFarField.h"

namespace preview {

// The relative error the cells' expectations are allowed beside the rays' Poisson scatter:
// a cell expecting e rays counts (o − e)² / (e + (kModelTolerance·e)²).
constexpr double kModelTolerance = 1e-3;
// Fewer rays than this make no verdict: the cells would expect too few to tell anything.
constexpr std::uint64_t kFewestVerdictRays = 1000;
// A library fails the test when the χ² exceeds its value by this chance or less.
constexpr double kVerdictLevel = 1e-3;
// The level each of `judged` verdicts made together (the catalogue's pairs in one run) is
// held to, so that a correct library fails any of them with a chance of kVerdictLevel.
inline double verdictLevelAmong(std::size_t judged) {
    return judged > 1 ? diffuser::tools::sidakLevel(kVerdictLevel, judged) : kVerdictLevel;
}

// The cells the rays are counted into, laid out from the model before the trace.
struct VerdictCells {
    double x0 = -1.0, y0 = -1.0;  // the grid's corner in direction cosines
    double dx = 0.125, dy = 0.125;
    int columns = 0, rows = 0;
    std::vector<double> expected;                     // per grid cell, the density integrated over it
    double beyond = 0.0;                              // the density integrated over the disk beyond the grid
    double out = 0.0, internal = 0.0, blocked = 0.0;  // the model's shares
    std::uint64_t rays = 0;                           // rays counted: ray numbers 0 .. rays-1

    // The expected share of launched rays in grid cell k, and beyond the grid: the
    // integrals scaled to add up to the share out.
    double expectedIn(std::size_t k) const { return expected[k] * outScale(); }
    double expectedBeyond() const { return beyond * outScale(); }
    // The integrals' sum over the share out: 1 but for the integration's error.
    double outScale() const;

    // The grid cell of an air direction's direction cosines, or −1.
    int cellOf(double beta_x, double beta_y) const;
};

VerdictCells layVerdictCells(const PlateDensity& density, const ModelFarField& model, std::uint64_t rays,
                             WorkerPool& pool);

// Counts of one worker; merged afterwards (whole numbers, so the sum does not depend on
// how the rays were shared out).
struct VerdictCounts {
    explicit VerdictCounts(const VerdictCells& cells) : grid(cells.expected.size(), 0) {}
    // One traced ray (of ray number below cells.rays).
    void add(const VerdictCells& cells, const RayOutcome& ray);
    void merge(const VerdictCounts& other);

    std::vector<std::uint64_t> grid;
    std::uint64_t outside = 0, internal = 0, blocked = 0;
};

struct Verdict {
    bool made = false;  // false with fewer than kFewestVerdictRays rays
    double chi2 = 0.0;
    int dof = 0;
    double p = 1.0;  // the chance of a χ² at least this large from the model itself
    int cells = 0;   // cells of the test, pooled ones counted once
    std::uint64_t rays = 0;
    bool agrees() const { return agreesAt(kVerdictLevel); }
    // Made, and the χ² not beyond `level` (a verdict judged with others as a family).
    bool agreesAt(double level) const { return made && p > level; }
};

Verdict judge(const VerdictCells& cells, const VerdictCounts& counts);

// The cells of the verdict as the χ² harness takes them (the grid's cells in order, then
// the rays beyond the grid, those lost to total internal reflection and those blocked),
// their expectations in rays; and the harness's test of them, whose terms a failure
// message can print (describeChiSquare).
std::vector<diffuser::tools::ChiSquareCell> verdictTable(const VerdictCells& cells, const VerdictCounts& counts);
diffuser::tools::ChiSquareResult verdictTest(const VerdictCells& cells, const VerdictCounts& counts);

}  // namespace preview
