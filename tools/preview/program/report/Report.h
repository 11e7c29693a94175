// What the preview's texts share: the program's name, the loaded library and one measured
// diffuser as the reports name them, the formats of widths, fractions and angles, the
// facts every file of a run states, and the warning for a pair outside the catalogue.
// Each output's text has a header and a file of its own (SingleReport, CatalogueTable,
// ProfilesCsv, PictureText, BsdfText); ReportParts.h has the number formats behind them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interface/UserParameters.h"
#include "tools/preview/pictures/Picture.h"
#include "tools/preview/tracing/PlateTracer.h"
#include "tools/preview/farfield/ModelFarField.h"
#include "tools/preview/farfield/Verdict.h"
#include "tools/preview/farfield/WidthEstimator.h"

namespace preview {

// The program's name, as its messages and the files it writes give it.
constexpr const char* kProgram = "diffuser-preview";

// The loaded plugin as the reports name it.
struct LibraryDescription {
    std::string path;
    std::string version;        // the project version it was built as, or why it is not known
    bool versionKnown = false;  // if not, the outputs say what the model's catalogue does, not what the library did
    std::string parameter1;     // the names the library gives its two parameters
    std::string parameter2;
};

// "(unlisted: the library uses its 0.01 x 0.01 deg fallback)": what becomes of an unlisted
// pair, in the words `opening` ("unlisted", "not listed") and `use` ("uses", "used"), as
// said of the library when its version is known and of the model's catalogue when not.
std::string fallbackClause(const LibraryDescription& library, const std::string& opening, const std::string& use);

// One measured diffuser.
struct Measurement {
    Plate plate;
    TraceCounts counts;
    FarField field;       // traced
    ModelFarField model;  // from the density
    Verdict verdict;      // the traced rays against the density
    ExpectedWidths expected = {};  // the density through the traced profiles' bins
};

// The verdict's line: "the library scatters as the model: χ² ... over ... cells, p = ...",
// or that it does not.
std::string verdictLine(const Verdict& v);

// A model width as the reports give it: "66.03 deg", or "reaches the horizon".
std::string formatModelWidth(const ModelWidth& w);

// "9.97 ± 0.03": the width with as many decimals as its uncertainty supports (1 to 4),
// "too few rays" when the rays traced cannot measure it, "not found" when a half-maximum
// crossing is missing.
std::string formatWidth(const Width& w);

// A fraction of the rays launched, four decimals.
std::string formatFraction(std::uint64_t part, std::uint64_t whole);

// A number as short as it can be written exactly enough: 10, 0.5, 3.5, 12.25.
std::string formatAngle(double deg);

// "(10, 40)": a diffuser's angle pair, as progress lines and summaries name it.
std::string pairLabel(const Plate& plate);

// "1 000 000": a count with its thousands apart.
std::string groupedCount(std::uint64_t n);

// What every file of a run states about it: program and version, library and its version,
// diffuser (and whether the library used its fallback for it), beam, substrate, rays and
// seed.
std::vector<Fact> runFacts(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                           const Plate& plate);

// What a run measured, as its files state it: the widths and how they are measured, the
// centre, the transmitted and TIR fractions with their errors, and the peak intensity.
std::vector<Fact> measurementFacts(const Measurement& m);

// The warning for a pair outside the catalogue, or nothing for a listed pair.
std::optional<std::string> unlistedPairWarning(const LibraryDescription& library, const Diffuser& diffuser);

}  // namespace preview
