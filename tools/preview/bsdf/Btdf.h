// A diffusing plate's transmission as a tabulated BTDF, the table that programs reading
// the plain-text BSDF Data Interchange format use.
//
// Blocks: a table holds a block of values for every sample rotation and angle of
// incidence. At rotation ρ (the angle from the sample's +X axis to the normal of the plane
// of incidence, as the format defines it) the beam arrives from azimuth α = ρ − 90° about
// +z, D = (−sin θi cos α, −sin θi sin α, cos θi), so that the direct (unscattered)
// transmission through the parallel plate leaves along D too; at ρ = 90 it travels in the
// xz-plane towards −x. A round pair's table has one rotation (0), an elongated pair's the
// full turn, the rotations beyond 90° mirror copies (SampleRotations.h).
//
// Scatter angles: a transmitted direction u has
//   radial angle  r = angle between u and D,
//   azimuth       φ about D, 0 along e0 = the direction from D towards the plate normal +z,
//                 e0 = (cos θi cos α, cos θi sin α, sin θi), and 90 along e90 = D × e0 =
//                 (−sin α, cos α, 0), the normal of the plane of incidence, that is
//                 counter-clockwise as seen looking back along the beam at the sample.
// At normal incidence e0 is the horizontal direction the beam comes from, the limit of the
// oblique case, so the azimuths of all angles of incidence line up.
//
// Values: BTDF(r, φ) = dP / (P · dΩ · cos θs), transmitted power per solid angle per unit
// incident power divided by the cosine of the angle θs from the plate normal; TIS is the
// transmitted fraction of the incident power, the integral of BTDF · cos θs over the
// hemisphere. A tabulated value is the BTDF at its grid direction, the point value a
// reader interpolates between. By default it is the model's density there, exactly, and
// the grid is refined, within a size budget, until linear interpolation follows the
// density (TableFromDensity.h); a traced table (for a library that is not this model)
// estimates it from the rays near that direction:
// - Away from D, the mean over a cell around the grid point: its share of the incident
//   power over its projected solid angle ∫ cos θs dΩ, counting only the part of the cell
//   above the plate's horizon. Cell edges lie halfway to the neighbouring grid angles;
//   every cell is widened to at least the smoothing width h in both directions (h is a
//   quarter of the narrower diffuser angle, at most 5°: small against the pattern's own
//   widths, so the mean stays the local BTDF while its noise falls).
// - Within 2h of D, where the cells of a polar grid shrink to slivers and a widened cell
//   would reach further out than in, a local quadratic fit of the BTDF over the directions
//   within h of the grid direction (weighted by projected solid angle), on a fine square
//   mesh about D: its value at the grid direction has no bias from the peak's curvature.
// - A grid direction below the plate's horizon carries 0.
// The azimuths follow the pattern: where the light of a narrow pattern reaches large
// radial angles (about the long axis of an elongated pair) they are refined until a cell
// there is no wider than h of arc, so a line of the narrow width keeps its shape at every
// radial angle, and stay at the coarse step elsewhere.
#pragma once

// The stages, each in a file of its own:
//   BtdfGrid           the angles, their defaults and checks, the smoothing width h
//   SampleRotations    which rotations a table lists, which are traced, the mirror copies
//   PairGrid           one pair's grid: the angles given, the pair's own for the others
//   BtdfBudget         what a table will hold, checked before anything is traced
//   ScatterFrame       scatter angles about the direct transmission
//   AzimuthRefinement  azimuths refined where the first rays show a narrow pattern
//   CellLayout         each angle of incidence's cells, search tables, solid angles, horizon
//   NearBeamFits       the square mesh about D and the fits' weights
//   BtdfAccumulator    rays counted into the cells, and the row of values they give
//   BtdfMeasurement    the pipeline: first batches, refinement, layout, counting, rounds
//   BlockDensities     the table from the density instead: its blocks' densities
//   GridRefinement     its radial angles and azimuths halved to the interpolation bound
//   BlockChoice        the blocks it adds where blending misses, the blending error
//   TableFromDensity   the table from the density: its grid, then its blocks
//   DensityCheck       the check of the loaded library against the density before a
//                      table from it is written
//   TableExport        one pair's table as the export asks for it: its size checked, from
//                      the density once the library agrees with it, or traced
//   BsdfWriter         the file
#include "tools/preview/bsdf/AzimuthRefinement.h"
#include "tools/preview/bsdf/BsdfWriter.h"
#include "tools/preview/bsdf/BtdfBudget.h"
#include "tools/preview/bsdf/BtdfAccumulator.h"
#include "tools/preview/bsdf/BtdfGrid.h"
#include "tools/preview/bsdf/BtdfMeasurement.h"
#include "tools/preview/bsdf/PairGrid.h"
#include "tools/preview/bsdf/SampleRotations.h"
#include "tools/preview/bsdf/ScatterFrame.h"
