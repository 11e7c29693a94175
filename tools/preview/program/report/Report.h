// Text the preview tool prints or writes: the single diffuser's report, the catalogue
// table in three formats, the two far-field profiles as CSV, the heat map's title, the
// BSDF file's comment lines and summary, and the warnings about what the user asked for.
// Each output's text is in a file of its own (SingleReport, CatalogueTable, ProfilesCsv,
// PictureText, BsdfText); Report.cpp has the formats and facts they share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/preview/bsdf/Btdf.h"
#include "tools/preview/pictures/Picture.h"
#include "tools/preview/tracing/PlateTracer.h"
#include "tools/preview/farfield/ModelFarField.h"
#include "tools/preview/farfield/Verdict.h"
#include "tools/preview/farfield/WidthEstimator.h"

namespace preview {

// The program's name, as its messages and the files it writes give it.
constexpr const char* kProgram = "diffuser-preview";

enum class TableFormat { kText, kCsv, kMarkdown };

// The loaded plugin as the reports name it.
struct LibraryDescription {
    std::string path;
    std::string version;     // the project version it was built as, or why it is not known
    bool versionKnown = false;  // if not, the outputs say what the model's catalogue does, not what the library did
    std::string parameter1;  // the names the library gives its two parameters
    std::string parameter2;
};

// One measured diffuser.
struct Measurement {
    Plate plate;
    TraceCounts counts;
    FarField field;       // traced
    ModelFarField model;  // from the density
    Verdict verdict;      // the traced rays against the density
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

// The report of one diffuser traced with `rays` rays from `seed`: library, plate, ray
// fractions, far-field centre and widths beside the nominal angles.
std::string singleReport(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                         const Measurement& m);

// The table of nominal and measured widths and ray fractions.
std::string formatTable(const std::vector<Measurement>& rows, TableFormat format);

// The catalogue's table as printed: plain text names the library and its parameters
// first; CSV and Markdown stay bare tables, ready to paste.
std::string catalogueReport(const LibraryDescription& library, const std::vector<Measurement>& rows,
                            TableFormat format);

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

// Both profiles, one row per bin: profile (x or y), angle in degrees, intensity and its
// smoothed value in W/sr per W of beam; first `facts` (the run's and its measurement's),
// the unit and the arcs the angles are measured along, as comment lines "# keyword: value"
// in ASCII without commas.
std::string profilesCsv(const FarField& field, const std::vector<Fact>& facts);

// The heat map's and the profile plot's text: title lines (diffuser and widths; substrate,
// beam, rays), the fallback's warning for an unlisted pair, and the run's facts.
PictureText pictureText(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                        const Measurement& m);

// The contact sheet's text: what it shows and on which beam (and whether every tile shares
// one scale), and the run's facts.
PictureText catalogueSheetText(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                               const Plate& beam, bool sameScale = false);

// A traced width as the pictures give it: "52.1 ± 1.9°" (the digits its error supports),
// "too few rays", "not found", or the pictures' words for no ray traced there.
std::string tracedPictureWidth(const Width& width);

// The warning for a pair outside the catalogue, or nothing for a listed pair.
std::optional<std::string> unlistedPairWarning(const Plate& plate);

// What produced a BSDF file and how to read it, as its comment lines; `seed` is the
// run's.
std::vector<std::string> bsdfComments(const LibraryDescription& library, std::uint64_t seed,
                                      const BtdfTable& table);

// The file name of a diffuser's BSDF file in a folder of the whole catalogue.
std::string bsdfFileName(const Plate& plate);

// The line printed once a BSDF file is written: where, how many angles of incidence, the
// TIS at the first and the worst noise.
std::string bsdfSummary(const std::string& label, const std::string& path, const BtdfTable& table);

// The warning for a table noisier than 5 % where the BTDF is above a tenth of its peak,
// or nothing.
std::optional<std::string> bsdfNoiseWarning(const std::string& label, const BtdfTable& table);

}  // namespace preview
