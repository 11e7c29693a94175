// The cells one angle of incidence's rays are counted into, worked out once per angle and
// shared by every counting copy: each grid direction's cell (its radial and azimuth extent,
// widened to the smoothing width), the tables that find a ray's cells quickly, each cell's
// projected solid angle, which grid directions lie near or below the plate's horizon, and
// near the direct transmission the fine square mesh and the fits' weights (NearBeamFits.h).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/preview/bsdf/BtdfGrid.h"
#include "tools/preview/bsdf/ScatterFrame.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

// A pseudo-angle of the direction (a, b) in the plane: 0 along +a, 1 along +b, 2 along −a,
// 3 along −b, rising with the angle in between (the "diamond" angle, b / (a + b) in the
// first quadrant). It orders azimuths as degrees do at the cost of one division instead of
// an arctangent; (0, 0) is 0.
inline double azimuthKey(double a, double b) {
    const double sum = std::fabs(a) + std::fabs(b);
    if (!(sum > 0.0)) return 0.0;
    if (b >= 0.0) return a >= 0.0 ? b / sum : 1.0 - a / sum;
    return a < 0.0 ? 2.0 - b / sum : 3.0 + a / sum;
}

constexpr std::size_t kRingTableSize = 4096;  // bins of √(1 − cos r), 0 ... √2
constexpr double kRingTableTop = 1.4142135623730951 * (1.0 + 1e-12);
constexpr std::size_t kAzimuthTableSize = 4096;         // bins of the azimuth key, 0 ... 4
constexpr double kHorizonCosine = 0.03489949670250097;  // sin 2°: 2° above the horizon

struct CellLayout {
    struct Ring {
        double lo, hi;                       // radial extent of the cells at this radial angle, degrees
        double loKey, hiKey;                 // the same as radial keys
        bool whole;                          // one cell all round
        std::vector<double> from, to;        // azimuth extent of each cell, degrees (both rise)
        std::vector<double> fromKey, toKey;  // the same as azimuth keys
    };
    // A grid direction near D: its value is Σ weight · count / rays over mesh squares.
    struct Fit {
        std::vector<std::pair<std::uint32_t, double>> terms;  // mesh square, weight
    };

    const BtdfGrid& grid;
    ScatterFrame frame;
    Direction e0{}, e90{};  // azimuths 0 and 90 at radial 90
    double incidence;
    std::vector<double> azimuths;  // 0 ... 360
    std::vector<Ring> rings;       // one per radial angle
    std::size_t azimuthCells = 0;
    std::size_t nearRings = 0;       // the first radial angles, within 2h of D: fitted
    std::vector<double> projected;   // projected solid angle per cell, steradians
    std::vector<bool> aboveHorizon;  // grid direction at least 2° above the horizon
    std::vector<bool> belowHorizon;  // grid direction at or below the horizon
    // The square mesh about D: gnomonic coordinates (tangents along e0 and e90) within
    // ±meshHalf, meshSide squares a side of meshStep.
    double meshHalf = 0.0, meshStep = 0.0;
    std::size_t meshSide = 0;
    std::vector<Fit> fits;  // [near radial][azimuth cell]
    // Where a ray's search starts: the first counted ring (from nearRings on) that may
    // reach its radial key, by bins of √key; and the first azimuth cell whose unwidened
    // extent (halfway to each neighbour) may reach its azimuth key, by bins of the key.
    // Widening only moves a cell's edges out, so the cells holding a ray lie about that one.
    std::vector<std::uint16_t> ringStart;
    std::vector<double> halfwayToKey;  // the unwidened cells' upper edges, as keys
    std::vector<std::uint16_t> cellStart;

    // With a pool, the rings' solid angles, the mesh and the fits are worked out side by
    // side on its workers (called from outside it); without one, in turn.
    CellLayout(const BtdfGrid& g, double incidenceDeg, double smoothingDeg, double beamAzimuthDeg,
               WorkerPool* pool = nullptr);

private:
    // The steps of the layout, in order.
    void layOutRings(double smoothingDeg);
    void buildSearchTables();
    void integrateProjectedSolidAngles(WorkerPool* pool);
    void flagHorizon();
};

}  // namespace preview
