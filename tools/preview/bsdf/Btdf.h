// A diffusing plate's transmission as a tabulated BTDF, the table that programs reading
// the plain-text BSDF Data Interchange format use.
//
// Scatter angles: for each angle of incidence θi the beam travels in the xz-plane of the
// record frame towards −x, D = (−sin θi, 0, cos θi), so that the direct (unscattered)
// transmission through the parallel plate leaves along D too. A transmitted direction u has
//   radial angle  r = angle between u and D,
//   azimuth       φ about D, 0 along e0 = the direction from D towards the plate normal +z,
//                 e0 = (cos θi, 0, sin θi), and 90 along e90 = D × e0 = +y, that is
//                 counter-clockwise as seen looking back along the beam at the sample.
// At normal incidence e0 is +x, the limit of the oblique case, so the azimuths of all
// angles of incidence line up.
//
// Values: BTDF(r, φ) = dP / (P · dΩ · cos θs), transmitted power per solid angle per unit
// incident power divided by the cosine of the angle θs from the plate normal; TIS is the
// transmitted fraction of the incident power, the integral of BTDF · cos θs over the
// hemisphere. A tabulated value is the BTDF at its grid direction, the point value a
// reader interpolates between, estimated from the rays near that direction:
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

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/preview/tracing/PlateTracer.h"

namespace preview {

struct BtdfGrid {
    std::vector<double> incidence;  // angles of incidence, degrees
    double azimuthStep = 5.0;       // degrees; divides 360: the coarsest azimuth step
    std::vector<double> azimuth;    // scatter azimuths, rising from 0 to 360; empty: every step
    std::vector<double> radial;     // scatter radial angles, degrees, rising from 0

    // The azimuths, 0 ... 360: both ends are listed, so a reader interpolating in azimuth
    // needs no wrap-around of its own.
    std::vector<double> azimuths() const;
};

// Radial angles from 0 in steps of `finest` (at most 1°), growing with the angle (a
// fifteenth of it) up to 2°, then in 2° steps on to 90° + the largest angle of incidence,
// where a transmitted ray can still leave at oblique incidence, so that every table
// covers the whole hemisphere.
std::vector<double> defaultRadialAngles(double maxIncidence, double finest = 0.05);

// The finest radial step a diffuser needs: a tenth of its narrower angle (0.05° for the
// 0.5° pair), at most 1°.
double btdfFinestRadialStep(const Plate& diffuser);

// Incidence 0 to 80 in steps of 10, azimuth every 5°, the default radial angles.
BtdfGrid defaultBtdfGrid();

// Scatter angles of transmitted rays: radial angle and azimuth, degrees.
struct ScatterAngles {
    double radial;
    double azimuth;
};

// Refines the coarse azimuths (rising, 0 ... 360) where the sample rays show light: an
// interval is halved while more than a small share of the rays of some angle of incidence
// fall in it at radial angles where it spans more than h of arc, unevenly (the counts of its
// quarters differ by more than a quarter and more than their noise). The result is symmetric
// about the plane of incidence (azimuth φ and 360 − φ alike), as the plate is.
std::vector<double> refineAzimuths(const std::vector<double>& coarse,
                                   const std::vector<std::vector<ScatterAngles>>& samples, double smoothingDeg,
                                   WorkerPool& pool);

// Checks a grid; returns an empty string when it is usable, otherwise what is wrong.
std::string checkBtdfGrid(const BtdfGrid& grid);

// The scatter angles of directions about the direct transmission of one angle of incidence.
class ScatterFrame {
public:
    explicit ScatterFrame(double incidenceDeg);
    const Direction& direct() const noexcept { return D_; }
    const Direction& e0() const noexcept { return e0_; }  // azimuth 0, radial 90
    // Radial angle and azimuth (degrees, azimuth in [0, 360)) of a unit direction.
    void anglesOf(const Direction& u, double& radialDeg, double& azimuthDeg) const;
    // The unit direction at radial angle r and azimuth φ (degrees).
    Direction directionAt(double radialDeg, double azimuthDeg) const;

private:
    Direction D_, e0_, e90_;
};

// The plate of `diffuser` (its angles and substrate index) lit at angle of incidence θi in
// the xz-plane, travelling towards −x: the preview's beam from azimuth 0.
Plate btdfPlate(const Plate& diffuser, double incidenceDeg);

// One angle of incidence: transmitted rays gathered into the grid's cells. The cells'
// layout is worked out once and shared by every copy; a copy has counts of its own.
class BtdfAccumulator {
public:
    BtdfAccumulator(const BtdfGrid& grid, double incidenceDeg, double smoothingDeg);
    void add(const Direction& inAir);  // one ray out through the back face
    // Adds the counts of `other` (made for the same grid and angle of incidence) and
    // clears them there: the tracing threads count into accumulators of their own.
    void takeCounts(BtdfAccumulator& other);

    struct Row {
        double incidence = 0.0;
        std::uint64_t rays = 0;        // launched
        double tis = 0.0;              // transmitted fraction of the incident power
        std::vector<std::vector<double>> btdf;  // [azimuth][radial], 1/sr
        // Peak and largest relative standard error (1/√count) among the values above a
        // tenth of the peak, both over directions at least 2° above the plate's horizon:
        // closer to it the BTDF divides by a vanishing cosine.
        double peak = 0.0;
        double noise = 0.0;
        double outside = 0.0;          // transmitted fraction beyond the last radial cell
    };
    Row row(std::uint64_t raysLaunched) const;

    struct Layout;  // the cells, their solid angles and the fits near D

private:
    void countInRing(std::size_t j, double azimuthKey, std::size_t owner);

    std::shared_ptr<const Layout> layout_;
    std::vector<std::uint32_t> counts_;  // rays per cell [radial][azimuth cell]
    std::vector<std::uint32_t> mesh_;    // rays per square of the mesh about D
    std::uint64_t out_ = 0, outside_ = 0;
};

struct BtdfOptions {
    std::uint64_t seed = 1;
    // Rays are traced in batches until the noise falls below the target or the maximum is
    // reached; fixedRays > 0 traces exactly that many instead.
    double noiseTarget = 0.045;
    std::uint64_t batchRays = 250000;  // the first batch; later ones grow with the total
    std::uint64_t maxRays = 64000000;
    std::uint64_t fixedRays = 0;
    // Refine the azimuths where the pattern is narrow (from the first batch of every angle
    // of incidence); false keeps the grid's azimuths.
    bool followPattern = true;
};

struct BtdfTable {
    Plate diffuser;
    BtdfGrid grid;                           // as tabulated: the azimuths refined
    std::vector<BtdfAccumulator::Row> rows;  // one per angle of incidence
    double worstNoise() const;
};

// Called now and then from the calling thread: the stage of the work, and the rays traced
// in it so far of all it traces.
using BtdfProgress = std::function<void(const std::string& stage, std::uint64_t done, std::uint64_t total)>;

BtdfTable measureBtdf(diffuser::plugin::ScatterFunction scatter, const Plate& diffuser, const BtdfGrid& grid,
                      const BtdfOptions& options, WorkerPool& pool, const BtdfProgress& progress = {});

// The smoothing width h (degrees) for a diffuser: a quarter of its narrower angle (or of
// the 0.01° the library uses for an unlisted pair), at most 5°.
double btdfSmoothing(const Plate& diffuser);

// The whole file: comment lines (each given line is prefixed with "# "), the header, the
// data block.
std::string formatBsdf(const BtdfTable& table, const std::vector<std::string>& comments);

}  // namespace preview
