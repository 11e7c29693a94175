// The text of the BSDF export: the file's comment lines and name, the line printed once
// it is written, and the warning for a noisy table.
#include "tools/preview/program/report/BsdfText.h"

#include <algorithm>
#include <cmath>

#include "DiffuserVersion.h"
#include "interface/UserParameters.h"
#include "tools/preview/bsdf/GridRefinement.h"
#include "tools/preview/program/report/ReportParts.h"

namespace preview {

using namespace report;

namespace {

// The width across the plane of incidence of a blend against the density's, as the file's
// comments state it.
std::string acrossPlane(double relative) {
    // The sign is taken off for the number and given back as a word: a `relative` of -0.25 reads
    // as narrower, 0.25 as wider.
    const std::string by = percent(std::fabs(relative));
    // Compares the printed texts, not the numbers, so that a difference too small to show is
    // called equally wide instead of "0 % wider" in some rounded form.
    if (by == percent(0.0)) return "there as wide across the plane of incidence as the density";
    return "there " + by + (relative < 0.0 ? " narrower" : " wider") + " across the plane of incidence than the density";
}

}  // namespace

// Two kinds of table share the opening lines and then part. One computed from the density
// describes its check, grid and interpolation errors and returns early; a traced one describes its
// ray counts, smoothing and noise. `seed` is used for the traced kind only.
std::vector<std::string> bsdfComments(const LibraryDescription& library, std::uint64_t seed,
                                      const BtdfTable& t, const CatalogueStanding& standing) {
    const Plate& p = t.diffuser;
    std::vector<std::string> c;
    c.push_back("Tabulated BTDF of the elliptical diffuser on a thin plate, traced by " + std::string(kProgram) +
                " " + diffuser::kVersion);
    c.push_back("library: " + library.path + ", version " + library.version);
    c.push_back("parameters: 1 \"" + library.parameter1 + "\", 2 \"" + library.parameter2 + "\"");
    // Whether the pair is listed comes from `standing`, not from a lookup here. For an unlisted
    // pair the fallback is stated as the library's own behaviour only if its version is known;
    // otherwise the sentence claims it for the model's catalogue alone.
    c.push_back("diffuser: X direction angle " + formatAngle(p.angleX) + " deg, Y direction angle " +
                formatAngle(p.angleY) + " deg" +
                (standing.listed ? ""
                 : library.versionKnown
                     ? " (not listed: the library uses its " + formatAngle(diffuser::kFallbackAngleDeg) + " deg fallback)"
                     : " (not listed: the model's catalogue replaces it by the " +
                           formatAngle(diffuser::kFallbackAngleDeg) + " deg fallback)"));
    if (t.fromDensity)
        c.push_back(
            "computed, not measured: the values are the plate model's density below, the library checked "
            "against it (the header's Source keyword allows only Measured)");
    else
        c.push_back(
            "computed, not measured: the values come from tracing the library's scatter call through the "
            "plate model below (the header's Source keyword allows only Measured)");
    c.push_back("plate: diffuser on the front face, substrate index " + formatAngle(p.index) +
                ", flat back face into air");
    // Everything that applies only to density tables sits in this block, which ends in its own
    // return, so the ray counts, seed and noise lines further down never appear for them.
    if (t.fromDensity) {
        c.push_back("checked: " + std::to_string(t.checkedRays) + " rays traced through the library at each of " +
                    std::to_string(t.checkedBlocks) +
                    " blocks (seed 1) agree with the density by a chi-square test "
                    "over cells of direction cosines, the shares transmitted, lost and blocked");
        for (const std::string& line : bsdfConventionComments(t)) c.push_back(line);
        c.push_back(
            "values: BTDF in 1/sr (transmitted power per solid angle per unit incident power, over the cosine "
            "from the normal), the model's density at each grid direction (point values: no cells, no noise); "
            "0 at and below the plate's horizon");
        // The two wordings make different promises. With withinBound set, the tolerance is stated
        // as kept, apart from the steps named; without it, refinement ended at the size budget and
        // the line gives the miss that remains, t.interpolationMiss, instead of a bound.
        if (t.withinBound)
            c.push_back(
                "grid: radial angles and azimuths halved where needed so that a value halfway between "
                "neighbouring rows, read linearly, is within " +
                percent(kInterpolationTolerance) +
                " of the density wherever it is above " + percent(kInterpolationFloor) +
                " of its block's peak, at every rotation and angle of incidence listed (except where the "
                "density itself steps: at the horizon, the accept rule's steps and rows " +
                formatAngle(kFinestRadialStep) + " deg radially or " + formatAngle(kFinestAzimuthStep) +
                " deg in azimuth apart)");
        else
            c.push_back(
                "grid: radial angles and azimuths halved where linear interpolation between neighbouring "
                "rows missed the density by more than " +
                percent(kInterpolationTolerance) +
                " (where it is "
                "above " +
                percent(kInterpolationFloor) +
                " of its block's peak) until the file's size "
                "budget stopped it: halfway between rows a reader's value may miss the density by up to " +
                percent(t.interpolationMiss) + " of it");
        // One sentence put together from optional pieces, so their joints matter: the rotation
        // piece ends in "and" and relies on an incidence piece following it. That is why the case
        // of a single incidence adds words of its own instead of nothing.
        std::string blending =
            "between blocks: the table is exact at its rotations and angles of incidence; a reader "
            "blending two neighbouring blocks linearly, halfway between them, misplaces (the "
            "integral of |blend - density| cos over the density's power)";
        // Blending needs two neighbours, so this piece is left out for a table with a single
        // rotation. The worst case is given with its place and with how the blend's width compares
        // there.
        if (t.grid.rotation.size() > 1)
            blending += " up to " + percent(t.blendRotation) + " of the power halfway between two rotations (worst at " +
                        formatAngle(t.blendRotationAt) + " deg, incidence " + formatAngle(t.blendRotationIncidence) +
                        " deg, " + acrossPlane(t.blendRotationWidth) + ") and";
        // The rotation of the worst case is named only if the table has more than one, since with
        // a single rotation it would tell the reader nothing.
        if (t.grid.incidence.size() > 1)
            blending += " up to " + percent(t.blendIncidence) + " halfway between two angles of incidence (worst at " +
                        formatAngle(t.blendIncidenceAt) + " deg" +
                        (t.grid.rotation.size() > 1 ? ", rotation " + formatAngle(t.blendIncidenceRotation) + " deg" : "") +
                        ", " + acrossPlane(t.blendIncidenceWidth) + ")";
        else
            blending += " nothing between angles of incidence: there is one";
        c.push_back(blending);
        c.push_back(
            "TIS: the density's share of the incident power leaving through the back face: it takes off the "
            "front face's Fresnel reflection (the library's transmittance test) and the rays totally reflected "
            "at the back face, but not the back face's own Fresnel reflection (about 4 % at normal "
            "incidence), which the plate model does not trace");
        return c;
    }
    // From here on the table is a traced one. One count is listed for each entry of t.rows, in
    // order, and the note about rotations is added only if more than one was traced.
    std::string rays = "rays per angle of incidence:";
    for (const auto& row : t.rows) rays += " " + std::to_string(row.rays);
    c.push_back(rays + (t.traced.size() > 1 ? " (traced rotation by rotation)" : "") + "; seed " + std::to_string(seed));
    for (const std::string& line : bsdfConventionComments(t)) c.push_back(line);
    c.push_back(
        "values: BTDF in 1/sr (transmitted power per solid angle per unit incident power, over the "
        "cosine from the normal), each its cell's share of the incident power over the cell's projected "
        "solid angle, within twice the smoothing width of the direct transmission a local quadratic fit "
        "(smoothing width " +
        formatAngle(btdfSmoothing(p)) + " deg); 0 below the plate's horizon");
    c.push_back(
        "TIS: the fraction of the incident power leaving through the back face: it takes off the front "
        "face's Fresnel reflection (the library's transmittance test) and the rays totally reflected at the "
        "back face, but not the back face's own Fresnel reflection (about 4 % at normal incidence), which "
        "the plate model does not trace");
    // Both figures come from one pass: the incidence of the row that reaches worstNoise(), the
    // last such row on a tie, and the largest share of power beyond the grid's last radial angle.
    double worstAt = 0.0, outside = 0.0;
    for (const auto& row : t.rows) {
        if (row.noise >= t.worstNoise()) worstAt = row.incidence;
        outside = std::max(outside, row.outside);
    }
    c.push_back("relative noise (standard error) at most " + percent(t.worstNoise()) +
                " wherever the BTDF is above a tenth of its peak (largest at incidence " + formatAngle(worstAt) +
                " deg; peak and noise taken at least 2 deg above the plate's horizon)");
    c.push_back("transmitted power beyond the last radial angle: at most " + percent(outside) + " of the incident");
    return c;
}

// Only the two angles enter the name, in formatAngle's spelling, so the same pair always leads to
// the same file name whatever the index or the kind of table.
std::string bsdfFileName(const Plate& plate) {
    return "diffuser-" + formatAngle(plate.angleX) + "x" + formatAngle(plate.angleY) + ".bsdf";
}

// Reads rows[0] and incidence[0] unchecked, so the table must not be empty. The number of
// rotations is mentioned only above one, and the last words depend on the kind of table: one from
// the density names its source where a traced one gives its noise.
std::string bsdfSummary(const std::string& label, const std::string& path, const BtdfTable& table) {
    // The TIS with four decimals, as the ray fractions are printed.
    const std::size_t rotations = table.grid.rotation.size();
    return label + ": " + path + ", " + (rotations > 1 ? std::to_string(rotations) + " rotations, " : "") +
           std::to_string(table.grid.incidence.size()) + " angles of incidence, TIS " +
           formatFraction(static_cast<std::uint64_t>(std::llround(table.rows[0].tis * 1e6)), 1000000) + " at " +
           formatAngle(table.grid.incidence[0]) + " deg, " +
           (table.fromDensity ? std::string("from the density") : "noise at most " + percent(table.worstNoise()));
}

// The limit is tested on worstNoise() alone, without asking fromDensity, so whether a density
// table can be warned about depends on what that method returns for it. An empty result means no
// warning.
std::optional<std::string> bsdfNoiseWarning(const std::string& label, const BtdfTable& table) {
    if (table.worstNoise() <= 0.05) return std::nullopt;
    return label +
           " is noisier than 5 % where the BTDF is above a tenth of its peak; allow more rays with "
           "--bsdf-max-rays";
}

}  // namespace preview
