// The modes of diffuser-preview; see Modes.h.
#include "Modes.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ContactSheet.h"
#include "FarFieldSample.h"
#include "HeatMap.h"
#include "IntensityMap.h"
#include "ProfilePlot.h"
#include "Report.h"
#include "WidthEstimator.h"
#include "interface/UserParameters.h"
#include "tools/common/AtomicFile.h"
#include "DiffuserVersion.h"

namespace preview {
namespace {

using diffuser::plugin::PluginLibrary;
using diffuser::tools::AtomicFile;
using diffuser::tools::OutputError;

// The library as the files name it; its version is known when it is the one built with
// this program, from where it was built.
LibraryDescription describe(const PluginLibrary& plugin) {
    // Only the path is compared, not the contents, so a copy of the same library in another folder
    // is reported with its version not known.
    const bool ours = plugin.path() == diffuser::plugin::besideExecutable(DIFFUSER_LIBRARY_FILE);
    return {plugin.path(),
            ours ? std::string(diffuser::kVersion) + " (built with " + kProgram + ")"
                 : "not known (not the library built with " + std::string(kProgram) + " " + diffuser::kVersion + ")",
            plugin.paramName(1), plugin.paramName(2)};
}

// Does nothing when there is no warning. It writes to standard error, so warnings stay out of the
// report on standard output.
void warn(const std::optional<std::string>& warning) {
    if (warning) std::cerr << kProgram << ": warning: " << *warning << "\n";
}

// The plate of a listed pair on the beam and substrate of `beam`.
Plate withAngles(const Plate& beam, const diffuser::AnglesDeg& pair) {
    // Works on a copy, so the caller's beam can serve for the next pair; everything but the two
    // angles is carried over.
    Plate plate = beam;
    plate.angleX = pair.x;
    plate.angleY = pair.y;
    return plate;
}

// Traces `plate` and measures its far field; the samples are kept on request, for the
// heat map. `label` names the pair on the progress line.
Measurement measure(diffuser::plugin::ScatterFunction scatter, const Tracing& tracing, const Plate& plate,
                    ProgressBar& bar, const std::string& label,
                    std::vector<FarFieldSample>* keepSamples = nullptr) {
    const Trace trace = traceBeam(scatter, plate, tracing.seed, tracing.rays, tracing.threads, bar.callback(label));
    bar.note(label + ": measuring the far field...");
    Measurement m{plate, trace.counts, {}};
    std::vector<FarFieldSample> samples = farFieldSamples(trace);
    // Normalised by the rays launched, not by the number of samples, so rays that did not leave
    // through the back face lower the intensity.
    m.field = analyseFarField(samples, tracing.rays);
    bar.clear();
    // Moved out only now, because the analysis above still reads the samples; the trace itself is
    // released on return.
    if (keepSamples) *keepSamples = std::move(samples);
    return m;
}

// The folder for one BSDF file per pair: made if missing, refused if something else.
void makeFolder(const std::string& path) {
    namespace fs = std::filesystem;
    // The error_code overloads report failures through this variable instead of throwing, so the
    // failures handled here reach the caller as OutputError.
    std::error_code error;
    if (fs::exists(path, error) && !fs::is_directory(path, error))
        throw OutputError("cannot write into " + path + ": not a folder");
    // Makes one level only: a missing parent folder is an error, not something to create.
    if (!fs::exists(path, error) && !fs::create_directory(path, error))
        throw OutputError("cannot create folder " + path + ": " + error.message());
}

// A picture into its claimed file.
void writePng(AtomicFile& file, const std::string& path, const Picture& picture) {
    const std::vector<std::uint8_t> png = encodePng(picture);
    // Thrown before anything is written or committed to the claimed file.
    if (png.empty()) throw OutputError("cannot write " + path + ": PNG encoding failed");
    file.write(png.data(), png.size());
    file.commit();
}

}  // namespace

// Measures one plate and writes whichever outputs were asked for. The order matters: claim the
// files, trace once, write every file from that one measurement, and print the report last.
void run(const PluginLibrary& plugin, ProgressBar& bar, const SingleDiffuser& single) {
    warn(unlistedPairWarning(single.plate));

    // Claim the output files before the long work, so an unwritable path fails at once.
    std::unique_ptr<AtomicFile> pngFile, csvFile, plotFile;
    // An empty path means the output was not requested; its pointer stays null and the matching
    // block below is skipped.
    if (!single.png.empty()) pngFile = std::make_unique<AtomicFile>(single.png);
    if (!single.csv.empty()) csvFile = std::make_unique<AtomicFile>(single.csv);
    if (!single.plot.empty()) plotFile = std::make_unique<AtomicFile>(single.plot);

    std::vector<FarFieldSample> samples;
    const Measurement m =
        measure(plugin.scatter(), single.tracing, single.plate, bar, pairLabel(single.plate), &samples);
    const LibraryDescription library = describe(plugin);
    const PictureText text = pictureText(library, single.tracing.rays, single.tracing.seed, m);

    // Each file is committed by itself, so if a later picture fails, the files before it have
    // already been committed.
    if (csvFile) {
        csvFile->write(profilesCsv(m.field, runFacts(library, single.tracing.rays, single.tracing.seed, m.plate)));
        csvFile->commit();
    }
    if (pngFile) {
        const HeatMapExtent e = heatMapExtent(m.field);
        // Binned from the samples kept by measure(), since the measurement holds profiles and
        // widths but not the two-dimensional pattern.
        const IntensityMap map = intensityMap(samples, m.field.raysLaunched, e.x0, e.x1, e.y0, e.y1, e.columns, e.rows);
        writePng(*pngFile, single.png, drawHeatMap(map, m.field, text, single.scale));
    }
    if (plotFile) {
        const diffuser::AnglesDeg traced = diffuser::resolveAngles(m.plate.angleX, m.plate.angleY);
        writePng(*plotFile, single.plot, drawProfilePlot(m.field, traced.x, traced.y, text));
    }
    // Printed only after every requested file was committed, because a failure above throws past
    // this line.
    std::cout << singleReport(library, single.tracing.rays, single.tracing.seed, m) << std::flush;
}

// Measures the listed pairs one after another on the same beam, gathering a row for each and, if a
// picture is wanted, a tile. The sheet and the report need the whole set, so both come after the
// loop.
void run(const PluginLibrary& plugin, ProgressBar& bar, const CatalogueTable& table) {
    std::unique_ptr<AtomicFile> pngFile;
    if (!table.png.empty()) pngFile = std::make_unique<AtomicFile>(table.png);

    std::vector<Measurement> rows;
    std::vector<ContactTile> tiles;
    diffuser::forEachListedPair([&](const diffuser::AnglesDeg& pair) {
        const Plate plate = withAngles(table.beam, pair);
        // The row is added only after its measurement, so size() + 1 is the number of the pair in
        // progress, counted from 1.
        const std::string label = std::to_string(rows.size() + 1) + "/" +
                                  std::to_string(diffuser::kListedPairCount) + " " + pairLabel(plate);
        // Lives for one pair only: the tile keeps the binned map, so memory does not grow with the
        // rays of all pairs together.
        std::vector<FarFieldSample> samples;
        rows.push_back(measure(plugin.scatter(), table.tracing, plate, bar, label, pngFile ? &samples : nullptr));
        // Leaves only the callback, so the next pair still follows.
        if (!pngFile) return;
        // Refers into the vector, so it must not be used after the next push_back, which may move
        // the rows.
        const FarField& field = rows.back().field;
        const HeatMapExtent e = heatMapExtent(field, kTileCells, 1.5, true);
        tiles.push_back({intensityMap(samples, field.raysLaunched, e.x0, e.x1, e.y0, e.y1, e.columns, e.rows),
                         pairLabel(plate), field.x, field.y});
    });
    const LibraryDescription library = describe(plugin);
    if (pngFile) writePng(*pngFile, table.png, drawContactSheet(tiles, catalogueSheetText(library, table.tracing.rays,
                                                                                          table.tracing.seed, table.beam),
                                                                table.scale));
    std::cout << catalogueReport(library, rows, table.format) << std::flush;
}

// Writes one BSDF file per plate. With allPairs the path names a folder and file names come from
// bsdfFileName; otherwise it is the file itself. The plates are listed first so that the progress
// label can give the total.
void run(const PluginLibrary& plugin, ProgressBar& bar, const BsdfExport& bsdf) {
    std::vector<Plate> plates;
    if (bsdf.allPairs) {
        diffuser::forEachListedPair([&](const diffuser::AnglesDeg& pair) { plates.push_back(withAngles(bsdf.plate, pair)); });
        // Done before any measuring, so an unusable folder stops the run at once.
        makeFolder(bsdf.path);
    } else {
        warn(unlistedPairWarning(bsdf.plate));
        plates.push_back(bsdf.plate);
    }

    const LibraryDescription library = describe(plugin);
    // Each plate is claimed, measured and committed before the next begins, so a failure at the
    // third leaves the first two files committed.
    for (std::size_t k = 0; k < plates.size(); ++k) {
        const Plate& plate = plates[k];
        const std::string path =
            bsdf.allPairs ? (std::filesystem::path(bsdf.path) / bsdfFileName(plate)).string() : bsdf.path;
        AtomicFile file(path);  // claimed before the long work: an unwritable path fails at once
        const std::string label = pairLabel(plate);
        const std::string progress =
            (bsdf.allPairs ? std::to_string(k + 1) + "/" + std::to_string(plates.size()) + " " : "") + label;
        // The default radial angles as fine near the direct beam as this pattern needs.
        BtdfGrid grid = bsdf.grid;
        // Replaces the radial angles in this plate's copy of the grid, leaving the shared one as
        // it was for the next plate. The largest incidence is dereferenced directly, so the
        // incidence list must not be empty here.
        if (bsdf.radialPerPair) {
            grid.radial = defaultRadialAngles(*std::max_element(grid.incidence.begin(), grid.incidence.end()),
                                              btdfFinestRadialStep(plate));
        }
        // The callback's index may look up bsdf.grid because the copy differs from it only in the
        // radial angles.
        const BtdfTable table =
            measureBtdf(plugin.scatter(), plate, grid, bsdf.options, [&](std::size_t i, std::uint64_t rays) {
                bar.note(progress + ": incidence " + formatAngle(bsdf.grid.incidence[i]) + " deg: " +
                         std::to_string(rays) + " rays");
            });
        file.write(formatBsdf(table, bsdfComments(library, bsdf.options.seed, table)));
        file.commit();
        // Takes the progress line away before the summary is printed, so the two do not mix on a
        // terminal.
        bar.clear();
        std::cout << bsdfSummary(label, path, table) << "\n" << std::flush;
        // Comes after the commit: a noisy table is reported but its file is still kept.
        warn(bsdfNoiseWarning(label, table));
    }
}

}  // namespace preview
