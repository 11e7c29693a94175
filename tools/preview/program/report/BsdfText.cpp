// The text of the BSDF export: the file's comment lines and name, the line printed once
// it is written, and the warning for a noisy table.
#include "tools/preview/program/report/BsdfText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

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
    // The sign of `relative` is spent on the choice of word, so the figure itself is printed from
    // the magnitude: -0.2 is told as narrower, 0.2 as wider.
    const std::string by = percent(std::fabs(relative));
    // The comparison is between printed texts, not numbers. A difference too small to show after
    // rounding counts as equal width, so the comment never claims a blend is narrower or wider by
    // a printed zero.
    if (by == percent(0.0)) return "there as wide across the plane of incidence as the density";
    return "there " + by + (relative < 0.0 ? " narrower" : " wider") + " across the plane of incidence than the density";
}

// "1.2e+06": a count of attempts, three significant digits.
std::string attemptsText(std::uint64_t n) {
    // Three significant digits keep the text short whatever the count: 500 gives "500", 1200000
    // gives "1.2e+06", and the largest 64-bit count needs only eight characters. The rounding of
    // very large counts to double is far below the digits shown.
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", static_cast<double>(n));
    return text;
}

// "rotation 45 deg, incidence 20 deg" (no rotation for a table of one).
std::string blockPlace(const BtdfTable& t, double rotation, double incidence) {
    return (t.grid.rotation.size() > 1 ? "rotation " + formatAngle(rotation) + " deg, " : std::string()) +
           "incidence " + formatAngle(incidence) + " deg";
}

}  // namespace

// Each entry is a clause without capital or full stop, because bsdfComments and bsdfUnfitWarning
// both join them with "; ". Both also take an empty vector to mean that the table is fit. The
// limits are strict, so a figure exactly at its limit adds no reason.
std::vector<std::string> bsdfUnfitReasons(const BtdfTable& t) {
    std::vector<std::string> why;
    // A traced table gets no reasons here; bsdfNoiseWarning judges it by its noise instead and in
    // turn passes over tables from the density. One table can therefore bring at most one of the
    // two warnings.
    if (!t.fromDensity) return why;
    // With a single rotation a reader has no neighbour to blend with, so the blend figure is not
    // consulted. The same holds for a single angle of incidence below.
    if (t.grid.rotation.size() > 1 && t.blendRotation > kUsableMisplaced)
        why.push_back("a reader blending two neighbouring rotations misplaces up to " + percent(t.blendRotation) +
                      " of the power");
    if (t.grid.incidence.size() > 1 && t.blendIncidence > kUsableMisplaced)
        why.push_back("blending two neighbouring angles of incidence up to " + percent(t.blendIncidence));
    // The miss halfway between rows and the miss at a cell's centre make one reason, led by the
    // larger: 0.04 and 0.13 are reported as 0.13.
    const double rows = std::max(t.interpolationMiss, t.centreMiss);
    if (rows > kUsableMisplaced)
        why.push_back("between rows a reader's value may miss the density by up to " + percent(rows) + " of it");
    // integralOff is signed, so the limit is tested on its magnitude and the sign picks the word:
    // -0.07 passes the 0.05 limit and is reported as below the TIS.
    if (std::fabs(t.integralOff) > kUsableIntegral)
        why.push_back("a reader's integral of a block is up to " + percent(std::fabs(t.integralOff)) +
                      (t.integralOff > 0.0 ? " above" : " below") + " its TIS");
    return why;
}

// Builds the lines in the order they stand in the file: title, any unfitness notice, library,
// parameters and plate, then one of two endings. A table from the density takes the first ending
// and returns there; what follows that return describes traced rays only, and `seed` is printed
// only there.
std::vector<std::string> bsdfComments(const LibraryDescription& library, std::uint64_t seed,
                                      const BtdfTable& t) {
    const Plate& p = t.plate;
    std::vector<std::string> c;
    c.push_back("Tabulated BTDF of the elliptical diffuser on a thin plate, " +
                std::string(t.fromDensity ? "computed by " : "traced by ") + kProgram + " " + diffuser::kVersion +
                (t.fromDensity ? " from the plate model's density" : " through the library"));
    const std::vector<std::string> unfit = bsdfUnfitReasons(t);
    // The notice comes straight after the title so that a reader meets it before any of the
    // figures.
    if (!unfit.empty()) {
        std::string why;
        // The separator is left out only while `why` is still empty, that is before the first
        // reason.
        for (const std::string& reason : unfit) why += (why.empty() ? "" : "; ") + reason;
        c.push_back("NOT A TABLE TO STAND FOR THE DIFFUSER: " + why + " (more than the " + percent(kUsableMisplaced) +
                    " of the power or of a value, or " + percent(kUsableIntegral) +
                    " of the TIS, that a table is allowed here)");
        // A table cut to one rotation has no rotations to blend, so that reason cannot arise for
        // it; this is why it is offered only where there are several. The limits on incidence,
        // rows and integral still apply to such a table.
        c.push_back(t.grid.rotation.size() > 1
                        ? "use the DLL; or a table for one plane of incidence: --bsdf-rotations 90 tabulates the one "
                          "sample rotation 90 (the plane of incidence the sample's xz-plane, which holds its X "
                          "direction) at every angle of incidence, and a reader turns that one pattern with every "
                          "plane of incidence, so it holds for light in that plane only"
                        : "use the DLL: it is exact at every angle of incidence");
    }
    // Only the file name goes in, not the folders of the machine that ran this. u8path reads the
    // path as UTF-8 whatever the system's code page. The concatenation needs C++17's u8string,
    // which returns std::string; in C++20 it returns std::u8string, which does not join to one.
    c.push_back("library: " + std::filesystem::u8path(library.path).filename().u8string() + ", version " +
                library.version);
    c.push_back("parameters: 1 \"" + library.parameter1 + "\", 2 \"" + library.parameter2 + "\"");
    // A listed pair gets no remark. For an unlisted one the text speaks of the library's own
    // fallback only when its version is known; otherwise it claims no more than what the model's
    // catalogue does.
    c.push_back("diffuser: X direction angle " + formatAngle(p.diffuser.angleX()) + " deg, Y direction angle " +
                formatAngle(p.diffuser.angleY()) + " deg" +
                (p.diffuser.listed() ? ""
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
    if (t.fromDensity) {
        // The seed named here belongs to the check and is fixed text; it is not the run's `seed`.
        c.push_back("checked: " + std::to_string(t.checkedRays) + " rays traced through the library at each of " +
                    std::to_string(t.checkedBlocks) +
                    " blocks (seed 1) agree with the density by a chi-square test "
                    "over cells of direction cosines, the shares transmitted, lost and blocked");
        for (const std::string& line : bsdfConventionComments(t)) c.push_back(line);
        // Zero attempts means no swept accept share entered the density, so the wording claims
        // exactness throughout. Otherwise the claim is split at the first tilt and the share's
        // standard error is quoted. The clause is spliced into the values line that follows, hence
        // no capital or full stop.
        const std::string exactness =
            t.shareAttempts == 0
                ? "exact: the pair's facets never tilt past " + formatAngle(diffuser::AcceptSegments::kFirstTiltDeg) +
                      " deg, below which the accept rule keeps every attempt"
                : "exact where facets tilt less than " + formatAngle(diffuser::AcceptSegments::kFirstTiltDeg) +
                      " deg (the accept rule keeps every attempt there); where they tilt further the density "
                      "carries the accept share swept from " +
                      attemptsText(t.shareAttempts) + " attempts, whose stated error is up to " +
                      percent(t.shareError) +
                      " of a share (one standard error), and there the values and the TIS are the library's to "
                      "within that share's error";
        c.push_back(
            "values: BTDF in 1/sr (transmitted power per solid angle per unit incident power, over the cosine "
            "from the normal), the model's density at each grid direction to six digits (point values: no cells, "
            "no rays); " +
            exactness + "; 0 at and below the plate's horizon");
        const std::string judged = "every interval judged, at every rotation and angle of incidence listed, "
                                   "wherever the density is above " +
                                   percent(kInterpolationFloor) + " of its block's peak";
        // The spacing quoted is twice the finest step in each direction: a step of 0.25 deg would
        // be stated as rows 0.5 deg apart. The line on steps quotes the same text.
        const std::string finest = formatAngle(2.0 * kFinestRadialStep) + " deg radially and " +
                                   formatAngle(2.0 * kFinestAzimuthStep) + " deg in azimuth";
        const std::string halved = "grid: radial angles and azimuths halved where a value halfway between "
                                   "neighbouring rows, read linearly, missed the density by more than " +
                                   percent(kInterpolationTolerance) + " (" + judged + ")";
        // Both branches print the same two misses, the ones bsdfUnfitReasons takes the larger of.
        // When the bound was met they are stated as a limit kept, and when the size budget ended
        // the halving as an error to expect.
        if (t.withinBound)
            c.push_back(halved + ", down to rows at most " + finest +
                        " apart: halfway between rows where the density is smooth a reader's value is within " +
                        percent(t.interpolationMiss) + " of the density, at the centre of a cell read bilinearly "
                        "from its four corners within " + percent(t.centreMiss));
        else
            c.push_back(halved + ", until the file's size budget stopped it: halfway between rows where the density "
                        "is smooth a reader's value may miss the density by up to " +
                        percent(t.interpolationMiss) + " of it, at the centre of a cell read bilinearly by up to " +
                        percent(t.centreMiss));
        // Steps are told apart from the smooth regions because a linear reader spreads a jump
        // however close the rows are. stepMiss is therefore stated here only and does not count
        // among the reasons of bsdfUnfitReasons.
        c.push_back("steps: the density steps at the plate's horizon, where a facet can no longer refract the "
                    "beam, where it falls to 0 beyond the facets it reaches, at the accept share's steps in facet "
                    "tilt and at the edge of the replaced rays' cap; " +
                    (t.stepsBracketed
                         ? "rows at most " + finest +
                               " apart bracket every step a reader would otherwise miss by more than " +
                               percent(kInterpolationTolerance) + ", and within them a linear reader spreads the step"
                         : "rows at most " + finest +
                               " apart bracket them where the budget allowed (the brackets add at most " +
                               percent(kStepBracketShare) +
                               " to the file); elsewhere halfway across a step a "
                               "reader's value may miss the density by up to " +
                               percent(t.stepMiss) + " of it"));
        c.push_back("integral: a reader's integral of BTDF cos over each block, bilinear between its rows out to the "
                    "last radial angle, is within " +
                    percent(std::fabs(t.integralOff)) + " of the block's TIS (worst at " +
                    blockPlace(t, t.integralOffRotation, t.integralOffIncidence) + ", " +
                    (t.integralOff >= 0.0 ? "above" : "below") + " it)");
        // The measure tops out at 200 % when blend and density do not overlap: with a power of 1
        // each, the integral of the difference is 2 and the mean power 1. The sentence is left
        // open here and finished by the clauses below.
        std::string blending =
            "between blocks: the table holds the density at its rotations and angles of incidence; a reader "
            "blending two neighbouring blocks linearly, halfway between them, misplaces (the "
            "integral of |blend - density| cos over the mean of the blend's and the density's power, "
            "at most 200 %)";
        // This clause ends in "and", so something must follow it; both branches of the next test
        // supply the rest.
        if (t.grid.rotation.size() > 1)
            blending += " up to " + percent(t.blendRotation) + " of the power halfway between two rotations (worst at " +
                        formatAngle(t.blendRotationAt) + " deg, incidence " + formatAngle(t.blendRotationIncidence) +
                        " deg, " + acrossPlane(t.blendRotationWidth) + ") and";
        if (t.grid.incidence.size() > 1)
            blending += " up to " + percent(t.blendIncidence) + " halfway between two angles of incidence (worst at " +
                        formatAngle(t.blendIncidenceAt) + " deg" +
                        (t.grid.rotation.size() > 1 ? ", rotation " + formatAngle(t.blendIncidenceRotation) + " deg" : "") +
                        ", " + acrossPlane(t.blendIncidenceWidth) + ")";
        else
            blending += " nothing between angles of incidence: there is one";
        c.push_back(blending);
        // The 4 % is the Fresnel reflection at normal incidence for an index near 1.5: ((1.5 - 1)
        // / (1.5 + 1)) squared is 0.04.
        c.push_back(
            "TIS: the density's share of the incident power leaving through the back face (exact as the values "
            "are): it takes off the "
            "front face's Fresnel reflection (the library's transmittance test) and the rays totally reflected "
            "at the back face, but not the back face's own Fresnel reflection (about 4 % at normal "
            "incidence), which the plate model does not trace");
        return c;
    }
    std::string rays = "rays per angle of incidence:";
    for (const auto& row : t.rows) rays += " " + std::to_string(row.rays);
    c.push_back(rays + (t.traced.size() > 1 ? " (traced rotation by rotation)" : "") + "; seed " + std::to_string(seed));
    for (const std::string& line : bsdfConventionComments(t)) c.push_back(line);
    // As an example of the cell rule, a cell that takes 0.01 of the incident power over a
    // projected solid angle of 0.02 sr has the value 0.5 per sr. With a smoothing width of 1 deg,
    // the quadratic fit would replace this within 2 deg of the direct transmission.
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
    double worstAt = 0.0, outside = 0.0;
    for (const auto& row : t.rows) {
        // Each match overwrites the last, so of several rows equally noisy the last one's
        // incidence is named.
        if (row.noise >= t.worstNoise()) worstAt = row.incidence;
        outside = std::max(outside, row.outside);
    }
    c.push_back("relative noise (standard error) at most " + percent(t.worstNoise()) +
                " wherever the BTDF is above a tenth of its peak (largest at incidence " + formatAngle(worstAt) +
                " deg; peak and noise taken at least 2 deg above the plate's horizon)");
    c.push_back("transmitted power beyond the last radial angle: at most " + percent(outside) + " of the incident");
    return c;
}

// The name rests on the two angles alone, as in "diffuser-10x60.bsdf". Plates that differ only in
// beam or index share a name, so they cannot lie side by side in one folder.
std::string bsdfFileName(const Plate& plate) {
    return "diffuser-" + formatAngle(plate.diffuser.angleX()) + "x" + formatAngle(plate.diffuser.angleY()) + ".bsdf";
}

// The table must hold at least one row and one angle of incidence, as the first of each is read
// without a test. The TIS printed is the first row's, paired with the first angle.
std::string bsdfSummary(const std::string& label, const std::string& path, const BtdfTable& table) {
    // The TIS with four decimals, as the ray fractions are printed.
    const std::size_t rotations = table.grid.rotation.size();
    // formatFraction takes a count out of a total, so the TIS is turned into millionths: 0.91234
    // becomes 912340 of 1000000. llround avoids the loss of a unit that a plain cast could cause,
    // and the value must not be negative, since the count is unsigned.
    return label + ": " + path + ", " + (rotations > 1 ? std::to_string(rotations) + " rotations, " : "") +
           std::to_string(table.grid.incidence.size()) + " angles of incidence, TIS " +
           formatFraction(static_cast<std::uint64_t>(std::llround(table.rows[0].tis * 1e6)), 1000000) + " at " +
           formatAngle(table.grid.incidence[0]) + " deg, " +
           (table.fromDensity ? std::string("from the density") : "noise at most " + percent(table.worstNoise()));
}

std::optional<std::string> bsdfNoiseWarning(const std::string& label, const BtdfTable& table, bool fixedRays) {
    // The limit is strict, so a table at exactly 5 % passes. The 5 % in the message is written out
    // separately and has to change along with this number.
    if (table.fromDensity || table.worstNoise() <= 0.05) return std::nullopt;
    // The advice names the option that governed the run: the ray count itself when it was given,
    // otherwise the ceiling on it.
    return label + " is noisier than 5 % where the BTDF is above a tenth of its peak; " +
           (fixedRays ? "trace more rays with a larger --bsdf-rays" : "allow more rays with --bsdf-max-rays");
}

// Takes its reasons from the same function as the file's notice, so the printed warning and the
// file cannot disagree on whether a table is fit or why.
std::optional<std::string> bsdfUnfitWarning(const std::string& label, const BtdfTable& table) {
    const std::vector<std::string> why = bsdfUnfitReasons(table);
    if (why.empty()) return std::nullopt;
    // front() needs at least one reason, which the return above ensures; the loop then starts at
    // the second.
    std::string text = label + " cannot stand for the diffuser: " + why.front();
    for (std::size_t i = 1; i < why.size(); ++i) text += "; " + why[i];
    // The choice follows the same test on rotations as the advice in bsdfComments, so a change to
    // one text should be carried to the other.
    return text + (table.grid.rotation.size() > 1
                       ? "; use the DLL; or a table for one plane of incidence (--bsdf-rotations 90: the one sample "
                         "rotation 90, which a reader turns with every plane of incidence)"
                       : "; use the DLL");
}

}  // namespace preview
