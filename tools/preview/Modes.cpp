// The modes of diffuser-preview; see Modes.h.
#include "Modes.h"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "FarFieldSample.h"
#include "HeatMap.h"
#include "Report.h"
#include "WidthEstimator.h"
#include "interface/UserParameters.h"
#include "tools/common/AtomicFile.h"

namespace preview {
namespace {

using diffuser::plugin::PluginLibrary;
using diffuser::tools::AtomicFile;
using diffuser::tools::OutputError;

LibraryDescription describe(const PluginLibrary& plugin) {
    return {plugin.path(), plugin.paramName(1), plugin.paramName(2)};
}

void warn(const std::optional<std::string>& warning) {
    if (warning) std::cerr << kProgram << ": warning: " << *warning << "\n";
}

// The plate of a listed pair on the beam and substrate of `beam`.
Plate withAngles(const Plate& beam, const diffuser::AnglesDeg& pair) {
    Plate plate = beam;
    plate.angleX = pair.x;
    plate.angleY = pair.y;
    return plate;
}

// Traces `plate` and measures its far field; the samples are kept on request, for the
// heat map.
Measurement measure(diffuser::plugin::ScatterFunction scatter, const Tracing& tracing, const Plate& plate,
                    ProgressBar& bar, const std::string& label,
                    std::vector<FarFieldSample>* keepSamples = nullptr) {
    const Trace trace = traceBeam(scatter, plate, tracing.seed, tracing.rays, tracing.threads, bar.callback(label));
    bar.note(label + " measuring the far field...");
    Measurement m{plate, trace.counts, {}};
    std::vector<FarFieldSample> samples = farFieldSamples(trace);
    m.field = analyseFarField(samples, tracing.rays);
    bar.clear();
    if (keepSamples) *keepSamples = std::move(samples);
    return m;
}

// The folder for one BSDF file per pair: made if missing, refused if something else.
void makeFolder(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists(path, error) && !fs::is_directory(path, error))
        throw OutputError("cannot write into " + path + ": not a folder");
    if (!fs::exists(path, error) && !fs::create_directory(path, error))
        throw OutputError("cannot create folder " + path + ": " + error.message());
}

}  // namespace

void run(const PluginLibrary& plugin, ProgressBar& bar, const SingleDiffuser& single) {
    warn(unlistedPairWarning(single.plate));

    // Claim the output files before the long work, so an unwritable path fails at once.
    std::unique_ptr<AtomicFile> pngFile, csvFile;
    if (!single.png.empty()) pngFile = std::make_unique<AtomicFile>(single.png);
    if (!single.csv.empty()) csvFile = std::make_unique<AtomicFile>(single.csv);

    std::vector<FarFieldSample> samples;
    const Measurement m = measure(plugin.scatter(), single.tracing, single.plate, bar, "tracing", &samples);

    if (csvFile) {
        csvFile->write(profilesCsv(m.field));
        csvFile->commit();
    }
    if (pngFile) {
        const std::vector<std::uint8_t> png = encodePng(drawHeatMap(samples, m.field, pictureTitle(m)));
        if (png.empty()) throw OutputError("cannot write " + single.png + ": PNG encoding failed");
        pngFile->write(png.data(), png.size());
        pngFile->commit();
    }
    std::cout << singleReport(describe(plugin), single.tracing.rays, single.tracing.seed, m) << std::flush;
}

void run(const PluginLibrary& plugin, ProgressBar& bar, const CatalogueTable& table) {
    std::vector<Measurement> rows;
    diffuser::forEachListedPair([&](const diffuser::AnglesDeg& pair) {
        const Plate plate = withAngles(table.beam, pair);
        const std::string label = pairLabel(plate) + " " + std::to_string(rows.size() + 1) + "/" +
                                  std::to_string(diffuser::kListedPairCount);
        rows.push_back(measure(plugin.scatter(), table.tracing, plate, bar, label));
    });
    std::cout << catalogueReport(describe(plugin), rows, table.format) << std::flush;
}

void run(const PluginLibrary& plugin, ProgressBar& bar, const BsdfExport& bsdf) {
    std::vector<Plate> plates;
    if (bsdf.allPairs) {
        diffuser::forEachListedPair([&](const diffuser::AnglesDeg& pair) { plates.push_back(withAngles(bsdf.plate, pair)); });
        makeFolder(bsdf.path);
    } else {
        warn(unlistedPairWarning(bsdf.plate));
        plates.push_back(bsdf.plate);
    }

    const LibraryDescription library = describe(plugin);
    for (std::size_t k = 0; k < plates.size(); ++k) {
        const Plate& plate = plates[k];
        const std::string path =
            bsdf.allPairs ? (std::filesystem::path(bsdf.path) / bsdfFileName(plate)).string() : bsdf.path;
        AtomicFile file(path);  // claimed before the long work: an unwritable path fails at once
        const std::string label =
            pairLabel(plate) + (bsdf.allPairs ? " " + std::to_string(k + 1) + "/" + std::to_string(plates.size()) : "");
        const BtdfTable table =
            measureBtdf(plugin.scatter(), plate, bsdf.grid, bsdf.options, [&](std::size_t i, std::uint64_t rays) {
                bar.note(label + " incidence " + formatAngle(bsdf.grid.incidence[i]) + " deg: " +
                         std::to_string(rays) + " rays");
            });
        file.write(formatBsdf(table, bsdfComments(library, bsdf.options.seed, table)));
        file.commit();
        bar.clear();
        std::cout << bsdfSummary(label, path, table) << "\n" << std::flush;
        warn(bsdfNoiseWarning(label, table));
    }
}

}  // namespace preview
