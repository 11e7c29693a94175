// Rays counted into cells and the BTDF row they give; see BtdfAccumulator.h.
#include "tools/preview/bsdf/BtdfAccumulator.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tools/preview/bsdf/CellLayout.h"

namespace preview {

BtdfAccumulator::BtdfAccumulator(const BtdfGrid& grid, double incidenceDeg, double smoothingDeg,
                                 double beamAzimuthDeg)
    : BtdfAccumulator(std::make_shared<const CellLayout>(grid, incidenceDeg, smoothingDeg, beamAzimuthDeg),
                      beamAzimuthDeg) {}

BtdfAccumulator::BtdfAccumulator(std::shared_ptr<const CellLayout> layout, double beamAzimuthDeg)
    : layout_(std::move(layout)), frame_(layout_->incidence, beamAzimuthDeg), meshX_(frame_.directionAt(90.0, 0.0)) {
    counts_.assign(layout_->projected.size(), 0);
    mesh_.assign(layout_->meshSide * layout_->meshSide, 0);
}

// Counts a ray at azimuth key p in the cells of ring j that hold it; `owner` is the first
// unwidened cell reaching p (azimuthCells if none: p lies in cell 0's part below 360).
void BtdfAccumulator::countInRing(std::size_t j, double p, std::size_t owner) {
    const CellLayout& L = *layout_;
    const CellLayout::Ring& ring = L.rings[j];
    std::uint32_t* cells = &counts_[j * L.azimuthCells];
    if (ring.whole) {
        ++cells[0];  // one cell around the whole ring; its value stands in every column
        return;
    }
    const std::size_t n = L.azimuthCells;
    const double* from = ring.fromKey.data();
    const double* to = ring.toKey.data();
    // Cells are closed intervals whose both ends rise with i: those holding p run from the
    // first whose upper end reaches p, at or before `owner`, while their lower end does.
    std::size_t i = owner;
    while (i > 0 && to[i - 1] >= p) --i;
    for (; i < n && from[i] <= p; ++i) ++cells[i];
    // The cells near 0 reach below 0 and those near 360 beyond it.
    const double above = p + 4.0, below = p - 4.0;
    for (std::size_t k = n; k > 0 && to[k - 1] >= above; --k) ++cells[k - 1];
    for (std::size_t k = 0; k < n && from[k] <= below; ++k) ++cells[k];
}

void BtdfAccumulator::takeCounts(BtdfAccumulator& other) {
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    for (std::size_t i = 0; i < mesh_.size(); ++i) mesh_[i] += other.mesh_[i];
    out_ += other.out_;
    outside_ += other.outside_;
    std::fill(other.counts_.begin(), other.counts_.end(), 0u);
    std::fill(other.mesh_.begin(), other.mesh_.end(), 0u);
    other.out_ = other.outside_ = 0;
}

void BtdfAccumulator::add(const Direction& u) {
    const CellLayout& L = *layout_;
    ++out_;
    const double along = dot(u, frame_.direct());
    const double across = dot(u, frame_.e90());  // along the normal of the plane of incidence
    if (!mesh_.empty() && along > 0.0) {
        const double X = dot(u, meshX_) / along, Y = across / along;
        if (std::fabs(X) < L.meshHalf && std::fabs(Y) < L.meshHalf) {
            const auto a = std::min(L.meshSide - 1, static_cast<std::size_t>((X + L.meshHalf) / L.meshStep));
            const auto b = std::min(L.meshSide - 1, static_cast<std::size_t>((Y + L.meshHalf) / L.meshStep));
            ++mesh_[a * L.meshSide + b];
        }
    }
    const double q = 1.0 - along;  // the radial key
    if (q > L.rings.back().hiKey) {
        ++outside_;
        return;
    }
    // Rings whose radial extent holds the ray: the extents' both ends rise with j.
    const double t = std::sqrt(std::max(0.0, q));
    std::size_t j = L.ringStart[std::min(kRingTableSize - 1, static_cast<std::size_t>(t * (kRingTableSize / kRingTableTop)))];
    while (j < L.rings.size() && L.rings[j].hiKey < q) ++j;
    if (j == L.rings.size() || L.rings[j].loKey > q) return;
    const double p = azimuthKey(dot(u, frame_.e0()), across);
    std::size_t owner = L.cellStart[std::min(kAzimuthTableSize - 1, static_cast<std::size_t>(p * (kAzimuthTableSize / 4.0)))];
    while (owner < L.azimuthCells && L.halfwayToKey[owner] < p) ++owner;
    for (; j < L.rings.size() && L.rings[j].loKey <= q; ++j) countInRing(j, p, owner);
}

void BtdfAccumulator::valueAt(std::size_t j, std::size_t i, double n, double& value, double& noise) const {
    const CellLayout& L = *layout_;
    const std::size_t k = j * L.azimuthCells + i;
    if (L.belowHorizon[k]) return;  // no light below the plate's horizon
    if (j < L.nearRings) {
        const CellLayout::Fit& fit = L.fits[j == 0 ? 0 : k];
        double sum = 0.0, variance = 0.0;
        for (const auto& [square, weight] : fit.terms) {
            sum += weight * mesh_[square];
            variance += weight * weight * mesh_[square];
        }
        // A fit in a sparse tail can dip below 0: there is no light to speak of.
        if (sum > 0.0) {
            value = sum / n;
            noise = std::sqrt(variance) / sum;
        }
        return;
    }
    const std::size_t cell = j * L.azimuthCells + (L.rings[j].whole ? 0 : i);
    const std::uint32_t count = counts_[cell];
    // Power in the cell over its projected solid angle above the horizon.
    if (count > 0 && L.projected[cell] > 0.0) {
        value = count / (n * L.projected[cell]);
        noise = 1.0 / std::sqrt(static_cast<double>(count));
    }
}

BtdfAccumulator::Row BtdfAccumulator::row(std::uint64_t raysLaunched) const {
    const CellLayout& L = *layout_;
    Row row;
    row.incidence = L.incidence;
    row.rays = raysLaunched;
    const double n = static_cast<double>(raysLaunched);
    row.tis = n > 0 ? static_cast<double>(out_) / n : 0.0;
    row.outside = n > 0 ? static_cast<double>(outside_) / n : 0.0;
    const std::size_t radials = L.grid.radial.size();
    const std::size_t cellsAround = L.azimuthCells;
    std::vector<double> value(radials * cellsAround, 0.0), noise(value.size(), 0.0);
    for (std::size_t j = 0; j < radials && n > 0; ++j) {
        for (std::size_t i = 0; i < cellsAround; ++i) valueAt(j, i, n, value[j * cellsAround + i], noise[j * cellsAround + i]);
    }
    // Peak and noise away from the plate's horizon, where the BTDF divides by a vanishing
    // cosine and no finite number of rays settles it.
    for (std::size_t k = 0; k < value.size(); ++k) {
        if (L.aboveHorizon[k]) row.peak = std::max(row.peak, value[k]);
    }
    for (std::size_t k = 0; k < value.size(); ++k) {
        if (L.aboveHorizon[k] && row.peak > 0 && value[k] >= 0.1 * row.peak) {
            row.noise = std::max(row.noise, noise[k]);
        }
    }
    row.btdf.assign(cellsAround + 1, std::vector<double>(radials, 0.0));
    for (std::size_t i = 0; i <= cellsAround; ++i) {
        const std::size_t column = i == cellsAround ? 0 : i;  // 360 repeats 0
        for (std::size_t j = 0; j < radials; ++j) row.btdf[i][j] = value[j * cellsAround + column];
    }
    return row;
}

}  // namespace preview
