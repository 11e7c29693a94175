// The fits near the direct transmission; see NearBeamFits.h.
#include "tools/preview/bsdf/NearBeamFits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "tools/common/Vector.h"

namespace preview {
namespace {

using diffuser::tools::radians;

using Basis = std::array<double, 6>;  // φ = (1, dx, dy, dx², dx dy, dy²)
using Normal = std::array<std::array<double, 6>, 6>;

// Solves the symmetric 6 × 6 system A z = e0 by Gaussian elimination with partial
// pivoting; false when A is (nearly) singular.
bool solveForFirst(Normal A, Basis& z) {
    Basis b{1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    double scale = 0.0;
    for (const auto& row : A)
        for (double v : row) scale = std::max(scale, std::fabs(v));
    for (int c = 0; c < 6; ++c) {
        int p = c;
        for (int r = c + 1; r < 6; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
        if (!(std::fabs(A[p][c]) > 1e-12 * scale)) return false;
        std::swap(A[p], A[c]);
        std::swap(b[p], b[c]);
        for (int r = c + 1; r < 6; ++r) {
            const double f = A[r][c] / A[c][c];
            for (int k = c; k < 6; ++k) A[r][k] -= f * A[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int c = 5; c >= 0; --c) {
        double v = b[c];
        for (int k = c + 1; k < 6; ++k) v -= A[c][k] * z[k];
        z[c] = v / A[c][c];
    }
    return true;
}

// The fit of grid direction gd: the constant term of the weighted least-squares quadratic
// through the mesh squares' estimates count / (rays · projected) within h of gd, weighted by
// their projected solid angles: Σ_b (zᵀ φ_b) · count_b / rays with A z = e0,
// A = Σ_b projected_b φ_b φ_bᵀ.
CellLayout::Fit fitAt(const CellLayout& L, const MeshSquares& squares, const Direction& gd, double smoothingDeg) {
    const double cosH = std::cos(radians(smoothingDeg)), unit = std::tan(radians(smoothingDeg));
    const Direction D = L.frame.direct();
    const double along = dot(gd, D);
    const double gx = dot(gd, L.e0) / along, gy = dot(gd, L.e90) / along;
    std::vector<std::pair<std::uint32_t, Basis>> near;
    Normal A{};
    double total = 0.0;
    for (std::size_t k = 0; k < squares.projected.size(); ++k) {
        if (squares.projected[k] <= 0.0 || dot(squares.centre[k], gd) < cosH) continue;
        const double X = -L.meshHalf + (k / L.meshSide + 0.5) * L.meshStep;
        const double Y = -L.meshHalf + (k % L.meshSide + 0.5) * L.meshStep;
        const double dx = (X - gx) / unit, dy = (Y - gy) / unit;
        const Basis phi{1.0, dx, dy, dx * dx, dx * dy, dy * dy};
        for (int u = 0; u < 6; ++u)
            for (int v = 0; v < 6; ++v) A[u][v] += squares.projected[k] * phi[u] * phi[v];
        total += squares.projected[k];
        near.push_back({static_cast<std::uint32_t>(k), phi});
    }
    CellLayout::Fit fit;
    Basis z{};
    if (near.size() >= 24 && solveForFirst(A, z)) {
        for (const auto& [k, phi] : near) {
            double weight = 0.0;
            for (int u = 0; u < 6; ++u) weight += z[u] * phi[u];
            fit.terms.push_back({k, weight});
        }
    } else {
        // Too little of the disc above the horizon for a fit: its mean.
        for (const auto& sq : near) fit.terms.push_back({sq.first, 1.0 / total});
    }
    return fit;
}

}  // namespace

MeshSquares layOutMesh(CellLayout& L, double smoothingDeg, WorkerPool* pool) {
    const Direction D = L.frame.direct(), e0 = L.e0, e90 = L.e90;
    const double reachDeg = 3.0 * smoothingDeg;
    L.meshHalf = std::tan(radians(reachDeg));
    L.meshSide = 2 * static_cast<std::size_t>(std::ceil(reachDeg / (smoothingDeg / 8.0)));
    const std::size_t squares = L.meshSide * L.meshSide;
    L.meshStep = 2.0 * L.meshHalf / static_cast<double>(L.meshSide);
    const double side = L.meshStep;
    MeshSquares mesh{std::vector<double>(squares, 0.0), std::vector<Direction>(squares)};
    auto at = [&](double X, double Y) {
        const double norm = std::sqrt(1.0 + X * X + Y * Y);
        return Direction{(D.x + X * e0.x + Y * e90.x) / norm, (D.y + X * e0.y + Y * e90.y) / norm,
                         (D.z + X * e0.z + Y * e90.z) / norm};
    };
    constexpr int kSub = 4;
    eachIndex(pool, L.meshSide, [&](std::size_t a) {
        for (std::size_t b = 0; b < L.meshSide; ++b) {
            const double X0 = -L.meshHalf + a * side, Y0 = -L.meshHalf + b * side;
            double sum = 0.0;
            for (int p = 0; p < kSub; ++p) {
                for (int q = 0; q < kSub; ++q) {
                    const double X = X0 + (p + 0.5) * side / kSub, Y = Y0 + (q + 0.5) * side / kSub;
                    const double w = 1.0 + X * X + Y * Y;
                    const double cosTheta_s = at(X, Y).z;
                    // dΩ = dX dY / (1 + X² + Y²)^(3/2) on the tangent plane.
                    if (cosTheta_s > 0.0) sum += cosTheta_s / (w * std::sqrt(w));
                }
            }
            mesh.projected[a * L.meshSide + b] = sum * side * side / (kSub * kSub);
            mesh.centre[a * L.meshSide + b] = at(X0 + 0.5 * side, Y0 + 0.5 * side);
        }
    });
    return mesh;
}

std::vector<CellLayout::Fit> nearBeamFits(const CellLayout& L, const MeshSquares& squares, double smoothingDeg,
                                          WorkerPool* pool) {
    const std::size_t n = L.azimuthCells;
    std::vector<CellLayout::Fit> fits(L.nearRings * n);
    eachIndex(pool, L.nearRings * n, [&](std::size_t cell) {
        const std::size_t j = cell / n, i = cell % n;
        if (j == 0 && i > 0) return;  // the value at D stands for every azimuth
        const Direction gd = L.frame.directionAt(L.grid.radial[j], L.azimuths[i]);
        if (gd.z <= 0.0) return;  // below the horizon: 0
        fits[cell] = fitAt(L, squares, gd, smoothingDeg);
    });
    return fits;
}

}  // namespace preview
