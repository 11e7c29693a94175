// The table as a BSDF Data Interchange file.
//
// Layout: the header keywords in the format's order, each list on the line after its
// count, values separated by tabs (as the host's example file and public writers do), then
// the blocks, rotation by rotation, each angle of incidence's "TIS" line and its rows of
// radial values, one row per azimuth. A value of exactly 0 (no light, or below the plate's
// horizon) is written as 0, the others with six significant digits.
//
// Rotations: a round pair's pattern is the same at every rotation, so its table has one
// block of every angle of incidence (Symmetry Asymmetrical, SampleRotation 1, 0); an
// elongated pair's lists the rotations 0, step, ... up to but not including 360 (Symmetry
// ASymmetrical4D, the spelling of the format's notes that public readers accept): 360
// would repeat 0, and a rotation is an angle of the sample's turn, read modulo a turn.
// SampleRotations.h says what a rotation is, how the step is chosen, and which blocks are
// mirror copies.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/preview/bsdf/BtdfMeasurement.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

// The whole file: comment lines (each given line is prefixed with "# "), the header, the
// data block. The traced blocks' rows are written once each, side by side on `pool` if
// given; a mirror copy reuses its source's rows.
std::string formatBsdf(const BtdfTable& table, const std::vector<std::string>& comments, WorkerPool* pool = nullptr);
// The same file handed to `sink` piece by piece (the header, then block after block), so a
// large table is never held whole as text.
void writeBsdf(const BtdfTable& table, const std::vector<std::string>& comments, WorkerPool* pool,
               const std::function<void(const std::string&)>& sink);

// The comment lines that state the table's angle conventions: the rotations and how the
// beam meets the plate at each, the scatter angles, the angles of incidence.
std::vector<std::string> bsdfConventionComments(const BtdfTable& table);

}  // namespace preview
