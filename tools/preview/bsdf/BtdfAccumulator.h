// Counting transmitted rays into one angle of incidence's cells, and the row of BTDF values
// the counts give.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/preview/bsdf/BtdfGrid.h"
#include "tools/preview/bsdf/ScatterFrame.h"
#include "tools/preview/tracing/PlateTracer.h"

namespace preview {

struct CellLayout;

// One angle of incidence: transmitted rays gathered into the grid's cells. The cells'
// layout is worked out once and shared by every copy; a copy has counts of its own.
class BtdfAccumulator {
public:
    // The beam arrives from azimuth `beamAzimuthDeg` (Plate::azimuth; ScatterFrame.h).
    BtdfAccumulator(const BtdfGrid& grid, double incidenceDeg, double smoothingDeg, double beamAzimuthDeg = 0.0);
    // The cells of `layout` (laid out for the same angle of incidence, any beam azimuth)
    // about the direct transmission of a beam from `beamAzimuthDeg`: turning the beam about
    // the plate normal turns its cells with it, and their solid angles, horizon and fits
    // depend only on the angles about the direct transmission, so every rotation of one
    // angle of incidence shares one layout.
    BtdfAccumulator(std::shared_ptr<const CellLayout> layout, double beamAzimuthDeg);
    const std::shared_ptr<const CellLayout>& layout() const noexcept { return layout_; }
    void add(const Direction& inAir);  // one ray out through the back face
    // Adds the counts of `other` (made for the same grid and angle of incidence) and
    // clears them there: the tracing threads count into accumulators of their own.
    void takeCounts(BtdfAccumulator& other);

    struct Row {
        double incidence = 0.0;
        std::uint64_t rays = 0;                 // launched
        double tis = 0.0;                       // transmitted fraction of the incident power
        std::vector<std::vector<double>> btdf;  // [azimuth][radial], 1/sr
        // Peak and largest relative standard error (1/√count) among the values above a
        // tenth of the peak, both over directions at least 2° above the plate's horizon:
        // closer to it the BTDF divides by a vanishing cosine.
        double peak = 0.0;
        double noise = 0.0;
        double outside = 0.0;  // transmitted fraction beyond the last radial cell
    };
    Row row(std::uint64_t raysLaunched) const;

private:
    void countInRing(std::size_t j, double azimuthKey, std::size_t owner);
    // The value at radial angle j and azimuth cell i, and its relative noise, from n rays
    // (both left alone where there is no light).
    void valueAt(std::size_t j, std::size_t i, double n, double& value, double& noise) const;

    std::shared_ptr<const CellLayout> layout_;
    ScatterFrame frame_;                 // this beam's
    Direction meshX_{};                  // azimuth 0 at radial 90 of frame_: the mesh's first axis
    std::vector<std::uint32_t> counts_;  // rays per cell [radial][azimuth cell]
    std::vector<std::uint32_t> mesh_;    // rays per square of the mesh about D
    std::uint64_t out_ = 0, outside_ = 0;
};

}  // namespace preview
