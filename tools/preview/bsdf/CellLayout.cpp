// The cells of one angle of incidence; see CellLayout.h.
#include "tools/preview/bsdf/CellLayout.h"

#include <algorithm>

#include "tools/common/Vector.h"
#include "tools/preview/bsdf/NearBeamFits.h"

namespace preview {
namespace {

using diffuser::tools::degrees;
using diffuser::tools::radians;

// The key of an azimuth in degrees, which may lie a turn below 0 or above 360: the key of
// its direction plus 4 a turn.
double azimuthKeyOf(double degreesAny) {
    const double turns = std::floor(degreesAny / 360.0);
    const double phi = radians(degreesAny - 360.0 * turns);
    return azimuthKey(std::cos(phi), std::sin(phi)) + 4.0 * turns;
}

// The key of a radial angle r: 1 − cos r, rising from 0 at D to 2 opposite it, which a ray
// gives as 1 − u·D without an arccosine.
double radialKeyOf(double degreesR) { return 1.0 - std::cos(radians(degreesR)); }

// The azimuth extents of ring j's cells, at least halfway to the neighbouring azimuths and
// at least w to either side of their own; false when they would cover the whole turn.
bool layOutAzimuths(const std::vector<double>& azimuths, double w, CellLayout::Ring& ring) {
    const std::size_t n = azimuths.size() - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const double left = i == 0 ? azimuths[n - 1] - 360.0 : azimuths[i - 1];
        const double here = azimuths[i], right = azimuths[i + 1];
        ring.from.push_back(std::min(0.5 * (left + here), here - w));
        ring.to.push_back(std::max(0.5 * (here + right), here + w));
        if (ring.to.back() - ring.from.back() >= 360.0) return false;
    }
    return true;
}

// The integral of max(cos θs, 0) dΩ over radial angles r0 ... r1 and azimuths phi0 ...
// phi0 + width (degrees) about D, by the midpoint rule on a mesh × mesh grid; `crossed`
// says whether the plate's horizon crosses it. e90 has no z component.
double projectedSolidAngle(const Direction& D, const Direction& e0, const Direction& e90, double r0, double r1,
                           double phi0, double width, int mesh, bool& crossed) {
    const double dr = radians(r1 - r0) / mesh, dphi = radians(width) / mesh;
    std::vector<double> cosPhi(mesh), sinPhi(mesh);
    for (int b = 0; b < mesh; ++b) {
        const double p = radians(phi0 + (b + 0.5) * width / mesh);
        cosPhi[b] = std::cos(p);
        sinPhi[b] = std::sin(p);
    }
    double sum = 0.0;
    bool below = false, above = false;
    for (int a = 0; a < mesh; ++a) {
        const double rr = radians(r0 + (a + 0.5) * (r1 - r0) / mesh);
        const double c = std::cos(rr), sine = std::sin(rr);
        for (int b = 0; b < mesh; ++b) {
            const double cosTheta_s = c * D.z + sine * cosPhi[b] * e0.z + sine * sinPhi[b] * e90.z;
            if (cosTheta_s > 0.0) {
                sum += cosTheta_s * sine;
                above = true;
            } else {
                below = true;
            }
        }
    }
    crossed = below && above;
    return sum * dr * dphi;
}

}  // namespace

CellLayout::CellLayout(const BtdfGrid& g, double incidenceDeg, double smoothingDeg, double beamAzimuthDeg,
                       WorkerPool* pool)
    : grid(g), frame(incidenceDeg, beamAzimuthDeg), incidence(incidenceDeg), azimuths(g.azimuths()) {
    e0 = frame.directionAt(90.0, 0.0);
    e90 = frame.directionAt(90.0, 90.0);
    layOutRings(smoothingDeg);
    buildSearchTables();
    integrateProjectedSolidAngles(pool);
    flagHorizon();
    if (nearRings == 0) return;
    const MeshSquares squares = layOutMesh(*this, smoothingDeg, pool);
    fits = nearBeamFits(*this, squares, smoothingDeg, pool);
}

// Every radial angle's ring of cells; the first radial angles within 2h of D are fitted.
void CellLayout::layOutRings(double smoothingDeg) {
    const auto& r = grid.radial;
    const std::size_t last = r.size() - 1;
    const double halfH = 0.5 * smoothingDeg;
    azimuthCells = azimuths.size() - 1;
    for (std::size_t j = 0; j <= last; ++j) {
        Ring ring{};
        const double lo = j == 0 ? 0.0 : 0.5 * (r[j - 1] + r[j]);
        const double hi = j == last ? r[j] + 0.5 * (r[j] - r[j - 1]) : 0.5 * (r[j] + r[j + 1]);
        ring.lo = std::max(0.0, std::min(lo, r[j] - halfH));
        ring.hi = std::min(180.0, std::max(hi, r[j] + halfH));
        ring.loKey = radialKeyOf(ring.lo);
        ring.hiKey = radialKeyOf(ring.hi);
        // A cell at radial angle r_j spans h/2 of arc to either side of its grid point when
        // its azimuth half-width w has sin w · sin r_j = sin(h/2); it reaches at least halfway
        // to the neighbouring azimuths. The cap around D, and a ring too small for that, is
        // one cell all round.
        const double sine = std::sin(radians(r[j]));
        const double reach = std::sin(radians(halfH));
        ring.whole = j == 0 || reach >= sine;
        if (!ring.whole) {
            ring.whole = !layOutAzimuths(azimuths, degrees(std::asin(reach / sine)), ring);
            if (ring.whole) ring.from.clear(), ring.to.clear();
        }
        for (double a : ring.from) ring.fromKey.push_back(azimuthKeyOf(a));
        for (double a : ring.to) ring.toKey.push_back(azimuthKeyOf(a));
        rings.push_back(std::move(ring));
    }
    if (smoothingDeg > 0.0) {
        while (nearRings < r.size() && r[nearRings] < 2.0 * smoothingDeg) ++nearRings;
    }
}

// Where a ray's search for its rings and azimuth cells starts.
void CellLayout::buildSearchTables() {
    const std::size_t n = azimuthCells;
    ringStart.resize(kRingTableSize);
    for (std::size_t b = 0, j = nearRings; b < kRingTableSize; ++b) {
        const double t = kRingTableTop * static_cast<double>(b) / kRingTableSize;
        while (j < rings.size() && rings[j].hiKey < t * t) ++j;
        ringStart[b] = static_cast<std::uint16_t>(j);
    }
    for (std::size_t i = 0; i < n; ++i) halfwayToKey.push_back(azimuthKeyOf(0.5 * (azimuths[i] + azimuths[i + 1])));
    cellStart.resize(kAzimuthTableSize);
    for (std::size_t b = 0, i = 0; b < kAzimuthTableSize; ++b) {
        const double p = 4.0 * static_cast<double>(b) / kAzimuthTableSize;
        while (i < n && halfwayToKey[i] < p) ++i;
        cellStart[b] = static_cast<std::uint16_t>(i);
    }
}

// Projected solid angle of every counted cell: the integral of max(cos θs, 0) over it, by
// the midpoint rule on a mesh (the clip at the plate's horizon has no closed form), a finer
// one for a cell that the horizon crosses.
void CellLayout::integrateProjectedSolidAngles(WorkerPool* pool) {
    const std::size_t n = azimuthCells;
    projected.assign(grid.radial.size() * n, 0.0);
    const Direction D = frame.direct();
    eachIndex(pool, grid.radial.size() - nearRings, [&](std::size_t counted) {
        const std::size_t j = nearRings + counted;
        const Ring& ring = rings[j];
        for (std::size_t i = 0; i < (ring.whole ? 1 : n); ++i) {
            const double phi0 = ring.whole ? 0.0 : ring.from[i];
            const double width = ring.whole ? 360.0 : ring.to[i] - ring.from[i];
            bool crossed = false;
            double p = projectedSolidAngle(D, e0, e90, ring.lo, ring.hi, phi0, width, 12, crossed);
            if (crossed) p = projectedSolidAngle(D, e0, e90, ring.lo, ring.hi, phi0, width, 96, crossed);
            projected[j * n + i] = p;
        }
    });
}

// Which grid directions lie at least 2° above the plate's horizon, and which at or below it.
void CellLayout::flagHorizon() {
    const std::size_t n = azimuthCells;
    aboveHorizon.resize(projected.size());
    belowHorizon.resize(projected.size());
    for (std::size_t k = 0; k < aboveHorizon.size(); ++k) {
        const double cosTheta_s = frame.directionAt(grid.radial[k / n], azimuths[k % n]).z;
        aboveHorizon[k] = cosTheta_s >= kHorizonCosine;
        belowHorizon[k] = cosTheta_s <= 0.0;
    }
}

}  // namespace preview
