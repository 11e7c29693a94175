// diffuser-records: the record files around diffuser-host, and the angle catalogue.
//
//   diffuser-records generate OUT [--seed N]       write the record set (main paths and
//                                                  hostile input)
//   diffuser-records compare IN A B [--tolerance T | --exact]
//                                                  hold two runs of IN against each other;
//                                                  exit 1 when they disagree. Records that
//                                                  part at a facet sampling attempt rounding
//                                                  tips either way are replayed and, when
//                                                  that is all, reported as diverged
//                                                  (not with --exact)
//   diffuser-records catalogue OUT                 write the angle catalogue as Markdown
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "interface/UserParameters.h"
#include "tools/host/Commands.h"
#include "tools/host/Divergence.h"
#include "tools/host/RecordComparison.h"
#include "tools/host/RecordFile.h"
#include "tools/host/RecordSet.h"

namespace diffuser::tools {
namespace {

constexpr char kUsage[] =
    "usage: diffuser-records generate OUT [--seed N]\n"
    "       diffuser-records compare IN A B [--tolerance T | --exact]\n"
    "       diffuser-records catalogue OUT\n";

constexpr double kDefaultTolerance = 1e-12;
// At most this share of the facet samplings may diverge; between glibc and the DLL's
// runtime under Wine it is about 0.3%.
constexpr double kMaxDivergedFraction = 0.01;

int generate(const std::vector<std::string>& args) {
    if (args.size() != 1 && args.size() != 3) throw UsageError("generate needs OUT");
    unsigned long long seed = 20261222;
    if (args.size() == 3) {
        if (args[1] != "--seed") throw UsageError("unknown option '" + args[1] + "'");
        errno = 0;
        char* end = nullptr;
        seed = std::strtoull(args[2].c_str(), &end, 10);
        if (args[2].empty() || errno != 0 || *end != '\0' || args[2][0] == '-') {
            throw UsageError("--seed must be a non-negative integer, not '" + args[2] + "'");
        }
    }
    const std::vector<InputRecord> set = scatterRecordSet(seed);
    writeInputRecords(args[0], set,
                      "scatter records: main paths and hostile input, seed " +
                          std::to_string(seed) + ", " + std::to_string(set.size()) + " records");
    std::fprintf(stderr, "%s: %lu records\n", args[0].c_str(),
                 static_cast<unsigned long>(set.size()));
    return 0;
}

int compare(const std::vector<std::string>& args) {
    if (args.size() != 3 && args.size() != 4 && args.size() != 5) {
        throw UsageError("compare needs IN A B");
    }
    double tolerance = kDefaultTolerance;
    bool exact = false;
    if (args.size() == 4) {
        if (args[3] != "--exact") throw UsageError("unknown option '" + args[3] + "'");
        exact = true;
        tolerance = 0.0;
    } else if (args.size() == 5) {
        if (args[3] != "--tolerance") throw UsageError("unknown option '" + args[3] + "'");
        char* end = nullptr;
        tolerance = std::strtod(args[4].c_str(), &end);
        if (args[4].empty() || *end != '\0' || !(tolerance >= 0.0) || !std::isfinite(tolerance)) {
            throw UsageError("--tolerance must be a finite number >= 0, not '" + args[4] + "'");
        }
    }
    const std::vector<InputRecord> inputs = readInputRecords(args[0]);
    const std::vector<OutputRecord> a = readOutputRecords(args[1]);
    const std::vector<OutputRecord> b = readOutputRecords(args[2]);
    DivergenceCheck explain;
    if (!exact) {
        explain = [tolerance](const InputRecord& in, const OutputRecord& ra,
                              const OutputRecord& rb, std::string* why) {
            return explainedByFacetAcceptance(in, ra, rb, tolerance, why);
        };
    }
    const ComparisonReport report = compareRuns(inputs, a, b, tolerance, explain);
    std::fputs(describe(report, args[1], args[2], kMaxDivergedFraction).c_str(), stdout);
    if (!report.agrees(kMaxDivergedFraction)) return 1;
    if (exact && report.bitIdentical != report.records) {
        std::fputs("not bit-identical\n", stdout);
        return 1;
    }
    return 0;
}

std::string degrees(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

int catalogue(const std::vector<std::string>& args) {
    if (args.size() != 1) throw UsageError("catalogue needs OUT");
    std::string text =
        "# Angle catalogue\n\n"
        "The X and Y direction angles (parameters 1 and 2, degrees) the diffuser accepts.\n"
        "A pair acts as given only when X is in the first column and Y among the values\n"
        "beside it; the comparison is exact. Any other pair acts as a nearly specular\n"
        "surface of " + degrees(kFallbackAngleDeg) + " x " + degrees(kFallbackAngleDeg) +
        " degrees, without a message.\n\n"
        "| X | accepted Y |\n|---|---|\n";
    std::size_t pairs = 0;
    for (const CatalogueRow* row = catalogueBegin(); row != catalogueEnd(); ++row) {
        text += "| " + degrees(row->x) + " | ";
        for (std::size_t i = 0; i < row->count; ++i) {
            text += (i ? ", " : "") + degrees(row->y[i]);
        }
        text += " |\n";
        pairs += row->count;
    }
    text += "\n" + std::to_string(pairs) + " pairs.\n";

    const std::string partial = args[0] + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::remove(partial.c_str());
            throw std::runtime_error("cannot write '" + partial + "'");
        }
    }
    std::filesystem::rename(partial, args[0]);
    return 0;
}

}  // namespace
}  // namespace diffuser::tools

int main(int argc, char** argv) {
    using namespace diffuser::tools;
    return runCommand(argc, argv, "diffuser-records", kUsage, {{"generate", generate}, {"compare", compare}, {"catalogue", catalogue}});
}
