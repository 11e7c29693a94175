// The modes of diffuser-preview; see Modes.h.
#include "tools/preview/program/Modes.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <tuple>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tools/preview/pictures/ContactSheet.h"
#include "DiffuserVersion.h"
#include "tools/preview/farfield/BeamMeasurement.h"
#include "tools/preview/pictures/HeatMap.h"
#include "tools/preview/farfield/IntensityMap.h"
#include "tools/preview/pictures/ProfilePlot.h"
#include "tools/preview/program/report/BsdfText.h"
#include "tools/preview/program/report/CatalogueTable.h"
#include "tools/preview/program/report/PictureText.h"
#include "tools/preview/program/report/ProfilesCsv.h"
#include "tools/preview/program/report/Report.h"
#include "tools/preview/program/report/SingleReport.h"
#include "tools/preview/farfield/WidthEstimator.h"
#include "tools/preview/bsdf/TableExport.h"
#include "tools/preview/bsdf/PairGrid.h"
#include "interface/UserParameters.h"
#include "tools/common/AtomicFile.h"
#include "tools/common/OutputSet.h"
#include "tools/plugin/VersionText.h"

namespace preview {
namespace {

using diffuser::plugin::PluginLibrary;
using diffuser::tools::AtomicFile;
using diffuser::tools::classifyTarget;
using diffuser::tools::commandOutput;
using diffuser::tools::Leftover;
using diffuser::tools::OutputError;
using diffuser::tools::OutputRules;
using diffuser::tools::OutputSet;
using diffuser::tools::Tracked;

// `text` with its control characters (a line break in a file name, a tab in a parameter
// name) written as \xNN: every report and file header that shows it keeps its lines.
std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
            continue;
        }
        static const char kHex[] = "0123456789abcdef";
        out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    }
    return out;
}

void warn(const std::optional<std::string>& warning) {
    if (warning) std::cerr << kProgram << ": warning: " << *warning << "\n";
}

// Traces `plate` and measures its far field; with `layout`, the maps it asks for too (the
// heat map's into `maps`, a tile's into `map`). `label` names the pair on the progress
// line.
Measurement measure(diffuser::plugin::ScatterFunction scatter, const Tracing& tracing, WorkerPool& pool,
                    const Plate& plate, ProgressBar& bar, const std::string& label, const MapLayout& layout = {},
                    IntensityMap* map = nullptr, HeatMapMaps* maps = nullptr, IntensityMap* inset = nullptr) {
    BeamMeasurement beam =
        measureBeam(scatter, plate, tracing.seed, tracing.rays, pool, layout, bar.callback(label));
    bar.clear();
    if (map) *map = std::move(beam.map);
    if (inset) *inset = std::move(beam.inset);
    if (maps)
        *maps = {beam.view, std::move(beam.modelMap), std::move(beam.tracedMap), beam.model,
                 std::move(beam.cellPeaks)};
    return {plate, beam.counts, std::move(beam.field), beam.model, beam.verdict, beam.expected};
}

// A tile's extent from the model's figures, as the cells to count.
MapLayout tileLayout(int cells, double widths = 1.5, bool trueShape = false) {
    return {0, [=](const ModelFarField& model) { return heatMapExtent(model, cells, widths, trueShape).grid; }, {}, false};
}

// The folder for one BSDF file per pair: made if missing (true then), refused if
// something else.
bool makeFolder(const std::string& path) {
    namespace fs = std::filesystem;
    if (path == "-") throw OutputError("cannot write -: --all writes one file per pair into a folder, not to standard output");
    std::error_code error;
    if (fs::exists(fs::u8path(path), error) && !fs::is_directory(fs::u8path(path), error))
        throw OutputError("cannot write into " + path + ": not a folder");
    if (fs::exists(fs::u8path(path), error)) return false;
    if (!fs::create_directory(fs::u8path(path), error))
        throw OutputError("cannot create folder " + path + ": " + error.message());
    return true;
}

// One pair's table to write: its plate and its grid, built once.
struct PairTable {
    Plate plate;
    BtdfGrid grid;
};

std::vector<PairTable> pairTables(const BsdfExport& bsdf) {
    std::vector<PairTable> tables;
    for (const Diffuser& pair : bsdf.diffusers)
        tables.push_back({Plate{pair, Beam{}, bsdf.index}, pairGrid(bsdf.grid, pair.traced())});
    return tables;
}

bool onStandardOutput(const AtomicFile* file) {
    return file && file->target().kind == diffuser::tools::TargetKind::kDescriptor && file->target().descriptor == 1;
}

// The files of a run, on standard error: which will be written, before the long work,
// and which were, at the end.
void reportFiles(const char* verb, const std::vector<const AtomicFile*>& files) {
    std::string names;
    for (const AtomicFile* f : files)
        if (f) names += (names.empty() ? "" : ", ") + f->target().describe();
    if (!names.empty()) std::cerr << kProgram << ": " << verb << " " << names << "\n"
                                  << std::flush;
}

// A picture into its claimed file (committed with the run's other outputs).
void writePng(AtomicFile& file, const std::string& path, const Picture& picture) {
    const std::vector<std::uint8_t> png = encodePng(picture);
    if (png.empty()) throw OutputError("cannot write " + path + ": PNG encoding failed");
    file.write(png.data(), png.size());
}

// The output `path` claimed in `outputs`; none when no path was given.
AtomicFile* claim(OutputSet& outputs, const std::string& path, const OutputRules& rules) {
    return path.empty() ? nullptr : &outputs.add(path, rules);
}

}  // namespace

LibraryDescription describeLibrary(const PluginLibrary& plugin, bool fileNameOnly) {
    const std::string beside = diffuser::plugin::besideExecutable(DIFFUSER_LIBRARY_FILE);
    std::string name = plugin.path();
    if (fileNameOnly) name = std::filesystem::u8path(name).filename().u8string();
    // The path and the names it gives its parameters with their control characters escaped.
    const std::string version = diffuser::plugin::libraryVersion(plugin.path(), kProgram, plugin.path() == beside);
    return {printable(name), version, version.rfind("not known", 0) != 0, printable(plugin.paramName(1)),
            printable(plugin.paramName(2))};
}

bool run(const PluginLibrary& plugin, const LibraryDescription& library, ProgressBar& bar,
         const SingleDiffuser& single) {
    warn(unlistedPairWarning(library, single.plate.diffuser));

    // Claim the output files before the long work, so an unwritable path fails at once;
    // they replace the old files together, at the end.
    OutputSet outputs;
    const std::string* onStandardOutputAlready = nullptr;
    AtomicFile *pngFile = nullptr, *csvFile = nullptr, *plotFile = nullptr;
    for (auto [file, path, content] : {std::tuple{&pngFile, &single.png, "a PNG picture"},
                                       std::tuple{&csvFile, &single.csv, ""}, std::tuple{&plotFile, &single.plot, "a PNG picture"}}) {
        *file = claim(outputs, *path, commandOutput(single.force, content));
        if (!onStandardOutput(*file)) continue;
        if (onStandardOutputAlready)
            throw OutputError(
                "only one of the profiles (--csv), the picture (--png) and the plot (--plot) can go to "
                "standard output");
        onStandardOutputAlready = path;
    }
    // With an output on standard output, the report goes to standard error.
    std::ostream& report = onStandardOutputAlready ? std::cerr : std::cout;
    reportFiles("will write", {pngFile, csvFile, plotFile});

    WorkerPool pool(single.tracing.threads);
    HeatMapMaps maps;
    const Measurement m = measure(plugin.scatter(), single.tracing, pool, single.plate, bar, pairLabel(single.plate),
                                  pngFile ? MapLayout{kHeatMapCells, {}, {}, single.trueShape} : MapLayout(), nullptr, &maps);
    const PictureText text = pictureText(library, single.tracing.rays, single.tracing.seed, m);

    if (csvFile) csvFile->write(profilesCsv(m.field, text.facts));
    if (pngFile) {
        writePng(*pngFile, single.png, drawHeatMap(maps, text, single.scale));
    }
    if (plotFile) {
        const diffuser::AnglesDeg& traced = m.plate.diffuser.traced();
        // clang-format off
        writePng(*plotFile, single.plot, drawProfilePlot(m.field, m.model,
                                                              {tracedPictureWidth(m.field.x), tracedPictureWidth(m.field.y)},
                                                              traced.angleX, traced.angleY, text));
        // clang-format on
    }
    outputs.commit();
    report << singleReport(library, single.tracing.rays, single.tracing.seed, m) << std::flush;
    reportFiles("wrote", {pngFile, csvFile, plotFile});
    return !m.verdict.made || m.verdict.agrees();
}

bool run(const PluginLibrary& plugin, const LibraryDescription& library, ProgressBar& bar,
         const CatalogueTable& table) {
    OutputSet outputs;
    AtomicFile* pngFile = claim(outputs, table.png, commandOutput(table.force, "a PNG picture"));
    std::ostream& report = onStandardOutput(pngFile) ? std::cerr : std::cout;
    reportFiles("will write", {pngFile});

    WorkerPool pool(table.tracing.threads);
    std::vector<Measurement> rows;
    std::vector<ContactTile> tiles;
    for (const Diffuser& pair : table.diffusers) {
        const Plate plate{pair, table.beam, table.index};
        const std::string label = std::to_string(rows.size() + 1) + "/" +
                                  std::to_string(diffuser::kListedPairCount) + " " + pairLabel(plate);
        IntensityMap map, inset;
        const MapLayout tile = table.sameScale
                                   ? MapLayout{0, [](const ModelFarField&) { return hemisphereGrid(kTileCells); },
                                               [](const ModelFarField& model) {
                                                   const bool small = model.x.found && model.y.found &&
                                                                      std::max(model.x.fwhm, model.y.fwhm) < kInsetBelow;
                                                   return small ? heatMapExtent(model, kInsetCells, 1.5, true).grid
                                                                : MapGrid{};
                                               },
                                               false}
                                   : tileLayout(kTileCells, 1.5, true);
        rows.push_back(measure(plugin.scatter(), table.tracing, pool, plate, bar, label, pngFile ? tile : MapLayout(), &map, nullptr,
                               &inset));
        if (!pngFile) continue;
        const Measurement& m = rows.back();
        tiles.push_back({std::move(map), pairLabel(plate), m.field.x, m.field.y,
                         m.counts.rays ? static_cast<double>(m.counts.transmitted) / static_cast<double>(m.counts.rays)
                                       : -1.0,
                         std::move(inset)});
    }
    if (pngFile)
        writePng(*pngFile, table.png,
                 drawContactSheet(tiles, catalogueSheetText(library, table.tracing.rays, table.tracing.seed, table.beam, table.index, table.sameScale),
                                  table.scale));
    outputs.commit();
    report << catalogueReport(library, rows, table.format) << std::flush;
    reportFiles("wrote", {pngFile});
    const double level = tableVerdictLevel(rows);
    return std::all_of(rows.begin(), rows.end(),
                       [level](const Measurement& m) { return !m.verdict.made || m.verdict.agreesAt(level); });
}

bool run(const PluginLibrary& plugin, const LibraryDescription& library, ProgressBar& bar, const BsdfExport& bsdf) {
    const OutputRules rules = commandOutput(bsdf.force);
    WorkerPool pool(bsdf.threads);
    const std::vector<PairTable> pairs = pairTables(bsdf);
    // Refused, before any file is opened: a table too large to hold or write.
    for (const PairTable& t : pairs)
        if (const std::string problem = checkTableSize(t.plate, t.grid, bsdf.table); !problem.empty())
            throw std::runtime_error(pairLabel(t.plate) + ": " + problem);

    // One file, or one file a pair in a folder.
    std::vector<std::string> paths;
    Tracked madeFolder;
    if (!bsdf.allPairs) {
        warn(unlistedPairWarning(library, pairs.front().plate.diffuser));
        paths.push_back(bsdf.path);
    } else {
        for (const PairTable& t : pairs) paths.push_back((std::filesystem::u8path(bsdf.path) / bsdfFileName(t.plate)).u8string());
        // A folder this run makes goes again if the run is interrupted before a file is in it.
        if (makeFolder(bsdf.path)) madeFolder = Tracked(bsdf.path, Leftover::kFolder);
        // Every file is looked at before the first is traced, so a write-protected one stops
        // the run at once rather than after hours.
        for (const std::string& path : paths) classifyTarget(path, rules);
        std::cerr << kProgram << ": will write " << paths.size() << " BSDF files into " << bsdf.path << " ("
                  << bsdfFileName(pairs.front().plate) << " ... " << bsdfFileName(pairs.back().plate) << ")\n"
                  << std::flush;
    }

    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const Plate& plate = pairs[k].plate;
        AtomicFile file(paths[k], rules);  // claimed before the long work: an unwritable path fails at once
        if (!bsdf.allPairs) reportFiles("will write", {&file});
        const std::string label = pairLabel(plate);
        const std::string stageLabel =
            bsdf.allPairs ? std::to_string(k + 1) + "/" + std::to_string(pairs.size()) + " " + label : label;
        const BtdfTable table = exportTable(plugin.scatter(), plate, pairs[k].grid, bsdf.table, pool, label,
                                            [&](const std::string& stage, std::uint64_t done, std::uint64_t total) {
                                                if (const Progress draw = bar.callback(stageLabel + ": " + stage))
                                                    draw(done, total);
                                            });
        writeBsdf(table, bsdfComments(library, bsdf.table.options.seed, table), &pool,
                  [&file](const std::string& piece) { file.write(piece); });
        file.commit();
        bar.clear();
        (onStandardOutput(&file) ? std::cerr : std::cout)
            << bsdfSummary(label, bsdf.allPairs ? paths[k] : file.target().describe(), table) << "\n"
            << std::flush;
        warn(bsdfNoiseWarning(label, table, bsdf.table.options.fixedRays > 0));
        warn(bsdfUnfitWarning(label, table));
        if (!bsdf.allPairs) reportFiles("wrote", {&file});
    }
    if (bsdf.allPairs)
        std::cerr << kProgram << ": wrote " << paths.size() << " BSDF files into " << bsdf.path << "\n"
                  << std::flush;
    return true;
}

}  // namespace preview
