// Near the direct transmission, where the cells of a polar grid shrink to slivers, a grid
// value is the constant term of a local quadratic fit over a fine square mesh about D. This
// lays out the mesh (its squares' projected solid angles and centres) and works out every
// fitted grid direction's weights on the squares' counts.
#pragma once

#include <vector>

#include "tools/preview/bsdf/CellLayout.h"

namespace preview {

// The squares of the mesh about D, [a * side + b] for a along e0 and b along e90.
struct MeshSquares {
    std::vector<double> projected;  // projected solid angle, steradians
    std::vector<Direction> centre;  // unit direction of the square's centre
};

// The square mesh about D of the layout: gnomonic coordinates out to 3h (the fits reach h
// beyond the last fitted radial angle), squares of about h/8. Sets the layout's meshHalf,
// meshStep and meshSide.
MeshSquares layOutMesh(CellLayout& layout, double smoothingDeg, WorkerPool* pool = nullptr);

// The weights of every fitted grid direction ([near radial][azimuth cell]; at D only the
// first, which stands for every azimuth).
std::vector<CellLayout::Fit> nearBeamFits(const CellLayout& layout, const MeshSquares& squares, double smoothingDeg,
                                          WorkerPool* pool = nullptr);

}  // namespace preview
