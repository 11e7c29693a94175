// The text of the pictures: the heat map's and the profile plot's titles and facts, and
// the contact sheet's.
#include "tools/preview/program/report/PictureText.h"

#include <string>

#include "interface/UserParameters.h"
#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/program/report/ReportParts.h"

namespace preview {

using namespace report;

namespace {

// "normal incidence", "incidence 30°", "incidence 30° az 20°": the beam as a title names it.
std::string beamTitle(const Plate& beam) {
    std::string text = beam.incidence == 0.0 ? "normal incidence" : "incidence " + formatAngle(beam.incidence) + kDegree;
    if (beam.incidence != 0.0 && beam.azimuth != 0.0) text += " az " + formatAngle(beam.azimuth) + kDegree;
    return text;
}

// The model's widths as a title gives them: four significant digits (they carry no noise),
// "to the horizon" for one that stays above half its maximum to the horizon, a mark for one
// the horizon's cosine ends.
std::string modelWidths(const ModelFarField& model) {
    auto w = [](const ModelWidth& width) {
        if (width.reachesHorizon) return std::string("to the horizon");
        if (!width.found) return std::string("none");
        return significant(width.fwhm, 4) + kDegree + (width.cutByTheHorizon ? " (cut by the horizon)" : "");
    };
    return w(model.x) + " " + kTimes + " " + w(model.y);
}

std::string tracedWidths(const FarField& field) {
    if (!field.x.found && !field.y.found && field.x.raysInBand == 0 && field.y.raysInBand == 0) return kNoTracedRay;
    return tracedPictureWidth(field.x) + " " + kTimes + " " + tracedPictureWidth(field.y);
}

}  // namespace

std::string tracedPictureWidth(const Width& width) {
    if (!width.found && width.raysInBand == 0) return kNoTracedRay;
    const std::string text = formatWidth(width);
    return width.found ? text + kDegree : text;
}

PictureText pictureText(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                        const Measurement& m) {
    const Plate& p = m.plate;
    const bool listed = m.standing.listed;
    PictureText text;
    const std::string pair = formatAngle(p.angleX) + kDegree + " " + kTimes + " " + formatAngle(p.angleY) + kDegree;
    if (listed)
        text.title.push_back(pair + " diffuser: FWHM " + modelWidths(m.model) + " (model)");
    else
        text.title.push_back(pair + " (unlisted): the nearly specular " +
                             fallbackPair(kDegree + std::string(" ") + kTimes + " ") + kDegree +
                             " fallback, FWHM " + modelWidths(m.model) + " (model)");
    text.title.push_back("n " + formatAngle(p.index) + ", " + beamTitle(p) + ", " + groupedCount(rays) + " rays, seed " +
                         std::to_string(seed) + "; traced: " + tracedWidths(m.field));
    if (!listed) {
        text.warning = "FALLBACK: not in the catalogue, traced as " + fallbackPair(kDegree + std::string(" ") + kTimes + " ") + kDegree;
    }
    // The picture's font has no χ or ².
    text.check = verdictLine(m.verdict);
    if (const std::size_t at = text.check.find("χ²"); at != std::string::npos)
        text.check.replace(at, std::string("χ²").size(), "chi-square");
    text.facts = runFacts(library, rays, seed, p, m.standing);
    for (Fact& f : measurementFacts(m)) text.facts.push_back(std::move(f));
    return text;
}

PictureText catalogueSheetText(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                               const Plate& beam, bool sameScale) {
    PictureText text;
    text.title.push_back("The " + std::to_string(diffuser::kListedPairCount) +
                         " listed pairs (X, Y): far field, FWHM along x " + kTimes + " y");
    text.title.push_back("n " + formatAngle(beam.index) + ", " + beamTitle(beam) + ", " + groupedCount(rays) +
                         " rays each, seed " + std::to_string(seed) + "; T the share transmitted by the diffuser; " +
                         (sameScale ? "every tile the whole hemisphere" : "same scale on both axes of a tile"));
    for (Fact& f : runFacts(library, rays, seed, beam, CatalogueStanding{})) {
        if (f.first == "diffuser") f.second = "every listed pair, one tile each";
        if (f.first == "fallback used") continue;
        text.facts.push_back(f);
    }
    return text;
}

}  // namespace preview
