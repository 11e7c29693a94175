// diffuser-records: the record files around diffuser-host, and the angle catalogue.
//
//   diffuser-records generate OUT [--seed N] [--force]
//                                                  write the record set (main paths and
//                                                  hostile input)
//   diffuser-records compare IN A B [--tolerance T | --exact]
//                                                  hold two runs of IN against each other;
//                                                  exit 3 when they disagree. Records that
//                                                  part at a facet sampling attempt rounding
//                                                  tips either way are replayed and, when
//                                                  that is all, reported as diverged
//                                                  (not with --exact)
//   diffuser-records catalogue OUT [--force]       write the angle catalogue as Markdown
//
// OUT may be `-` for standard output; --force replaces a write-protected OUT (its mode
// is kept).
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "DiffuserVersion.h"
#include "interface/UserParameters.h"
#include "tools/common/AtomicFile.h"
#include "tools/common/CommandLineConventions.h"
#include "tools/common/ProgramStart.h"
#include "tools/records/Divergence.h"
#include "tools/records/RecordComparison.h"
#include "tools/records/RecordFile.h"
#include "tools/records/RecordSet.h"

namespace diffuser::tools {
namespace {

constexpr std::uint64_t kDefaultSeed = 20261222;
constexpr double kDefaultTolerance = 1e-12;
// At most this share of the facet samplings may diverge; between glibc and the DLL's
// runtime under Wine it is about 0.3%.
constexpr double kMaxDivergedFraction = 0.01;

int generate(const std::string& out, std::uint64_t seed, bool force) {
    const std::vector<InputRecord> set = scatterRecordSet(seed);
    writeInputRecords(out, set,
                      "scatter records: main paths and hostile input, seed " +
                          std::to_string(seed) + ", " + std::to_string(set.size()) + " records",
                      commandOutput(force));
    std::fprintf(stderr, "%s: %lu records\n", out.c_str(), static_cast<unsigned long>(set.size()));
    return 0;
}

int compare(const std::string& inPath, const std::string& aPath, const std::string& bPath,
            double tolerance, bool exact) {
    if (exact) tolerance = 0.0;
    const std::vector<InputRecord> inputs = readInputRecords(inPath);
    const std::vector<OutputRecord> a = readOutputRecords(aPath);
    const std::vector<OutputRecord> b = readOutputRecords(bPath);
    DivergenceCheck explain;
    if (!exact) {
        explain = [tolerance](const InputRecord& in, const OutputRecord& ra,
                              const OutputRecord& rb, std::string* why) {
            return explainedByFacetAcceptance(in, ra, rb, tolerance, why);
        };
    }
    const ComparisonReport report = compareRuns(inputs, a, b, tolerance, explain);
    std::fputs(describe(report, aPath, bPath, kMaxDivergedFraction).c_str(), stdout);
    // No record to compare is a comparison not made; records that disagree, one that failed.
    if (report.records == 0) return kExitFailure;
    if (!report.agrees(kMaxDivergedFraction)) return kExitCheckFailed;
    if (exact && report.bitIdentical != report.records) {
        std::fputs("not bit-identical\n", stdout);
        return kExitCheckFailed;
    }
    return 0;
}

std::string degrees(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

int catalogue(const std::string& out, bool force) {
    std::string text =
        "# Angle catalogue\n\n"
        "The X and Y direction angles (parameters 1 and 2, degrees) the diffuser accepts.\n"
        "A pair acts as given only when X is in the first column and Y among the values\n"
        "beside it; the comparison is exact. Any other pair acts as a nearly specular\n"
        "surface of " +
        degrees(kFallbackAngleDeg) + " x " + degrees(kFallbackAngleDeg) +
        " degrees, without a message.\n\n"
        "| X | accepted Y |\n|---|---|";
    // One table row per X: the pairs come row by row, X rising.
    std::size_t pairs = 0;
    double rowX = 0.0;
    forEachListedPair([&](AnglesDeg pair) {
        if (pairs == 0 || pair.angleX != rowX) {
            text += (pairs ? " |\n| " : "\n| ") + degrees(pair.angleX) + " | " + degrees(pair.angleY);
            rowX = pair.angleX;
        } else {
            text += ", " + degrees(pair.angleY);
        }
        ++pairs;
    });
    text += " |\n\n" + std::to_string(pairs) + " pairs.\n";
    writeWholeFile(out, text, commandOutput(force));
    return 0;
}

}  // namespace
}  // namespace diffuser::tools

int main(int argc, char** argv) {
    diffuser::tools::ProgramStart start(argc, argv, "diffuser-records");
    using namespace diffuser::tools;
    CommandLine program("diffuser-records",
                        "The record files around diffuser-host: the record set the Linux library and the\n"
                        "Windows DLL are held against each other on, the comparison of two runs, and the\n"
                        "angle catalogue.");

    // It loads no library: it runs the diffuser's own code, linked in.
    program.version([] {
        return std::string("diffuser-records ") + diffuser::kVersion +
               "\nlibrary: none loaded; the diffuser's code of this version is linked in";
    });

    std::string generateOut;
    std::uint64_t seed = kDefaultSeed;
    bool force = false;
    CLI::App* gen = program.add("generate", "Write the record set: every main path of a call and hostile input",
                                [&] { return generate(generateOut, seed, force); });
    gen->add_option("OUT", generateOut, "Record file to write (- for standard output)")->required()->check(fileName());
    gen->add_flag("--force", force, "Replace OUT even if it is write-protected (it keeps its mode)");
    gen->add_option("--seed", seed, "Seed of the record set")
        ->transform(wholeNumber<std::uint64_t>(0, std::numeric_limits<std::uint64_t>::max()))
        ->default_val(kDefaultSeed);

    std::string in, a, b;
    double tolerance = kDefaultTolerance;
    bool exact = false;
    CLI::App* cmp = program.add(
        "compare",
        "Hold two runs A and B of the records IN against each other; exit status 3 when they\n"
        "disagree. Records that part at a facet sampling attempt whose rounding tips either way\n"
        "are replayed and, when that is all, counted as diverged (not with --exact)",
        [&] { return compare(in, a, b, tolerance, exact); });
    cmp->add_option("IN", in, "The records both runs started from")->required()->check(fileName());
    cmp->add_option("A", a, "The first run's output records")->required()->check(fileName());
    cmp->add_option("B", b, "The second run's output records")->required()->check(fileName());
    auto* tol = cmp->add_option("--tolerance", tolerance, "Largest difference of a written slot")
                    ->check(finiteAtLeast(0.0))
                    ->default_val(kDefaultTolerance);
    cmp->add_flag("--exact", exact, "Every record bit for bit, nothing explained")->excludes(tol);

    std::string catalogueOut;
    CLI::App* cat = program.add("catalogue", "Write the angle catalogue as Markdown",
                                [&] { return catalogue(catalogueOut, force); });
    cat->add_option("OUT", catalogueOut, "Markdown file to write (- for standard output)")->required()->check(fileName());
    cat->add_flag("--force", force, "Replace OUT even if it is write-protected (it keeps its mode)");

    return start.finish(program.run(start.argc(), start.argv()));
}
