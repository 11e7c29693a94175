// The report of one diffuser, as printed: the library, the plate and the beam, the ray
// fractions, the far field's centre and widths beside the nominal angles.
#include "tools/preview/program/report/SingleReport.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "DiffuserVersion.h"
#include "interface/UserParameters.h"
#include "tools/preview/program/report/ReportParts.h"

namespace preview {

using namespace report;

namespace {

// A width as the single report gives it: the value with its unit, or why there is none.
std::string reportedWidth(const Width& w, std::uint64_t rays) {
    // With no ray in the band there is nothing to scale a ray count from: the model's
    // width, below, is the figure then.
    if (w.tooFewRays && w.raysInBand == 0)
        return "cannot be measured: no ray traced there with " + std::to_string(rays) + (rays == 1 ? " ray" : " rays") +
               " (the model's width is below)";
    if (w.tooFewRays)
        return "cannot be measured with " + std::to_string(rays) + (rays == 1 ? " ray (" : " rays (") + std::to_string(w.raysInBand) +
               " in the profile's band); about " + std::to_string(w.raysWanted) + " rays would do";
    return formatWidth(w) + (w.found ? " deg" : "");
}

// The traced widths against the density counted into the traced profiles' own bins and
// measured as they are, in standard errors; and, where the model's own width lies further
// from that figure than the traced error, that the traced width is not comparable with it.
std::string tracedAgainstModel(const Measurement& m) {
    std::string deviations, figures, apart;
    for (auto [axis, traced, seen, own] : {std::tuple{"x", &m.field.x, &m.expected.x, &m.model.x},
                                           std::tuple{"y", &m.field.y, &m.expected.y, &m.model.y}}) {
        if (!traced->found || !seen->found || !(traced->uncertainty > 0.0) || !std::isfinite(traced->uncertainty)) continue;
        const double z = (traced->fwhm - seen->fwhm) / traced->uncertainty;
        const std::string sd = std::fabs(z) < 0.05 ? "0.0" : (z > 0.0 ? "+" : "") + fixed(z, 1);
        deviations += std::string(deviations.empty() ? "" : ", ") + axis + " " + sd + " sd";
        figures += std::string(figures.empty() ? "" : ", ") + significant(seen->fwhm, 4);
        if (own->found && std::fabs(own->fwhm - seen->fwhm) > traced->uncertainty)
            apart += std::string(apart.empty() ? "" : ", ") + "along " + axis + " (" + significant(own->fwhm, 4) +
                     " against " + significant(seen->fwhm, 4) + " deg)";
    }
    if (deviations.empty()) return "";
    std::string text = "traced - model:  " + deviations + ", against the density counted into the traced profiles' bins (" +
                       figures + " deg)\n";
    if (!apart.empty())
        text += "not comparable:  the traced width with the model's own " + apart +
                ": here the width moves with the profile's centre, band or bins by more than its error\n";
    return text;
}

// The model's own figures, from its density, after the traced ones, and the verdict.
void modelFigures(std::ostringstream& out, const Measurement& m, int centreDecimals) {
    const ModelFarField& f = m.model;
    out << "model's figures: from the model's density, no ray traced (the figures above are traced through "
           "the library, for checking it)\n"
        << "model shares:    " << printf1("%.6f", f.shares.transmitted) << " transmitted by the diffuser, "
        << printf1("%.6f", f.shares.internal) << " lost to TIR at the back face, " << printf1("%.6f", f.shares.out())
        << " out of the plate\n";
    if (f.shares.out() > 0.0)
        out << "model centre:    theta x " << fixedAngle(f.centreX, centreDecimals) << " deg, theta y "
            << fixedAngle(f.centreY, centreDecimals) << " deg\n"
            << "model FWHM x:    " << formatModelWidth(f.x) << "\n"
            << "model FWHM y:    " << formatModelWidth(f.y) << "\n"
            << "model peak:      " << significant(f.peak, 4) << " W/sr per W\n";
    out << tracedAgainstModel(m);
    out << "verdict:         " << verdictLine(m.verdict) << "\n";
}

}  // namespace

std::string singleReport(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                         const Measurement& m) {
    const Plate& p = m.plate;
    std::ostringstream out;
    out << "program:         " << kProgram << " " << diffuser::kVersion << "\n"
        << "library:         " << library.path << ", version " << library.version << "\n"
        << "parameter 1:     " << library.parameter1 << "\n"
        << "parameter 2:     " << library.parameter2 << "\n"
        << "diffuser:        X " << formatAngle(p.diffuser.angleX()) << " deg, Y " << formatAngle(p.diffuser.angleY()) << " deg"
        << (m.plate.diffuser.listed() ? "" : " (" + fallbackClause(library, "unlisted", "uses") + ")")
        << "\n"
        << "beam:            incidence " << formatAngle(p.beam.incidence) << " deg from azimuth "
        << formatAngle(p.beam.azimuth) << " deg; substrate index " << formatAngle(p.index) << "\n"
        << "rays:            " << rays << " (seed " << seed << ")\n"
        << "transmitted by the diffuser:   " << fractionWithError(m.counts.transmitted, m.counts.rays) << "\n"
        << "lost to TIR at the back face:  " << fractionWithError(m.counts.internal, m.counts.rays) << "\n";
    if (m.counts.out() == 0) {
        out << "far field:       " << kNoTracedRay << " (no ray left the plate)\n";
        modelFigures(out, m, 4);
        return out.str();
    }
    // The centre to about a hundredth of the narrower width found.
    double narrower = 1.0;
    for (const Width* w : {&m.field.x, &m.field.y})
        if (w->found && w->fwhm > 0.0) narrower = std::min(narrower, w->fwhm);
    const int d = std::clamp(2 - static_cast<int>(std::floor(std::log10(narrower))), 2, 6);
    // Beside an unlisted pair's nominal angle, whose fallback the figures are: the
    // library's own when it is the diffuser's build, else only what the model assumes (the
    // verdict says whether the library does the same).
    const std::string acts =
        m.plate.diffuser.listed() ? ""
        : library.versionKnown
            ? "; unlisted, the library's fallback " + fallbackPair(" x ") + " is traced"
            : "; unlisted, the model assumes the fallback " + fallbackPair(" x ") + ", the verdict says whether the library does";
    if (m.field.x.tooFewRays || m.field.y.tooFewRays)
        out << "far-field centre: not measured (too few rays)\n";
    else
        out << "far-field centre: theta x " << fixedAngle(m.field.centreX, d) << " deg, theta y "
            << fixedAngle(m.field.centreY, d) << " deg\n";
    out
        << "FWHM along x:    " << reportedWidth(m.field.x, m.counts.rays) << " (nominal "
        << formatAngle(p.diffuser.angleX()) << acts << ")\n"
        << "FWHM along y:    " << reportedWidth(m.field.y, m.counts.rays) << " (nominal "
        << formatAngle(p.diffuser.angleY()) << acts << ")\n"
        << "widths measured: along the arcs through the centre that keep its direction cosine, along x beta y "
           "and along y beta x (the plane of incidence and the arc across it for a beam from azimuth 0), as "
           "degrees along the arc\n";
    modelFigures(out, m, d);
    return out.str();
}

}  // namespace preview
