// Tabulated BTDF of the diffusing plate; see Btdf.h for the angles and the estimator.
#include "Btdf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

#include "interface/UserParameters.h"
#include "tools/common/SeedMix.h"

namespace preview {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLargestSmoothing = 5.0;  // degrees: wide patterns need no wider cells
constexpr std::uint64_t kLargestBatch = 2000000;  // rays; about 110 MB while traced
constexpr double kHorizonCosine = 0.03489949670250097;  // sin 2°: 2° above the horizon
double radians(double deg) { return deg * (kPi / 180.0); }
double degrees(double rad) { return rad * (180.0 / kPi); }
using diffuser::tools::mix64;  // independent-looking seeds for the batches of a run

// The buffer is ample for the two formats used here, "%.10g" and "%.5e", so no number is cut.
void appendNumbers(std::ostringstream& out, const std::vector<double>& values, const char* format) {
    char buffer[64];
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, format, values[i]);
        if (i) out << ' ';
        out << buffer;
    }
    out << '\n';
}

}  // namespace

// Both 0 and 360 are included, so a step of 5 gives 73 values for 72 distinct directions. Rounding
// the quotient keeps a step such as 0.1 from losing its last value; the grid must have passed
// checkBtdfGrid().
std::vector<double> BtdfGrid::azimuths() const {
    std::vector<double> a;
    const auto steps = static_cast<int>(std::lround(360.0 / azimuthStep));
    for (int i = 0; i <= steps; ++i) a.push_back(i * azimuthStep);
    return a;
}

// Builds the list from runs that widen away from the beam, where the pattern changes more slowly.
std::vector<double> defaultRadialAngles(double maxIncidence) {
    std::vector<double> r;
    auto run = [&r](double from, double to, double step) {
        const auto n = static_cast<int>(std::lround((to - from) / step));
        for (int i = 0; i <= n; ++i) {
            const double v = from + i * step;
            // Each run starts on the value the last one ended with, and this test drops the
            // repeat. Rounding to six decimals turns 3 * 0.05 = 0.15000000000000002 back into
            // 0.15.
            if (r.empty() || v > r.back() + 1e-9) r.push_back(std::round(v * 1e6) / 1e6);
        }
    };
    run(0.0, 1.0, 0.05);
    run(1.0, 3.0, 0.2);
    run(3.0, 10.0, 0.5);
    run(10.0, 30.0, 1.0);
    run(30.0, 90.0, 2.0);
    // A beam tilted by t has directions on the exit side up to 90 + t from its axis. The end is
    // rounded up to a whole step of 2: 80 gives 170, and 75 gives 166 rather than 165. The small
    // subtraction stops a rounding error from adding a step.
    const double end = std::min(180.0, 90.0 + maxIncidence);
    if (end > 90.0) run(90.0, 90.0 + 2.0 * std::ceil((end - 90.0) / 2.0 - 1e-9), 2.0);
    return r;
}

BtdfGrid defaultBtdfGrid() {
    BtdfGrid grid;
    for (int i = 0; i <= 8; ++i) grid.incidence.push_back(10.0 * i);
    grid.azimuthStep = 5.0;
    // The argument equals the largest incidence above, so the rings reach the horizon for each
    // angle in the list.
    grid.radial = defaultRadialAngles(80.0);
    return grid;
}

// Returns the first rule the grid breaks, or an empty text. The comparisons are written as a
// negated "in range", so a NaN fails them too.
std::string checkBtdfGrid(const BtdfGrid& grid) {
    if (grid.incidence.empty()) return "no angle of incidence";
    for (double a : grid.incidence) {
        if (!(a >= 0.0 && a < 90.0)) return "angles of incidence must lie in [0, 90)";
    }
    const double steps = 360.0 / grid.azimuthStep;
    // The range is tested first, so a step of 0, whose quotient is infinite, is refused before the
    // whole-number test matters. A step of 7 gives 51.43 cells and is refused there.
    if (!(grid.azimuthStep > 0.0 && grid.azimuthStep <= 180.0) ||
        std::fabs(steps - std::round(steps)) > 1e-9) {
        return "the azimuth step must divide 360";
    }
    if (grid.radial.size() < 2 || grid.radial.front() != 0.0) {
        return "radial angles must start at 0 and have at least two values";
    }
    for (std::size_t i = 1; i < grid.radial.size(); ++i) {
        if (!(grid.radial[i] > grid.radial[i - 1])) return "radial angles must rise";
    }
    if (!(grid.radial.back() <= 180.0)) return "radial angles must not exceed 180";
    return "";
}

// Sets up three perpendicular unit vectors around the undeflected beam D. Azimuth 0 leans from D
// towards the plate's normal: at 30° incidence, radial 30 and azimuth 0 is the normal itself,
// while radial 60 and azimuth 180 lies in the plate's plane.
ScatterFrame::ScatterFrame(double incidenceDeg) {
    const double t = radians(incidenceDeg);
    D_ = {-std::sin(t), 0.0, std::cos(t)};
    e0_ = {std::cos(t), 0.0, std::sin(t)};
    e90_ = {0.0, 1.0, 0.0};  // D × e0
}

void ScatterFrame::anglesOf(const Direction& u, double& radialDeg, double& azimuthDeg) const {
    const double along = dot(u, D_);
    const double a = dot(u, e0_), b = dot(u, e90_);
    // atan2 stays accurate close to the beam, where an arc cosine would lose digits, and does not
    // need u to be exactly of unit length.
    radialDeg = degrees(std::atan2(std::sqrt(a * a + b * b), along));
    double phi = degrees(std::atan2(b, a));
    if (phi < 0.0) phi += 360.0;
    // A tiny negative angle plus 360 can round to exactly 360, so this second test is needed to
    // keep the result in [0, 360).
    if (phi >= 360.0) phi -= 360.0;
    azimuthDeg = phi;
}

// The inverse of anglesOf(); the constructor of BtdfAccumulator uses it to find how high above the
// plate a cell lies.
Direction ScatterFrame::directionAt(double radialDeg, double azimuthDeg) const {
    const double r = radians(radialDeg), p = radians(azimuthDeg);
    const double c = std::cos(r), s = std::sin(r);
    const double a = s * std::cos(p), b = s * std::sin(p);
    return {c * D_.x + a * e0_.x + b * e90_.x, c * D_.y + a * e0_.y + b * e90_.y,
            c * D_.z + a * e0_.z + b * e90_.z};
}

// Only the beam's direction changes; the plate itself is a copy. The azimuth must agree with D in
// ScatterFrame, or the radial angles would be measured from a direction the beam does not take.
Plate btdfPlate(const Plate& diffuser, double incidenceDeg) {
    Plate p = diffuser;
    p.incidence = incidenceDeg;
    p.azimuth = 180.0;  // in the xz-plane, towards −x
    return p;
}

BtdfAccumulator::BtdfAccumulator(const BtdfGrid& grid, double incidenceDeg, double smoothingDeg)
    : grid_(grid), frame_(incidenceDeg), incidence_(incidenceDeg) {
    const auto& r = grid.radial;
    const std::size_t last = r.size() - 1;
    const double halfStep = 0.5 * grid.azimuthStep, halfH = 0.5 * smoothingDeg;
    for (std::size_t j = 0; j <= last; ++j) {
        Ring ring{};
        // A ring reaches halfway to its neighbours, the last as far beyond its angle as before it,
        // and is then widened to at least the smoothing width. With 1° smoothing the ring at 1.2
        // between 1.0 and 1.4 grows from 1.1..1.3 to 0.7..1.7, so rings may overlap and one ray
        // may count in several.
        const double lo = j == 0 ? 0.0 : 0.5 * (r[j - 1] + r[j]);
        const double hi = j == last ? r[j] + 0.5 * (r[j] - r[j - 1]) : 0.5 * (r[j] + r[j + 1]);
        ring.lo = std::max(0.0, std::min(lo, r[j] - halfH));
        ring.hi = std::min(180.0, std::max(hi, r[j] + halfH));
        // A cell at radial angle r_j spans h/2 of arc to either side when its azimuth
        // half-width w has sin w · sin r_j = sin(h/2). The cap around D, and a ring too small
        // for that, is one cell all round.
        const double sine = std::sin(radians(r[j]));
        const double reach = std::sin(radians(halfH));
        // At radial 30 with 5° smoothing this is asin(0.0436 / 0.5), about 5°, so with a 5°
        // azimuth step neighbouring cells overlap. At radial 2 the sine is 0.0349, less than
        // 0.0436, and the ring becomes one cell. That test also keeps the division away from a
        // zero sine.
        ring.halfWidth = j == 0 || reach >= sine ? 180.0 : std::max(halfStep, degrees(std::asin(reach / sine)));
        rings_.push_back(ring);
    }
    // The last azimuth, 360, is the same direction as 0 and gets no cell of its own.
    azimuthCells_ = grid.azimuths().size() - 1;
    counts_.assign(r.size() * azimuthCells_, 0);

    // Projected solid angle of every cell: the integral of max(cos θs, 0) over it, by the
    // midpoint rule on a fine mesh (the clip at the plate's horizon has no closed form).
    constexpr int kMesh = 12;
    projected_.assign(r.size() * azimuthCells_, 0.0);
    for (std::size_t j = 0; j < r.size(); ++j) {
        const Ring& ring = rings_[j];
        const bool whole = ring.halfWidth >= 180.0;
        const double width = whole ? 360.0 : 2.0 * ring.halfWidth;
        const double dr = radians(ring.hi - ring.lo) / kMesh, dphi = radians(width) / kMesh;
        // A ring that is one cell uses only its first column; add() and row() follow the same
        // rule, and the other columns stay 0.
        for (std::size_t i = 0; i < (whole ? 1 : azimuthCells_); ++i) {
            const double phi0 = whole ? 0.0 : i * grid.azimuthStep - ring.halfWidth;
            double sum = 0.0;
            for (int a = 0; a < kMesh; ++a) {
                const double rr = ring.lo + (a + 0.5) * (ring.hi - ring.lo) / kMesh;
                const double sine = std::sin(radians(rr));
                for (int b = 0; b < kMesh; ++b) {
                    // The plate's normal is the z axis, so the z component is cos θs; the sine is
                    // the solid angle's own factor for the ring at this radial angle.
                    const double cosTheta_s = frame_.directionAt(rr, phi0 + (b + 0.5) * width / kMesh).z;
                    if (cosTheta_s > 0.0) sum += cosTheta_s * sine;
                }
            }
            projected_[j * azimuthCells_ + i] = sum * dr * dphi;
        }
    }

    const auto azimuths = grid.azimuths();
    aboveHorizon_.resize(projected_.size());
    for (std::size_t k = 0; k < aboveHorizon_.size(); ++k) {
        // Judged at the cell's centre, not over its whole extent; row() uses these flags to choose
        // the cells that set the peak and the noise.
        const double cosTheta_s = frame_.directionAt(r[k / azimuthCells_], azimuths[k % azimuthCells_]).z;
        aboveHorizon_[k] = cosTheta_s >= kHorizonCosine;
    }
}

// Counts one ray that left the plate in every cell whose extent holds it. Each cell is a separate
// estimate with its own solid angle, so the overlaps do not distort the values, but the cell
// counts do not add up to the number of rays.
void BtdfAccumulator::add(const Direction& u) {
    ++out_;
    double radial, azimuth;
    frame_.anglesOf(u, radial, azimuth);
    bool counted = false;
    // Rings whose radial extent holds the ray: the extents' both ends rise with j.
    const auto first = std::lower_bound(rings_.begin(), rings_.end(), radial,
                                        [](const Ring& ring, double v) { return ring.hi < v; });
    for (auto ring = first; ring != rings_.end() && ring->lo <= radial; ++ring) {
        const std::size_t j = static_cast<std::size_t>(ring - rings_.begin());
        std::uint32_t* cells = &counts_[j * azimuthCells_];
        counted = true;
        if (ring->halfWidth >= 180.0) {
            ++cells[0];  // one cell around the whole ring; its value stands in every column
            continue;
        }
        const double step = grid_.azimuthStep;
        // Picks the columns whose centres lie within the half-width of the ray. With step 5,
        // half-width 6 and azimuth 358 these are 71 and 72, and 72 wraps round to column 0.
        const auto lo = static_cast<long>(std::ceil((azimuth - ring->halfWidth) / step));
        const auto hi = static_cast<long>(std::floor((azimuth + ring->halfWidth) / step));
        const auto n = static_cast<long>(azimuthCells_);
        // The second condition stops after one full turn, so no column counts the same ray twice;
        // the doubled remainder below also brings a negative index into range.
        for (long i = lo; i <= hi && i < lo + n; ++i) {
            ++cells[static_cast<std::size_t>(((i % n) + n) % n)];
        }
    }
    if (!counted) ++outside_;
}

// Turns the counts so far into BTDF values without changing them, so it can be called after each
// batch. With no rays launched, the values and fractions are 0.
BtdfAccumulator::Row BtdfAccumulator::row(std::uint64_t raysLaunched) const {
    Row row;
    row.incidence = incidence_;
    row.rays = raysLaunched;
    const double n = static_cast<double>(raysLaunched);
    row.tis = n > 0 ? static_cast<double>(out_) / n : 0.0;
    row.outside = n > 0 ? static_cast<double>(outside_) / n : 0.0;
    const std::size_t radials = grid_.radial.size();
    std::vector<double> value(radials * azimuthCells_, 0.0), noise(value.size(), 0.0);
    for (std::size_t j = 0; j < radials; ++j) {
        const bool wholeRing = rings_[j].halfWidth >= 180.0;
        for (std::size_t i = 0; i < azimuthCells_; ++i) {
            const std::size_t cell = j * azimuthCells_ + (wholeRing ? 0 : i);
            const std::uint32_t count = counts_[cell];
            // Power in the cell over its projected solid angle: a cell wholly below the
            // plate's horizon receives nothing.
            if (n > 0 && count > 0 && projected_[cell] > 0.0) {
                // For example, 400 of 1,000,000 rays in a cell of projected solid angle 0.01 give
                // 400 / (1000000 * 0.01) = 0.04 per steradian, with a relative noise of 1 /
                // sqrt(400) = 5 %.
                value[j * azimuthCells_ + i] = count / (n * projected_[cell]);
                noise[j * azimuthCells_ + i] = 1.0 / std::sqrt(static_cast<double>(count));
            }
        }
    }
    // Peak and noise away from the plate's horizon, where the BTDF divides by a vanishing
    // cosine and no finite number of rays settles it.
    for (std::size_t k = 0; k < value.size(); ++k) {
        if (aboveHorizon_[k]) row.peak = std::max(row.peak, value[k]);
    }
    // Needs the finished peak, hence a second loop. Only cells of at least a tenth of the peak
    // count, since the sparsely hit tail would otherwise decide how long a run goes on.
    for (std::size_t k = 0; k < value.size(); ++k) {
        if (aboveHorizon_[k] && row.peak > 0 && value[k] >= 0.1 * row.peak) {
            row.noise = std::max(row.noise, noise[k]);
        }
    }
    row.btdf.assign(azimuthCells_ + 1, std::vector<double>(radials, 0.0));
    for (std::size_t i = 0; i <= azimuthCells_; ++i) {
        const std::size_t column = i == azimuthCells_ ? 0 : i;  // 360 repeats 0
        for (std::size_t j = 0; j < radials; ++j) row.btdf[i][j] = value[j * azimuthCells_ + column];
    }
    return row;
}

// A quarter of the narrower angle, at most 5°: 10° gives 2.5° and 30° gives 5°. A pair that is not
// listed is smoothed as for the fallback angle, whatever angles the plate carries.
double btdfSmoothing(const Plate& diffuser) {
    const bool listed = diffuser::isListedPair(diffuser.angleX, diffuser.angleY);
    const double narrower = listed ? std::min(diffuser.angleX, diffuser.angleY) : diffuser::kFallbackAngleDeg;
    return std::min(kLargestSmoothing, 0.25 * narrower);
}

double BtdfTable::worstNoise() const {
    double worst = 0.0;
    for (const auto& r : rows) worst = std::max(worst, r.noise);
    return worst;
}

// Measures each angle of incidence on its own, tracing batches into one accumulator until the
// noise target or the ray limit is met. A fixed number of rays, when given, replaces both.
BtdfTable measureBtdf(diffuser::plugin::ScatterFunction scatter, const Plate& diffuser, const BtdfGrid& grid,
                      const BtdfOptions& options, const BtdfProgress& progress) {
    BtdfTable table{diffuser, grid, {}};
    for (std::size_t k = 0; k < grid.incidence.size(); ++k) {
        const Plate plate = btdfPlate(diffuser, grid.incidence[k]);
        BtdfAccumulator cells(table.grid, grid.incidence[k], btdfSmoothing(diffuser));
        std::uint64_t rays = 0;
        BtdfAccumulator::Row row;
        const std::uint64_t target = options.fixedRays ? options.fixedRays : options.maxRays;
        for (std::uint64_t batch = 0;; ++batch) {
            // Batches grow with the rays traced, so a long run checks its noise a few dozen
            // times, not thousands; the tracer keeps a batch's rays in memory, so they stop
            // growing at kLargestBatch.
            const std::uint64_t size = std::min(kLargestBatch, std::max(options.batchRays, rays / 4));
            const std::uint64_t count = std::min(size, target - rays);
            // The incidence index fills the upper 32 bits and the batch number the lower, so each
            // batch has its own input to the mix. The seed does not depend on the number of
            // threads.
            const std::uint64_t seed = mix64(options.seed ^ mix64((k << 32) + batch + 1));
            const Trace trace = traceBeam(scatter, plate, seed, count, options.threads);
            for (const RayOutcome& ray : trace.rays) {
                if (ray.fate == RayFate::kOut) cells.add(ray.inAir);
            }
            rays += count;
            if (progress) progress(k, rays);
            // Computed from all rays of this incidence, not just the last batch, so the noise
            // tested below is that of the values that would be stored.
            row = cells.row(rays);
            if (rays >= target || (!options.fixedRays && row.noise <= options.noiseTarget)) break;
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

// Writes the header with the three angle lists, then one block per incidence: its TIS line and one
// line per azimuth, holding a number for each radial angle. Each count must match the list that
// follows it, and the rows must keep the order of the incidence list.
std::string formatBsdf(const BtdfTable& table, const std::vector<std::string>& comments) {
    std::ostringstream out;
    for (const std::string& line : comments) out << "# " << line << '\n';
    const auto azimuths = table.grid.azimuths();
    out << "Source Measured\n"
        << "Symmetry Asymmetrical\n"
        << "SpectralContent Monochrome\n"
        << "ScatterType BTDF\n"
        << "SampleRotation 1\n0\n"
        << "AngleOfIncidence " << table.grid.incidence.size() << '\n';
    appendNumbers(out, table.grid.incidence, "%.10g");
    out << "ScatterAzimuth " << azimuths.size() << '\n';
    appendNumbers(out, azimuths, "%.10g");
    out << "ScatterRadial " << table.grid.radial.size() << '\n';
    appendNumbers(out, table.grid.radial, "%.10g");
    out << "\nMonochrome\nDataBegin\n";
    char tis[64];
    for (const auto& row : table.rows) {
        std::snprintf(tis, sizeof tis, "%.6f", row.tis);
        out << "TIS " << tis << '\n';
        // The exponent format keeps six significant digits at any size, where fixed decimals would
        // flatten the faint tail to 0.
        for (const auto& values : row.btdf) appendNumbers(out, values, "%.5e");
    }
    out << "DataEnd\n";
    return out.str();
}

}  // namespace preview
