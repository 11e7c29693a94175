// diffuser-preview's options, their checks and the mode they select.
#include "tools/preview/program/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tools/plugin/PluginLibrary.h"
#include "tools/plugin/VersionText.h"

namespace preview {
namespace {

// A validator for a number in [lo, hi) or (lo, hi].
CLI::Validator halfOpen(double lo, double hi, bool openBelow, const std::string& text) {
    // In CLI11 an empty string from a validator means accepted and any other string is the error
    // shown. The [=] capture copies `text`, although it came in by reference, so the validator can
    // outlive this call and the temporary passed to it.
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            double v = 0.0;
            if (!CLI::detail::lexical_cast(input, v)) return "Value " + input + " is not a number";
            // `openBelow` picks which single end is left out: with 1, 4 and true, 1 is refused and
            // 4 passes; with 0, 90 and false, 0 passes and 90 is refused. NaN and infinity can be
            // parsed as numbers, and they are refused here too.
            const bool inside = std::isfinite(v) && (openBelow ? v > lo : v >= lo) && (openBelow ? v <= hi : v < hi);
            return inside ? std::string() : "Value " + input + " not in " + text;
        },
        text);
}

// A validator for a whole number in [lo, hi]; a minus sign, a fraction or an exponent is
// refused rather than wrapped or truncated. CLI11 reads the digits as C does (0x for
// hexadecimal, a leading 0 for octal) and clamps a value beyond the type's range to it.
template <typename Integer>
CLI::Validator wholeNumber(Integer lo, Integer hi) {
    // The same text serves the help and the error message, so the two cannot disagree about the
    // bounds. For --threads it reads "[1, 1024]".
    const std::string text = "[" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            Integer v{};
            // The sign has to be looked at in the text: once converted to an unsigned type, -1
            // would be a huge positive number that the range check might let through. The whole
            // text must convert, so 1e6 is refused and has to be written 1000000.
            if (input.empty() || input[0] == '-' || !CLI::detail::lexical_cast(input, v))
                return "Value " + input + " is not a whole number";
            return v >= lo && v <= hi ? std::string() : "Value " + input + " not in " + text;
        },
        text);
}

// A validator for a number in [lo, hi], help and error alike writing "[-360, 360]".
CLI::Validator closedRange(double lo, double hi) {
    // CLI11's to_string writes a double the short way, whereas std::to_string would turn -360 into
    // "-360.000000" in the help.
    const std::string text = "[" + CLI::detail::to_string(lo) + ", " + CLI::detail::to_string(hi) + "]";
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            double v = 0.0;
            if (!CLI::detail::lexical_cast(input, v)) return "Value " + input + " is not a number";
            return std::isfinite(v) && v >= lo && v <= hi ? std::string() : "Value " + input + " not in " + text;
        },
        text);
}

// A diffuser angle: a finite number, not negative (every angle of the catalogue is
// positive; zero and other unlisted values run as the library's fallback, with a warning).
CLI::Validator diffuserAngle() {
    // There is no upper bound here, so 1000 passes. Unparsable or non-finite input and negative
    // input get separate messages, because the second also explains which angles are allowed.
    return CLI::Validator(
        [](std::string& input) -> std::string {
            double v = 0.0;
            if (!CLI::detail::lexical_cast(input, v) || !std::isfinite(v))
                return "Value " + input + " is not a finite number";
            if (v < 0.0) return "Value " + input + " is negative; the diffuser's angles are 0 or more (every listed angle is positive)";
            return {};
        },
        "ANGLE>=0");
}

// A validator accepting exactly one of `names`.
CLI::Validator oneOf(const std::vector<std::string>& names) {
    // The separator goes in front of each name but the first: text, csv and markdown become "text,
    // csv, markdown".
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    // The names are copied into the lambda, which lets callers pass a braced list that is gone
    // once the option is declared. The comparison is exact, so "CSV" does not match "csv".
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            if (std::find(names.begin(), names.end(), input) != names.end()) return {};
            return "Value " + input + " is not one of " + list;
        },
        "{" + list + "}");
}

// What --help ends with: the exit statuses.
constexpr char kExitCodes[] =
    "\nExit status:\n"
    "  0        success (also after --help and --version)\n"
    "  1        the run failed: a library that cannot be loaded, a file that cannot be written,\n"
    "           a BSDF grid that cannot be tabulated\n"
    "  105      an option's value is out of range or not a number (CLI11's ValidationError;\n"
    "           104 ConversionError for a value of the wrong type)\n"
    "  106-109  an option missing, needing another, excluding another, or an extra argument\n"
    "           (CLI11's RequiredError, RequiresError, ExcludesError, ExtrasError)\n"
    "  110-114  other command-line errors (CLI11's ConfigError, InvalidError, HorribleError,\n"
    "           OptionNotFound, ArgumentMismatch: e.g. --angles with one value)\n";

// The BSDF grid from the options given: the default grid where an option is missing, the
// radial angles reaching past the largest angle of incidence.
BtdfGrid bsdfGrid(const std::vector<double>& incidence, double azimuthStep, const std::vector<double>& radial,
                  const std::vector<double>& rotation) {
    // An empty list stands for an option that was not given, so whatever is not overwritten below
    // keeps the default grid's value.
    BtdfGrid grid = defaultBtdfGrid();
    if (!incidence.empty()) grid.incidence = incidence;
    if (!rotation.empty()) grid.rotation = rotation;
    // No test is needed for the step: the caller's variable starts at the default grid's own step,
    // so assigning it changes nothing unless the option was given.
    grid.azimuthStep = azimuthStep;
    // This has to follow the assignment of `incidence`, since the default radial angles depend on
    // the largest angle actually in use. The maximum is searched for rather than read from the end
    // because the grid has not been checked yet. Dereferencing it needs at least one angle of
    // incidence.
    grid.radial = radial.empty()
                      ? defaultRadialAngles(*std::max_element(grid.incidence.begin(), grid.incidence.end()))
                      : radial;
    const std::string problem = checkBtdfGrid(grid);
    // Thrown outside the try block around the parsing, so a bad grid leaves parseCommandLine as an
    // exception, not as one of CLI11's exit statuses.
    if (!problem.empty()) throw std::runtime_error("BSDF grid: " + problem);
    return grid;
}

}  // namespace

// Returns either the run to carry out or, when there is nothing to run, the exit status: after
// --help, --version or a command-line error. Each variable is bound to its option by reference, so
// its initial value is the option's default and must be set before the option is declared.
std::variant<Configuration, int> parseCommandLine(int argc, char** argv) {
    std::string library = diffuser::plugin::besideExecutable(DIFFUSER_LIBRARY_FILE);
    Plate plate;
    std::vector<double> angles;  // --angles X Y
    Tracing tracing;
    // hardware_concurrency may return 0 when the number of cores is unknown; the maximum keeps at
    // least one worker.
    tracing.threads = std::max(1u, std::thread::hardware_concurrency());
    bool all = false;
    std::string format = "text";
    std::string png, csv, plot;
    bool logScale = false, version = false;
    std::string bsdf;
    std::vector<double> bsdfIncidence, bsdfRadial, bsdfRotations;
    double bsdfAzimuthStep = defaultBtdfGrid().azimuthStep;
    BtdfOptions bsdfOptions;
    bool force = false;

    CLI::App app{
        "Traces a collimated beam through a thin plate carrying the elliptical diffuser, calling the\n"
        "plugin exactly as the host does, and measures the far field: transmitted and lost fractions\n"
        "and the full width at half maximum of the radiant intensity along x and y.",
        kProgram};
    // CLI11 copies these defaults into an option when it is added, so this line must come before
    // the add_option calls for the help to show their default values.
    app.option_defaults()->always_capture_default();
    app.footer(kExitCodes);
    app.add_flag("--version", version, "Print the program's version and the library it loads, and exit");
    app.add_option("--library", library, "Plugin library to load")->capture_default_str();
    // The pointers returned are kept only for options that a later excludes or needs refers to;
    // the app owns them.
    auto* ox = app.add_option("-x,--x-angle", plate.angleX, "Diffuser X direction angle, degrees")->check(diffuserAngle());
    auto* oy = app.add_option("-y,--y-angle", plate.angleY, "Diffuser Y direction angle, degrees")->check(diffuserAngle());
    app.add_option("--rays", tracing.rays, "Number of rays, at most 10^11; memory does not grow with them, time does (about 2 minutes per 10^9 on 15 idle vCPUs)")->check(wholeNumber<std::uint64_t>(1, 100000000000));
    app.add_option("--incidence", plate.incidence, "Beam's angle from the plate normal in air, degrees")
        ->check(halfOpen(0.0, 90.0, false, "[0, 90)"));
    app.add_option("--azimuth", plate.azimuth, "Azimuth the beam arrives from, about the normal from +x, degrees (at 0 it heads for -x)")
        ->check(closedRange(-360.0, 360.0));
    app.add_option("--index", plate.index, "Refractive index of the substrate")
        ->check(halfOpen(1.0, 4.0, true, "(1, 4]"));
    app.add_option("--seed", tracing.seed, "Seed of the run; each ray's seed comes from it and the ray's number")
        ->check(wholeNumber<std::uint64_t>(0, std::numeric_limits<std::uint64_t>::max()));
    app.add_option("--threads", tracing.threads, "Worker threads (default: all cores)")->check(wholeNumber<unsigned>(1, 1024));
    auto* oall = app.add_flag("--all", all, "Measure every pair of the angle catalogue and print one table");
    // The names here and those given to oneOf for --format must stay the same, with the initial
    // value of `format` among them: the lookup after parsing relies on finding its name.
    const std::vector<std::pair<std::string, TableFormat>> formats{
        {"text", TableFormat::kText}, {"csv", TableFormat::kCsv}, {"markdown", TableFormat::kMarkdown}};
    app.add_option("--format", format, "Table format for --all")
        ->check(oneOf({"text", "csv", "markdown"}))
        ->needs(oall);
    auto* opng = app.add_option("--png", png,
        "Write a heat map of the far field to this PNG file (- for standard output, unless a terminal); with --all, "
        "one contact sheet of every listed pair");
    auto* ocsv = app.add_option("--csv", csv, "Write the x and y intensity profiles to this CSV file (- for standard output)");
    auto* oplot = app.add_option("--plot", plot,
        "Write the x and y profiles as a plot to this PNG file (- for standard output, unless a terminal), half "
        "maximum and nominal widths marked");
    app.add_flag("--log", logScale, "Colour the heat map on a logarithmic scale (the tails show)")->needs(opng);
    auto* oangles = app.add_option("--angles", angles, "Diffuser X and Y direction angles, degrees (instead of -x and -y)")
        ->expected(2)->check(diffuserAngle());
    // CLI11 records an exclusion on both options, so declaring it on one side is enough whichever
    // order they are typed in.
    oangles->excludes(ox)->excludes(oy);
    // --png is not in this chain, because with --all it names the contact sheet. The profiles and
    // their plot belong to a single diffuser.
    oall->excludes(ox)->excludes(oy)->excludes(oangles)->excludes(ocsv)->excludes(oplot);
    auto* obsdf = app.add_option("--bsdf", bsdf,
        "Write the plate's tabulated BTDF as a BSDF Data Interchange file (- for standard output); with --all, the folder for one file per listed pair");
    // --log is ruled out along with --png, since it needs that option. --all stays allowed and
    // turns the path into a folder.
    obsdf->excludes(opng)->excludes(ocsv)->excludes(oplot);
    app.add_flag("--force", force, "Replace output files that are write-protected (each keeps its mode)");
    // The comma splits one argument into several values, and the validator sees them one at a
    // time: 0,30,90 fails on the 90. A rule about the list as a whole can only be checked once the
    // grid is put together.
    app.add_option("--bsdf-incidence", bsdfIncidence, "Angles of incidence of the BTDF, degrees, comma-separated, rising (default 0,10,...,60,65,...,80)")
        ->delimiter(',')->check(halfOpen(0.0, 90.0, false, "[0, 90)"))->needs(obsdf);
    app.add_option("--bsdf-rotations", bsdfRotations, "Sample rotations of the BTDF, degrees, comma-separated, rising in [0, 360) (default: 0 for a round pair, the full turn in steps of 15 to 45 for an elongated one)")
        ->delimiter(',')->check(halfOpen(0.0, 360.0, false, "[0, 360)"))->needs(obsdf);
    app.add_option("--bsdf-azimuth-step", bsdfAzimuthStep,
                   "Azimuth step of the BTDF, degrees; must divide 360; refined where the pattern is narrow")
        ->check(halfOpen(0.0, 180.0, true, "(0, 180]"))->needs(obsdf);
    bool bsdfUniform = false;
    app.add_flag("--bsdf-uniform", bsdfUniform, "Keep the azimuth step everywhere instead of refining it")->needs(obsdf);
    app.add_option("--bsdf-radial", bsdfRadial, "Radial scatter angles of the BTDF, degrees, comma-separated, rising from 0 (default: fine near 0, coarser out)")
        ->delimiter(',')->check(closedRange(0.0, 180.0))->needs(obsdf);
    app.add_option("--bsdf-noise", bsdfOptions.noiseTarget, "Relative noise to trace down to where the BTDF is above a tenth of its peak")
        ->check(halfOpen(0.0, 1.0, true, "(0, 1]"))->needs(obsdf);
    app.add_option("--bsdf-max-rays", bsdfOptions.maxRays, "Most rays per angle of incidence while tracing down to the noise")
        ->check(wholeNumber<std::uint64_t>(1000, 1000000000))->needs(obsdf);
    app.add_option("--bsdf-rays", bsdfOptions.fixedRays, "Exactly this many rays per angle of incidence instead")
        ->check(wholeNumber<std::uint64_t>(1000, 1000000000))->needs(obsdf);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help also arrives here, as CLI11 raises it as a ParseError. exit prints the help or
        // the error and returns the status, such as 0 for help or 105 for --rays 0.
        return app.exit(e);
    }

    // Tested only after parsing has succeeded, so --version beside an invalid option still ends in
    // that option's error, and a --library given with it is the one reported.
    if (version) {
        std::cout << diffuser::plugin::versionText(kProgram, library) << std::flush;
        return 0;
    }
    // `angles` is empty unless --angles was given, and then holds exactly two values. The
    // exclusions above ensure that no -x or -y is overwritten here.
    if (angles.size() == 2) {
        plate.angleX = angles[0];
        plate.angleY = angles[1];
    }
    // This mode is settled before `all` is tested below, so --bsdf together with --all is an
    // export of every pair, not the catalogue table. Of the tracing options only the seed and the
    // threads are passed on.
    if (!bsdf.empty()) {
        bsdfOptions.seed = tracing.seed;
        bsdfOptions.followPattern = !bsdfUniform;
        BsdfExport run{plate, all, bsdf, bsdfGrid(bsdfIncidence, bsdfAzimuthStep, bsdfRadial, bsdfRotations),
                       bsdfRadial.empty(), bsdfRotations.empty(), bsdfOptions, force, tracing.threads};
        return Configuration{library, run};
    }
    const ColourScale scale = logScale ? ColourScale::kLog : ColourScale::kLinear;
    if (all) {
        // The result is dereferenced without comparing it to end(), which holds because oneOf has
        // already limited `format` to the names in `formats`.
        const auto named = std::find_if(formats.begin(), formats.end(), [&](const auto& f) { return f.first == format; });
        return Configuration{library, CatalogueTable{plate, tracing, named->second, png, scale, force}};
    }
    return Configuration{library, SingleDiffuser{plate, tracing, png, csv, plot, scale, force}};
}

}  // namespace preview
