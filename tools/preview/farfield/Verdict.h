// Whether a loaded library scatters as the model says: the traced rays against the plate's
// density, by a χ² test over cells, as renderers test a BSDF's sampler against its pdf.
//
// The cells: a grid of 16 × 16 cells of direction cosines in air about the model's centre,
// 1.5 model widths to either side (the whole disk where a width reaches the horizon); the
// rays out of the plate beyond the grid, and grid cells expecting fewer than five rays,
// pooled into one cell; the rays lost to total internal reflection; the rays the diffuser
// blocked. Each cell expects the density integrated over it (adaptive Gauss-Legendre), so
// the test sees the pattern's shape, the shares and where the rays go at once. Only the
// first kVerdictRays rays of a run are counted: beyond that the test would see the
// accept-rule table's own error (FacetAcceptance) rather than the library's.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/preview/farfield/ModelFarField.h"

namespace preview {

constexpr std::uint64_t kVerdictRays = std::uint64_t{1} << 20;
// Fewer rays than this make no verdict: the cells would expect too few to tell anything.
constexpr std::uint64_t kFewestVerdictRays = 1000;
// A library fails the test when the χ² exceeds its value by this chance or less.
constexpr double kVerdictLevel = 1e-3;

// The cells the rays are counted into, laid out from the model before the trace.
struct VerdictCells {
    double x0 = -1.0, y0 = -1.0;  // the grid's corner in direction cosines
    double dx = 0.125, dy = 0.125;
    int columns = 0, rows = 0;
    std::vector<double> expected;                     // per grid cell, the share of launched rays
    double out = 0.0, internal = 0.0, blocked = 0.0;  // the model's shares
    std::uint64_t rays = 0;                           // rays counted: ray numbers 0 .. rays-1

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
    bool agrees() const { return made && p > kVerdictLevel; }
};

Verdict judge(const VerdictCells& cells, const VerdictCounts& counts);

}  // namespace preview
