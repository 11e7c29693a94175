// The text of the pictures: the heat map's and the profile plot's titles and facts, and
// the contact sheet's.
#include "tools/preview/program/report/PictureText.h"

#include <string>
#include <utility>

#include "interface/UserParameters.h"
#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/program/report/ReportParts.h"

namespace preview {

using namespace report;

namespace {

// "normal incidence", "incidence 30°", "incidence 30° az 20°": the beam as a title names it.
std::string beamTitle(const Beam& beam) {
    std::string text = beam.incidence == 0.0 ? "normal incidence" : "incidence " + formatAngle(beam.incidence) + kDegree;
    if (beam.incidence != 0.0 && beam.azimuth != 0.0) text += " az " + formatAngle(beam.azimuth) + kDegree;
    return text;
}

// A model width as a title gives it, from the report's own words for it (formatModelWidth),
// so that the picture and the report give one answer: the number with its degree sign, and
// apart what the report says after the number (that the horizon ends the width); the words
// alone where the report gives no number.
struct TitleWidth {
    std::string width;
    std::string words;
};
TitleWidth titleWidth(const ModelWidth& w) {
    const std::string printed = formatModelWidth(w);
    const std::string unit = " deg";
    const std::size_t at = printed.find(unit);
    if (at == std::string::npos || printed.find_first_not_of("0123456789.") != at) return {printed, ""};
    std::string words = printed.substr(at + unit.size());
    if (words.rfind(", ", 0) == 0) words.erase(0, 2);
    // The title keeps the words' head; their explanation in brackets is the report's.
    words = words.substr(0, words.find(" ("));
    return {printed.substr(0, at) + kDegree, words};
}

std::string modelWidths(const ModelFarField& model) {
    return titleWidth(model.x).width + " " + kTimes + " " + titleWidth(model.y).width;
}

// A title line for each model width the report qualifies in words: "along x: ...".
void addWidthWords(PictureText& text, const ModelFarField& model) {
    for (const auto& [axis, width] : {std::pair{"x", &model.x}, std::pair{"y", &model.y}}) {
        const TitleWidth t = titleWidth(*width);
        if (!t.words.empty()) text.title.push_back(std::string("model FWHM along ") + axis + ": " + t.words);
    }
}

std::string tracedWidths(const FarField& field) {
    // One phrase stands for both axes only when neither has a width or a ray in its band. If a
    // single axis is empty, tracedPictureWidth says so in that axis's place beside the other's
    // width.
    if (!field.x.found && !field.y.found && field.x.raysInBand == 0 && field.y.raysInBand == 0) return kNoTracedRay;
    return tracedPictureWidth(field.x) + " " + kTimes + " " + tracedPictureWidth(field.y);
}

}  // namespace

std::string tracedPictureWidth(const Width& width) {
    // Comes before formatWidth, which does not look at raysInBand and would describe an empty band
    // as "too few rays" or "not found".
    if (!width.found && width.raysInBand == 0) return kNoTracedRay;
    const std::string text = formatWidth(width);
    return width.found ? text + kDegree : text;
}

PictureText pictureText(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                        const Measurement& m) {
    const Plate& p = m.plate;
    const bool listed = m.plate.diffuser.listed();
    PictureText text;
    const std::string pair = formatAngle(p.diffuser.angleX()) + kDegree + " " + kTimes + " " + formatAngle(p.diffuser.angleY()) + kDegree;
    if (listed)
        text.title.push_back(pair + " diffuser: FWHM " + modelWidths(m.model) + " (model)");
    else
        text.title.push_back(pair + " (unlisted): the nearly specular " +
                             fallbackPair(kDegree + std::string(" ") + kTimes + " ") + kDegree +
                             " fallback, FWHM " + modelWidths(m.model) + " (model)");
    addWidthWords(text, m.model);
    text.title.push_back("n " + formatAngle(p.index) + ", " + beamTitle(p.beam) + ", " + groupedCount(rays) + " rays, seed " +
                         std::to_string(seed) + "; traced: " + tracedWidths(m.field));
    if (!listed) {
        text.warning = "FALLBACK: not in the catalogue, traced as " + fallbackPair(kDegree + std::string(" ") + kTimes + " ") + kDegree;
    }
    // The picture's font has no χ or ².
    text.check = verdictLine(m.verdict);
    if (const std::size_t at = text.check.find("χ²"); at != std::string::npos)
        text.check.replace(at, std::string("χ²").size(), "chi-square");
    text.facts = runFacts(library, rays, seed, p);
    for (Fact& f : measurementFacts(m)) text.facts.push_back(std::move(f));
    return text;
}

PictureText catalogueSheetText(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                               const Beam& beam, double index, bool sameScale) {
    PictureText text;
    text.title.push_back("The " + std::to_string(diffuser::kListedPairCount) +
                         " listed pairs (X, Y): far field, FWHM along x " + kTimes + " y");
    text.title.push_back("n " + formatAngle(index) + ", " + beamTitle(beam) + ", " + groupedCount(rays) +
                         " rays each, seed " + std::to_string(seed) + "; T the share transmitted by the diffuser; " +
                         (sameScale ? "every tile the whole hemisphere" : "same scale on both axes of a tile"));
    // The run's facts of any one plate on this beam and substrate, its diffuser's replaced.
    for (Fact& f : runFacts(library, rays, seed, Plate{Diffuser(), beam, index})) {
        if (f.first == "diffuser") f.second = "every listed pair, one tile each";
        if (f.first == "fallback used") continue;
        text.facts.push_back(f);
    }
    return text;
}

}  // namespace preview
