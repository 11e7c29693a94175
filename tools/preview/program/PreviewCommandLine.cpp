// diffuser-preview's options, their checks and the mode they select.
#include "tools/preview/program/PreviewCommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tools/common/CommandLineConventions.h"
#include "tools/plugin/PluginLibrary.h"
#include "tools/plugin/VersionText.h"
#include "tools/preview/program/report/Report.h"

namespace preview {
namespace {

// `input` as a plain decimal number (an optional sign, digits with an optional point, an
// optional exponent), the way the whole numbers are written: no hexadecimal, no spaces,
// no "inf" or "nan".
bool decimalNumber(const std::string& input, double& v) {
    // Built once, on the first call, and kept, since compiling a regular expression for every
    // number would be slow. "5.", ".5" and "1e3" match; "0x10", " 5" and "." do not, because
    // regex_match wants the whole text to fit.
    static const std::regex kDecimal("[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?");
    // The pattern comes first because a conversion alone could take forms it rules out. A text
    // such as 1e999 fits the pattern but is beyond a double, so the last test refuses it if the
    // cast has not. `v` means something only when the result is true.
    return std::regex_match(input, kDecimal) && CLI::detail::lexical_cast(input, v) && std::isfinite(v);
}

// A validator for a number in [lo, hi) or (lo, hi].
CLI::Validator halfOpen(double lo, double hi, bool openBelow, const std::string& text) {
    // The bounds and the text are captured by value: the validator is kept by the option and runs
    // at parse time, long after this call has returned.
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            double v = 0.0;
            if (!decimalNumber(input, v)) return "Value " + input + " is not a decimal number";
            // `openBelow` moves the excluded end. With (0, 180] the value 0 fails v > lo and 180
            // passes; with [0, 90) the value 0 passes and 90 fails v < hi.
            const bool inside = std::isfinite(v) && (openBelow ? v > lo : v >= lo) && (openBelow ? v <= hi : v < hi);
            // CLI11 takes an empty string as accepted and anything else as the error to print. The
            // value is quoted as it was typed, not as it was converted.
            return inside ? std::string() : "Value " + input + " not in " + text;
        },
        text);
}

// A validator for a number in [lo, hi], help and error alike writing "[-360, 360]".
CLI::Validator closedRange(double lo, double hi) {
    // CLI11's to_string goes through a stream, so -360 reads "-360", where std::to_string would
    // write "-360.000000".
    const std::string text = "[" + CLI::detail::to_string(lo) + ", " + CLI::detail::to_string(hi) + "]";
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            double v = 0.0;
            if (!decimalNumber(input, v)) return "Value " + input + " is not a decimal number";
            return std::isfinite(v) && v >= lo && v <= hi ? std::string() : "Value " + input + " not in " + text;
        },
        text);
}

// A diffuser angle: a finite number, not negative (every angle of the catalogue is
// positive; zero and other unlisted values run as the library's fallback, with a warning).
CLI::Validator diffuserAngle() {
    return CLI::Validator(
        [](std::string& input) -> std::string {
            double v = 0.0;
            if (!decimalNumber(input, v)) return "Value " + input + " is not a decimal number";
            // Zero passes, and so does "-0", which compares equal to it. Negative values get their
            // own message because there is no upper bound to name in a range.
            if (v < 0.0) return "Value " + input + " is negative; the diffuser's angles are 0 or more (every listed angle is positive)";
            return {};
        },
        "ANGLE>=0");
}

// A validator accepting exactly one of `names`.
CLI::Validator oneOf(const std::vector<std::string>& names) {
    std::string list;
    // The separator goes before each name but the first: "text", then "text, csv", then "text,
    // csv, markdown".
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            // The comparison is exact, so "CSV" is refused where "csv" is listed.
            if (std::find(names.begin(), names.end(), input) != names.end()) return {};
            return "Value " + input + " is not one of " + list;
        },
        "{" + list + "}");
}

// A comma-separated list whose every item `item` accepts. Empty items ("0,,10", "0,10,")
// are refused, not skipped: a list with a hole in it was mistyped, and reading it as the
// angles around the hole would build another grid than the one meant.
CLI::Validator commaList(const CLI::Validator& item) {
    // `item` is copied into the lambda because callers pass a temporary that is gone before the
    // command line is parsed.
    return CLI::Validator(
        [item](std::string& input) -> std::string {
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = input.find(',', start);
                // In "0,10," the items start at 0, 2 and 5. The last start equals the length, for
                // which substr gives an empty string instead of throwing, so the hole at the end
                // reaches the test below. An empty argument is caught the same way on the first
                // pass.
                std::string one = input.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (one.empty())
                    return "Value '" + input +
                           "' has an empty item (two commas together, or one at an end); give "
                           "every angle of the list";
                // The first refused item ends the check, and its message names that item alone,
                // not the whole list. Whether the items rise is not looked at here: each is judged
                // by itself.
                if (std::string problem = item(one); !problem.empty()) return problem;
                if (comma == std::string::npos) return {};
                start = comma + 1;
            }
        },
        item.get_description());
}

// The numbers of the comma-separated lists given (commaList checked each of them).
std::vector<double> listNumbers(const std::vector<std::string>& lists) {
    std::vector<double> numbers;
    // An option may be given several arguments, and each is a list of its own. They are joined in
    // the order given, so "0,10" followed by "20,30" yields 0, 10, 20, 30.
    for (const std::string& list : lists) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = list.find(',', start);
            double v = 0.0;
            // The result is not tested because commaList has already run the same conversion on
            // the same piece of text. A list option registered without that check would have its
            // malformed items read as 0 here.
            decimalNumber(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start), v);
            numbers.push_back(v);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    // An option that was not given yields an empty vector, which bsdfGrid reads as a request for
    // the default.
    return numbers;
}

// What --help ends with: the exit statuses, as every tool gives them.
constexpr char kExitCodes[] =
    "\nExit status:\n"
    "  0  success (also after --help and --version)\n"
    "  1  the run failed: a library that cannot be loaded, a file that cannot be written,\n"
    "     a BSDF grid that cannot be tabulated\n"
    "  2  the command line is wrong: an option's value out of range or not a number, an\n"
    "     option missing, needing or excluding another, an extra argument\n"
    "  3  the library fails the chi-square verdict (the report and the outputs are written\n"
    "     all the same; with --all, any pair), or, for a BSDF table from the density, the\n"
    "     library does not scatter as the density (no table written)\n";

// The BSDF grid from the options given: the default grid where an option is missing, the
// radial angles reaching past the largest angle of incidence.
BtdfGrid bsdfGrid(const std::vector<double>& incidence, double azimuthStep, const std::vector<double>& radial,
                  const std::vector<double>& rotation) {
    BtdfGrid grid = defaultBtdfGrid();
    if (!incidence.empty()) grid.incidence = incidence;
    if (!rotation.empty()) grid.rotation = rotation;
    grid.azimuthStep = azimuthStep;
    // The incidence has to be settled before this line, as the default radial angles depend on its
    // largest value: with incidence 0,30 they are asked for 30 degrees. max_element needs a
    // non-empty list, which is either the one given or the default grid's own. Radial angles that
    // were given are taken as they are.
    grid.radial = radial.empty()
                      ? defaultRadialAngles(*std::max_element(grid.incidence.begin(), grid.incidence.end()))
                      : radial;
    // A grid no table can have is a wrong command line, as an out-of-range value is.
    const std::string problem = checkBtdfGrid(grid);
    // ValidationError is one of CLI11's parse errors, so parseCommandLine catches it like a bad
    // option value, prints it and returns the usage status.
    if (!problem.empty()) throw CLI::ValidationError("BSDF grid", problem);
    return grid;
}

// What the options read into, before they become a configuration.
struct Options {
    std::string library = diffuser::plugin::besideExecutable(DIFFUSER_LIBRARY_FILE);
    double angleX = 10.0, angleY = 10.0;  // the diffuser's, -x and -y
    Beam beam;
    double index = 1.5;
    // Empty unless the option is given, and then exactly two values, because the option is
    // registered with expected(2). configurationOf tells whether it was used by the size; the same
    // holds for `find`.
    std::vector<double> angles;  // --angles X Y
    std::vector<double> find;    // --find-pair WX WY
    Tracing tracing;
    bool all = false;
    std::string format = "text";
    std::string png, csv, plot;
    bool logScale = false, version = false, force = false, sameScale = false, trueShape = false;
    bool libraryFileNameOnly = false;
    // A non-empty value selects the BSDF export, with or without --all.
    std::string bsdf;
    // The comma-separated lists as given; their numbers once checked (listNumbers).
    std::vector<std::string> bsdfIncidence, bsdfRadial, bsdfRotations;
    // Read from the default grid so that the help shows the step which is really used when the
    // option is missing.
    double bsdfAzimuthStep = defaultBtdfGrid().azimuthStep;
    bool bsdfUniform = false, bsdfTraced = false;
    double bsdfBudget = 64.0;
    BtdfOptions bsdfOptions;

    // hardware_concurrency may return 0 when the count is unknown; the maximum turns that into one
    // worker thread.
    Options() { tracing.threads = std::max(1u, std::thread::hardware_concurrency()); }
};

// The options that others need or exclude.
struct Related {
    // The app owns the options; these are plain pointers into it, null until the function that
    // adds the option has run. needs and excludes take the pointer's value at the call, so an
    // option must be added before another one refers to it.
    CLI::Option *x = nullptr, *y = nullptr, *angles = nullptr, *all = nullptr;
    CLI::Option *png = nullptr, *csv = nullptr, *plot = nullptr, *bsdf = nullptr, *find = nullptr;
};

// The names here and the list given to oneOf for --format must stay the same: configurationOf
// looks the format up and uses the entry found without testing for a miss.
const std::vector<std::pair<std::string, TableFormat>> kFormats{
    {"text", TableFormat::kText}, {"csv", TableFormat::kCsv}, {"markdown", TableFormat::kMarkdown}};

// The library, the diffuser, the beam and the tracing.
void addTracingOptions(CLI::App& app, Options& o, Related& r) {
    using diffuser::tools::wholeNumber;
    // An ordinary flag, so the rest of the command line is still parsed and checked, and --library
    // is known by the time parseCommandLine prints the version text.
    app.add_flag("--version", o.version, "Print the program's version and the library it loads, and exit");
    app.add_option("--library", o.library,
                   "Plugin library to load (a name without a slash loads the file of that name in the current "
                   "folder if there is one)")
        ->capture_default_str()
        ->check(diffuser::tools::fileName());
    app.add_flag("--library-file-name-only", o.libraryFileNameOnly,
                 "Name the library by its file name alone, without its folder, in the report and the files "
                 "(pictures, profiles, BSDF tables) that are passed on to others");
    r.x = app.add_option("-x,--x-angle", o.angleX, "Diffuser X direction angle, degrees")->check(diffuserAngle());
    r.y = app.add_option("-y,--y-angle", o.angleY, "Diffuser Y direction angle, degrees")->check(diffuserAngle());
    // transform lets the validator rewrite the text before CLI11 converts it, where check could
    // only accept or refuse it.
    app.add_option("--rays", o.tracing.rays, "Number of rays, at most 10^11; memory does not grow with them, time does, in proportion")->transform(wholeNumber<std::uint64_t>(1, 100000000000));
    // At 90 degrees the beam would run along the plate and never cross it, so that end is left
    // out.
    app.add_option("--incidence", o.beam.incidence, "Beam's angle from the plate normal in air, degrees")
        ->check(halfOpen(0.0, 90.0, false, "[0, 90)"));
    app.add_option("--azimuth", o.beam.azimuth, "Azimuth the beam arrives from, about the normal from +x, degrees (at 0 it heads for -x)")
        ->check(closedRange(-360.0, 360.0));
    // The lower end is open, as a substrate of index 1 would not refract at all; 4 itself is
    // accepted.
    app.add_option("--index", o.index, "Refractive index of the substrate")
        ->check(halfOpen(1.0, 4.0, true, "(1, 4]"));
    app.add_option("--seed", o.tracing.seed, "Seed of the run; each ray's seed comes from it and the ray's number")
        ->transform(wholeNumber<std::uint64_t>(0, std::numeric_limits<std::uint64_t>::max()));
    app.add_option("--threads", o.tracing.threads, "Worker threads (default: all cores)")->transform(wholeNumber<unsigned>(1, 1024));
}

// The far field's outputs: the report, the table of the catalogue, the pictures, the profiles.
void addFarFieldOptions(CLI::App& app, Options& o, Related& r) {
    r.all = app.add_flag("--all", o.all, "Measure every pair of the angle catalogue and print one table");
    // --format without --all is a usage error, even with a valid name, because a single diffuser's
    // report has no table to format.
    app.add_option("--format", o.format, "Table format for --all")
        ->check(oneOf({"text", "csv", "markdown"}))
        ->needs(r.all);
    r.png = app.add_option("--png", o.png,
                           "Write a heat map of the far field to this PNG file (- for standard output, unless a terminal); with --all, "
                           "one contact sheet of every listed pair")
                ->check(diffuser::tools::fileName());
    r.csv = app.add_option("--csv", o.csv, "Write the x and y intensity profiles to this CSV file (- for standard output)")
                ->check(diffuser::tools::fileName());
    r.plot = app.add_option("--plot", o.plot,
                            "Write the x and y profiles as a plot to this PNG file (- for standard output, unless a terminal), half "
                            "maximum and nominal widths marked")
                 ->check(diffuser::tools::fileName());
    app.add_flag("--log", o.logScale, "Colour the heat map on a logarithmic scale (the tails show)")->needs(r.png);
    // Both conditions must hold: the two needs calls add up, they are not alternatives.
    app.add_flag("--same-scale", o.sameScale,
                 "With --all --png, draw every tile of the contact sheet on one angular scale (the whole hemisphere), "
                 "so that pairs compare by size")
        ->needs(r.png)
        ->needs(r.all);
    app.add_flag("--true-shape", o.trueShape,
                 "Draw the heat map (--png) on one scale along both axes, a degree as long along x as along y, so an "
                 "elongated pattern keeps its true shape instead of filling the picture")
        ->needs(r.png)
        ->excludes(r.all);
    r.angles = app.add_option("--angles", o.angles, "Diffuser X and Y direction angles, degrees (instead of -x and -y)")
                   ->expected(2)
                   ->check(diffuserAngle());
    // CLI11 records an exclusion on both options, so saying it once is enough, whichever of them
    // comes first on the command line.
    r.angles->excludes(r.x)->excludes(r.y);
    // --png is missing from this chain on purpose, as with --all it draws the contact sheet. The
    // profiles of --csv and --plot belong to one diffuser, so they are excluded. --angles, --csv
    // and --plot have to be added above this line.
    r.all->excludes(r.x)->excludes(r.y)->excludes(r.angles)->excludes(r.csv)->excludes(r.plot);
    r.find = app.add_option("--find-pair", o.find,
                            "Wanted FWHM along x and y, degrees: list the listed pairs whose model widths on this beam (--incidence, "
                            "--azimuth) and substrate (--index) come nearest, from the model's density (no ray traced)")
                 ->expected(2)
                 ->check(halfOpen(0.0, 180.0, true, "(0, 180]"));
    // The exclusion between --find-pair and --bsdf cannot be stated here, since r.bsdf is still
    // null; addBsdfOptions adds it.
    r.find->excludes(r.x)->excludes(r.y)->excludes(r.angles)->excludes(r.all)->excludes(r.png)->excludes(r.csv)->excludes(r.plot);
}

// The BSDF export, its grid and its tracing; and --force, for every output file.
void addBsdfOptions(CLI::App& app, Options& o, Related& r) {
    using diffuser::tools::wholeNumber;
    r.bsdf = app.add_option("--bsdf", o.bsdf,
                            // clang-format off
        "Write the plate's tabulated BTDF as a BSDF Data Interchange file (- for standard output); with --all, the folder for one file per listed pair")
        ->check(diffuser::tools::fileName());
    // clang-format on
    r.bsdf->excludes(r.png)->excludes(r.csv)->excludes(r.plot)->excludes(r.find);
    app.add_flag("--force", o.force, "Replace output files that are write-protected (each keeps its mode)");
    // The values are stored as strings, so type_name keeps the help from calling them text. The
    // range applies to each item of the list, and the rule that the list rises is left to the
    // check of the whole grid.
    app.add_option("--bsdf-incidence", o.bsdfIncidence, "Angles of incidence of the BTDF, degrees, comma-separated, rising (default 0,10,...,60,65,...,80)")
        ->type_name("FLOAT,...")
        ->check(commaList(halfOpen(0.0, 90.0, false, "[0, 90)")))
        ->needs(r.bsdf);
    // 360 is left out because it is the same rotation as 0.
    app.add_option("--bsdf-rotations", o.bsdfRotations, "Sample rotations of the BTDF, degrees, comma-separated, rising in [0, 360) (default: 0 for a round pair, the full turn in steps of 15 to 45 for an elongated one)")
        ->type_name("FLOAT,...")
        ->check(commaList(halfOpen(0.0, 360.0, false, "[0, 360)")))
        ->needs(r.bsdf);
    app.add_option("--bsdf-azimuth-step", o.bsdfAzimuthStep,
                   "Azimuth step of the BTDF, degrees; must divide 360; refined where the pattern needs it")
        ->check(halfOpen(0.0, 180.0, true, "(0, 180]"))
        ->needs(r.bsdf);
    app.add_flag("--bsdf-uniform", o.bsdfUniform, "Keep the azimuth step everywhere instead of refining it")->needs(r.bsdf);
    app.add_option("--bsdf-radial", o.bsdfRadial, "Radial scatter angles of the BTDF, degrees, comma-separated, rising from 0 (default: fine near 0, coarser out)")
        ->type_name("FLOAT,...")
        ->check(commaList(closedRange(0.0, 180.0)))
        ->needs(r.bsdf);
    // Kept in a local variable, not in Related, because only the options added below in this
    // function refer to it.
    CLI::Option* traced = app.add_flag("--bsdf-traced", o.bsdfTraced,
                                       // clang-format off
        "Tabulate the BTDF from rays traced through the loaded library (counted into cells, down to a noise target) "
        "instead of from the model's density: for a library that does not scatter as this model")->needs(r.bsdf);
    // clang-format on
    app.add_option("--bsdf-budget", o.bsdfBudget,
                   "Size budget of the file, MiB: its radial angles and azimuths are refined until linear "
                   "interpolation between rows is within 1 % of the density, or until the next refinement would "
                   "pass the budget")
        ->check(halfOpen(0.0, 2048.0, true, "(0, 2048]"))
        ->needs(r.bsdf)
        ->excludes(traced);
    // Zero is excluded, since no finite number of rays reaches a noise of nothing.
    app.add_option("--bsdf-noise", o.bsdfOptions.noiseTarget, "With --bsdf-traced, the relative noise to trace down to where the BTDF is above a tenth of its peak")
        ->check(halfOpen(0.0, 1.0, true, "(0, 1]"))
        ->needs(traced);
    app.add_option("--bsdf-max-rays", o.bsdfOptions.maxRays, "With --bsdf-traced, the most rays per angle of incidence while tracing down to the noise")
        ->transform(wholeNumber<std::uint64_t>(1000, 1000000000))
        ->needs(traced);
    app.add_option("--bsdf-rays", o.bsdfOptions.fixedRays, "With --bsdf-traced, exactly this many rays per angle of incidence instead")
        ->transform(wholeNumber<std::uint64_t>(1000, 1000000000))
        ->needs(traced);
}

// The mode the options ask for, with its settings.
Configuration configurationOf(Options o) {
    // The comma operator puts both assignments under the one if. --angles excludes -x and -y, so
    // the values replaced here are the defaults.
    if (o.angles.size() == 2) o.angleX = o.angles[0], o.angleY = o.angles[1];
    // The diffuser, or every listed one: the catalogue's answers, asked once, here.
    const std::vector<Diffuser> diffusers = o.all || o.find.size() == 2 ? listedDiffusers()
                                                                        : std::vector<Diffuser>{Diffuser(o.angleX, o.angleY)};
    // This test comes before the one for --all, because the two may be combined: --bsdf with --all
    // exports every listed pair, and testing --all first would trace the catalogue's table
    // instead.
    if (!o.bsdf.empty()) {
        // --seed is read into the tracing settings only, so it is carried over to the BSDF's
        // options here. This and the next line must precede the TableRequest, which is filled from
        // them.
        o.bsdfOptions.seed = o.tracing.seed;
        o.bsdfOptions.followPattern = !o.bsdfUniform;
        // Besides the finished grid, the modes are told which lists were left out, as a filled-in
        // default can no longer be told from the same angles typed by hand. The flags go in by
        // position: rotations before incidence here, but radial, rotations, incidence in the
        // BsdfExport below.
        const TableRequest table{o.bsdfTraced ? TableSource::kTraced : TableSource::kDensity, o.bsdfOptions,
                                 o.bsdfRotations.empty(), o.bsdfIncidence.empty(), o.bsdfBudget, o.tracing.threads};
        // clang-format off
        BsdfExport run{diffusers, o.index, o.all, o.bsdf,
                       {bsdfGrid(listNumbers(o.bsdfIncidence), o.bsdfAzimuthStep, listNumbers(o.bsdfRadial),
                                 listNumbers(o.bsdfRotations)),
                        o.bsdfRadial.empty(), o.bsdfRotations.empty(), o.bsdfIncidence.empty()},
                       table, o.force, o.tracing.threads};
        // clang-format on
        return Configuration{o.library, o.libraryFileNameOnly, run};
    }
    if (o.find.size() == 2)
        return Configuration{o.library, o.libraryFileNameOnly, PairFinder{diffusers, o.beam, o.index, o.find[0], o.find[1], o.tracing.threads}};
    // Without --png the scale stays linear, as --log cannot be given alone.
    const ColourScale scale = o.logScale ? ColourScale::kLog : ColourScale::kLinear;
    if (o.all) {
        // The search cannot miss: `format` is either the default "text" or a name that oneOf
        // accepted, and kFormats has an entry for each. "csv" finds the second entry and gives
        // TableFormat::kCsv.
        const auto named = std::find_if(kFormats.begin(), kFormats.end(), [&](const auto& f) { return f.first == o.format; });
        return Configuration{o.library, o.libraryFileNameOnly,
                             CatalogueTable{diffusers, o.beam, o.index, o.tracing, named->second, o.png, scale, o.force, o.sameScale}};
    }
    // Neither --all nor --find-pair was given if this line is reached, so `diffusers` holds the
    // single one built from the angles and front() is valid.
    return Configuration{o.library, o.libraryFileNameOnly,
                         SingleDiffuser{Plate{diffusers.front(), o.beam, o.index}, o.tracing, o.png, o.csv, o.plot, scale, o.force, o.trueShape}};
}

}  // namespace

std::variant<Configuration, int> parseCommandLine(int argc, char** argv) {
    CLI::App app{
        "Traces a collimated beam through a thin plate carrying the elliptical diffuser, calling the\n"
        "plugin's exported scatter function once per ray with a scatter record as the host's\n"
        "documentation lays it out, and measures the far field: transmitted and lost fractions and\n"
        "the full width at half maximum of the radiant intensity along x and y.",
        kProgram};
    // Options copy these defaults when they are added, so this has to come before the add
    // functions. It makes the help show the initial value of each option that takes one.
    app.option_defaults()->always_capture_default();
    app.footer(kExitCodes);
    // The app keeps references to these members and writes through them while parsing, so the
    // object must stay in place until parse has returned.
    Options options;
    Related related;
    // The order of the three calls matters: the far-field options refer to -x and -y, and the BSDF
    // options to --png, --csv, --plot and --find-pair.
    addTracingOptions(app, options, related);
    addFarFieldOptions(app, options, related);
    addBsdfOptions(app, options, related);

    try {
        // --help also leaves by an exception, a ParseError whose status is success, and so ends in
        // the handler below.
        app.parse(argc, argv);
        // Answered before configurationOf, so no catalogue is asked for and no BSDF grid is
        // checked just to print the version.
        if (options.version) {
            std::cout << diffuser::plugin::versionText(
                             kProgram, options.library, diffuser::plugin::besideExecutable(DIFFUSER_LIBRARY_FILE))
                      << std::flush;
            return diffuser::tools::kExitSuccess;
        }
        // Called inside the try so that a grid refused by bsdfGrid is reported as a usage error.
        // Other exceptions, which are not ParseErrors, pass on to the caller.
        return configurationOf(std::move(options));
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the help, the version or what is wrong; a wrong command line is 2.
        const int status = app.exit(e);
        // CLI11 returns a different status for each kind of error, 105 for a refused value for
        // example; all but success are folded into the one usage status that the help promises.
        return status == diffuser::tools::kExitSuccess ? status : diffuser::tools::kExitUsage;
    }
}

}  // namespace preview
