// diffuser-preview: loads the diffuser plugin as the host does, traces a collimated beam
// through a thin plate carrying the diffuser, and reports the far field: the fractions of
// rays transmitted and lost, and the full widths at half maximum of the radiant intensity
// along x and y beside the nominal angles. Optionally a heat map (PNG), the two profiles
// (CSV), or one table for the whole angle catalogue; or the plate's tabulated BTDF as a
// BSDF Data Interchange file (one diffuser, or a folder of them for the whole catalogue).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "AtomicFile.h"
#include "BitmapFont.h"
#include "Btdf.h"
#include "FarField.h"
#include "HeatMap.h"
#include "PlateTracer.h"
#include "tools/plugin/PluginLibrary.h"
#include "Report.h"
#include "interface/UserParameters.h"

#if defined(_WIN32)
#  include <io.h>
// The test takes a file descriptor, not a stream, so the stream goes through _fileno first; run()
// uses it on stderr to decide whether progress is drawn.
#  define PREVIEW_ISATTY(f) _isatty(_fileno(f))
#else
#  include <unistd.h>
#  define PREVIEW_ISATTY(f) isatty(fileno(f))
#endif

namespace {

using namespace preview;
using diffuser::plugin::besideExecutable;
using diffuser::plugin::PluginLibrary;

constexpr const char* kProgram = "diffuser-preview";

// Holds the defaults until main() lets the parser overwrite them; run() then reads it as const. An
// empty png, csv or bsdf path means that output was not asked for, and an empty incidence or
// radial list means the default grid.
struct Options {
    std::string library;
    Plate plate;
    std::uint64_t rays = 1000000;
    std::uint64_t seed = 1;
    // hardware_concurrency() may return 0 when the count is unknown, so the maximum keeps at least
    // one worker.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    bool all = false;
    std::string format = "text";
    std::string png;
    std::string csv;
    // Tabulated BTDF: the file (one diffuser) or the folder (--all), and its grid.
    std::string bsdf;
    // Stays empty unless --angles is given; main() then copies its two values into the plate, and
    // nothing after that reads the vector.
    std::vector<double> angles;  // --angles X Y
    std::vector<double> bsdfIncidence;
    std::vector<double> bsdfRadial;
    double bsdfAzimuthStep = 5.0;
    double bsdfNoise = 0.045;
    std::uint64_t bsdfMaxRays = 64000000;
    // 0 stands for "no fixed count": the option accepts nothing below 1000, so a user's value
    // cannot be mistaken for it.
    std::uint64_t bsdfRays = 0;
    bool bsdfUniform = false;
};

// A validator for a number in [lo, hi) or (lo, hi].
CLI::Validator halfOpen(double lo, double hi, bool openBelow, const std::string& text) {
    // The bounds and the text are captured by copy because the validator is called during parsing,
    // long after this function has returned. An empty string from the lambda means the value is
    // accepted; any other string is the error shown.
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            double v = 0.0;
            if (!CLI::detail::lexical_cast(input, v)) return "Value " + input + " is not a number";
            // Exactly one end is open. With (0, 90, false), 0 passes and 90 is refused; with (1,
            // 4, true), 1 is refused and 4 passes. The finiteness test also refuses infinities and
            // NaN.
            const bool inside = std::isfinite(v) && (openBelow ? v > lo : v >= lo) && (openBelow ? v <= hi : v < hi);
            return inside ? std::string() : "Value " + input + " not in " + text;
        },
        text);
}

// Both ends are inclusive, unlike halfOpen(). The option's own type is given as Integer, so the
// text is checked in the type in which it will be stored.
template <typename Integer>
CLI::Validator wholeNumber(Integer lo, Integer hi) {
    const std::string text = std::to_string(lo) + " to " + std::to_string(hi);
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            Integer v{};
            // A leading minus is refused before the conversion, so a negative number never reaches
            // an unsigned type, where it could wrap round to a huge count.
            if (input.empty() || input[0] == '-' || !CLI::detail::lexical_cast(input, v))
                return "Value " + input + " is not a whole number";
            return v >= lo && v <= hi ? std::string() : "Value " + input + " not in " + text;
        },
        "[" + text + "]");
}

// Used for the diffuser angles, which have no range check: zero and negative numbers pass here,
// and a pair outside the catalogue is dealt with later by warnIfUnlisted().
CLI::Validator finite() {
    return CLI::Validator(
        [](std::string& input) -> std::string {
            double v = 0.0;
            if (!CLI::detail::lexical_cast(input, v) || !std::isfinite(v))
                return "Value " + input + " is not a finite number";
            return {};
        },
        "FINITE");
}

// Keeps one line on stderr that is redrawn in place with carriage returns. shown_ records whether
// something is on that line, so clear() can be called at any time and writes nothing if the line
// is already blank or the bar is disabled. Clear it before printing results, or on a terminal they
// would run into the bar.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    // Also runs when an exception leaves run(), so the line is blank again before main() prints
    // its error message.
    ~ProgressBar() { clear(); }

    // The returned function holds a pointer to this bar, so it must not be called after the bar is
    // destroyed. A disabled bar hands out an empty callback instead of one that draws nothing.
    Progress callback(std::string label) {
        if (!enabled_) return {};
        return [this, label](std::uint64_t done, std::uint64_t total) {
            constexpr int kWidth = 30;
            // A total of 0 counts as finished, which avoids dividing by zero.
            const double f = total ? static_cast<double>(done) / total : 1.0;
            // Truncation keeps the bar from looking full too early: at f = 0.999 it shows 29 of 30
            // marks and 99 %. The caller must keep done at or below total, because a larger value
            // would make the count of dots below negative.
            const int filled = static_cast<int>(f * kWidth);
            std::fprintf(stderr, "\r%s [%s%s] %3d%%", label.c_str(), std::string(filled, '#').c_str(),
                         std::string(kWidth - filled, '.').c_str(), static_cast<int>(f * 100.0));
            std::fflush(stderr);
            shown_ = true;
        };
    }

    void note(const std::string& text) {
        if (!enabled_) return;
        // Padding to 79 columns covers what a longer text left on the line; the cursor stays on
        // the same line for the next redraw.
        std::fprintf(stderr, "\r%-79s", text.c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    void clear() {
        if (!shown_) return;
        // The field width of 79 with an empty string writes 79 blanks over the old text, and the
        // second carriage return puts the cursor back at the start for whatever is printed next.
        std::fprintf(stderr, "\r%*s\r", 79, "");
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
};

// Runs one plate from trace to widths: traces the beam, turns the trace into far-field samples and
// analyses them. The samples are dropped on return unless keepSamples is given, so a run over the
// whole catalogue holds the samples of one pair at a time and keeps just the measurements.
Measurement measure(const PluginLibrary& plugin, const Options& o, const Plate& plate,
                    ProgressBar& bar, const std::string& label,
                    std::vector<FarFieldSample>* keepSamples = nullptr) {
    const Trace trace = traceBeam(plugin.scatter(), plate, o.seed, o.rays, o.threads, bar.callback(label));
    // The callback reports on the tracing alone; this text replaces the finished bar while the
    // analysis, which reports no progress, is running.
    bar.note(label + " measuring the far field...");
    Measurement m{plate, trace.counts, {}};
    std::vector<FarFieldSample> samples = farFieldSamples(trace);
    // Passes the number of rays launched, not the number of samples, so the analysis is told of
    // the whole beam.
    m.field = analyseFarField(samples, o.rays);
    bar.clear();
    // The move empties the local vector, so it has to come after the analysis has read it.
    if (keepSamples) *keepSamples = std::move(samples);
    return m;
}

// Gives a share with its binomial standard error, sqrt(p(1 - p)/n). For 960000 of 1000000 rays, p
// is 0.96 and the error sqrt(0.96 * 0.04 / 10^6) = 0.000196, printed as "0.9600 ± 0.0002". With no
// rays at all there is no share, and a dash is returned.
std::string withUncertainty(std::uint64_t part, std::uint64_t whole) {
    if (!whole) return "-";
    const double p = static_cast<double>(part) / whole;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f ± %.4f", p, std::sqrt(p * (1.0 - p) / whole));
    return buffer;
}

std::string degrees(double v, int decimals) {
    // The threshold is half of the last printed digit: with 2 decimals it is 0.005, so -0.003
    // becomes 0 and prints as "0.00".
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0.0;  // no "-0.00"
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// The text is collected in a string stream and sent to stdout in one piece at the end.
void printReport(const PluginLibrary& plugin, const Options& o, const Measurement& m) {
    const Plate& p = m.plate;
    std::ostringstream out;
    out << "library:         " << plugin.path() << "\n"
        << "parameter 1:     " << plugin.paramName(1) << "\n"
        << "parameter 2:     " << plugin.paramName(2) << "\n"
        << "diffuser:        X " << formatAngle(p.angleX) << " deg, Y " << formatAngle(p.angleY) << " deg\n"
        << "beam:            incidence " << formatAngle(p.incidence) << " deg, azimuth "
        << formatAngle(p.azimuth) << " deg; substrate index " << formatAngle(p.index) << "\n"
        << "rays:            " << o.rays << " (seed " << o.seed << ")\n"
        << "transmitted by the diffuser:   " << withUncertainty(m.counts.transmitted, m.counts.rays) << "\n"
        << "lost to TIR at the back face:  " << withUncertainty(m.counts.internal, m.counts.rays) << "\n";
    // With nothing leaving the plate there is no pattern to describe, so the centre and the widths
    // are left out.
    if (m.counts.out() == 0) {
        out << "far field:       no ray left the plate\n";
    } else {
        // Peak to about a hundredth of the narrower width found.
        double narrower = 1.0;
        // Starting from 1.0 means that wide patterns never reduce the decimals. Widths that were
        // not found or are zero are skipped; the logarithm of zero below would be minus infinity,
        // which has no valid conversion to int.
        for (const Width* w : {&m.field.x, &m.field.y})
            if (w->found && w->fwhm > 0.0) narrower = std::min(narrower, w->fwhm);
        // A width of 0.03 deg has log10 = -1.52, rounded down to -2, which gives 4 decimals;
        // anything from 1 deg up gives 2. The upper limit of 6 holds for extremely narrow
        // patterns.
        const int d = std::clamp(2 - static_cast<int>(std::floor(std::log10(narrower))), 2, 6);
        // Stays empty for a listed pair. For an unlisted one it follows the nominal angle in the
        // report, so the reader does not compare the measured width with an angle the library does
        // not use.
        const std::string acts =
            diffuser::isListedPair(p.angleX, p.angleY) ? "" : ", unlisted: acts as " + formatAngle(diffuser::kFallbackAngleDeg);
        out << "far-field centre: theta x " << degrees(m.field.centreX, d) << " deg, theta y "
            << degrees(m.field.centreY, d) << " deg\n"
            << "FWHM along x:    " << formatWidth(m.field.x) << (m.field.x.found ? " deg" : "") << " (nominal "
            << formatAngle(p.angleX) << acts << ")\n"
            << "FWHM along y:    " << formatWidth(m.field.y) << (m.field.y.found ? " deg" : "") << " (nominal "
            << formatAngle(p.angleY) << acts << ")\n";
    }
    std::cout << out.str() << std::flush;
}

std::string pictureTitle(const Measurement& m) {
    const Plate& p = m.plate;
    auto w = [](const Width& width) {
        // A width below 1 deg gets a third decimal, and one that was not found shows as a question
        // mark.
        return width.found ? degrees(width.fwhm, width.fwhm < 1.0 ? 3 : 2) + kDegree : std::string("?");
    };
    std::string title = formatAngle(p.angleX) + kDegree + " " + "\xc3\x97" + " " + formatAngle(p.angleY) +
                        kDegree + ", n " + formatAngle(p.index);
    // At normal incidence the azimuth does not change the beam's direction, so it is named only
    // inside this branch, and the title is kept short.
    if (p.incidence != 0.0) {
        title += ", incidence " + formatAngle(p.incidence) + kDegree;
        if (p.azimuth != 0.0) title += " az " + formatAngle(p.azimuth) + kDegree;
    }
    title += ": FWHM " + w(m.field.x) + " \xc3\x97 " + w(m.field.y);
    return title;
}

// Only warns, and the run goes on with the angles as given. It writes to stderr, which keeps the
// message out of a redirected report.
void warnIfUnlisted(const Plate& plate) {
    if (diffuser::isListedPair(plate.angleX, plate.angleY)) return;
    std::cerr << kProgram << ": warning: (" << formatAngle(plate.angleX) << ", "
              << formatAngle(plate.angleY)
              << ") is not in the diffuser's angle catalogue; the library will use its 0.01 x 0.01 "
                 "degree fallback for it, so the surface will act almost as a plain refracting face\n";
}

// Takes a fraction, not a percentage: 0.045 gives "4.5 %".
std::string percent(double fraction) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f %%", 100.0 * fraction);
    return buffer;
}

// What produced a BSDF file and how to read it, as its comment lines.
std::vector<std::string> bsdfComments(const PluginLibrary& plugin, const Options& o, const BtdfTable& t) {
    const Plate& p = t.diffuser;
    std::vector<std::string> c;
    c.push_back("Tabulated BTDF of the elliptical diffuser on a thin plate, traced by " + std::string(kProgram));
    c.push_back("library: " + plugin.path() + " (parameter 1 \"" + plugin.paramName(1) + "\", parameter 2 \"" +
                plugin.paramName(2) + "\")");
    c.push_back("diffuser: X direction angle " + formatAngle(p.angleX) + " deg, Y direction angle " +
                formatAngle(p.angleY) + " deg" +
                (diffuser::isListedPair(p.angleX, p.angleY) ? "" : " (not listed: the library uses its 0.01 deg fallback)"));
    c.push_back("computed, not measured: the values come from tracing the library's scatter call through the "
                "plate model below (the header's Source keyword allows only Measured)");
    c.push_back("plate: diffuser on the front face, substrate index " + formatAngle(p.index) +
                ", flat back face into air; beam in the xz-plane travelling towards -x");
    // The count is listed for each row because tracing down to a noise target can stop at a
    // different number of rays for each angle of incidence.
    std::string rays = "rays per angle of incidence:";
    for (const auto& row : t.rows) rays += " " + std::to_string(row.rays);
    c.push_back(rays + "; seed " + std::to_string(o.seed));
    c.push_back("scatter angles about the direct transmission; azimuth 0 towards the sample normal (+x at "
                "normal incidence), counter-clockwise looking back along the beam; azimuth 360 repeats 0");
    c.push_back("values: BTDF in 1/sr (transmitted power per solid angle per unit incident power, over the "
                "cosine from the normal), each its cell's share of the incident power over the cell's projected "
                "solid angle, within twice the smoothing width of the direct transmission a local quadratic fit "
                "(smoothing width " + formatAngle(btdfSmoothing(p)) + " deg); 0 below the plate's horizon");
    c.push_back("TIS: the fraction of the incident power leaving through the back face: it takes off the front "
                "face's Fresnel reflection (the library's transmittance test) and the rays totally reflected at the "
                "back face, but not the back face's own Fresnel reflection (about 4 % at normal incidence), which "
                "the plate model does not trace");
    // One pass finds two things: the incidence of the row that reaches the table's worst noise,
    // the last one if several tie, and the largest share of power beyond the radial grid over all
    // rows.
    double worstAt = 0.0, outside = 0.0;
    for (const auto& row : t.rows) {
        if (row.noise >= t.worstNoise()) worstAt = row.incidence;
        outside = std::max(outside, row.outside);
    }
    c.push_back("relative noise (standard error) at most " + percent(t.worstNoise()) +
                " wherever the BTDF is above a tenth of its peak (largest at incidence " + formatAngle(worstAt) +
                " deg; peak and noise taken at least 2 deg above the plate's horizon)");
    c.push_back("transmitted power beyond the last radial angle: at most " + percent(outside) + " of the incident");
    return c;
}

std::string bsdfFileName(const Plate& p) {
    return "diffuser-" + formatAngle(p.angleX) + "x" + formatAngle(p.angleY) + ".bsdf";
}

// Settles and checks the grid first, then lists the plates, then traces and writes one file per
// plate. Problems are thrown and end up as the error line in main(), so a return from here means
// that the files were written.
int runBsdf(const PluginLibrary& plugin, const Options& o, ProgressBar& bar) {
    BtdfGrid grid = defaultBtdfGrid();
    if (!o.bsdfIncidence.empty()) grid.incidence = o.bsdfIncidence;
    grid.azimuthStep = o.bsdfAzimuthStep;
    // Must follow the choice of incidence list, because the default radial angles depend on the
    // largest incidence in it. Dereferencing the maximum needs a list that is not empty; a user's
    // list replaces the default just when it has entries.
    const double maxIncidence = *std::max_element(grid.incidence.begin(), grid.incidence.end());
    grid.radial = o.bsdfRadial.empty() ? defaultRadialAngles(maxIncidence) : o.bsdfRadial;
    const std::string problem = checkBtdfGrid(grid);
    // Thrown before a folder or file is touched, so a bad grid leaves nothing behind.
    if (!problem.empty()) throw std::runtime_error("BSDF grid: " + problem);
    BtdfOptions options;
    options.seed = o.seed;
    options.threads = o.threads;
    options.noiseTarget = o.bsdfNoise;
    options.maxRays = o.bsdfMaxRays;
    options.fixedRays = o.bsdfRays;
    // The option is the negative of the setting: --bsdf-uniform turns the refinement off.
    options.followPattern = !o.bsdfUniform;

    std::vector<Plate> plates;
    if (o.all) {
        for (auto r = diffuser::catalogueBegin(); r != diffuser::catalogueEnd(); ++r) {
            for (std::size_t i = 0; i < r->count; ++i) {
                // Starts from the user's plate, so incidence, azimuth and index carry over to each
                // pair and the two angles alone come from the catalogue.
                Plate plate = o.plate;
                plate.angleX = r->x;
                plate.angleY = r->y[i];
                plates.push_back(plate);
            }
        }
        namespace fs = std::filesystem;
        // The overloads that take an error code report a failure through it instead of throwing,
        // so the messages below can name the folder the user gave.
        std::error_code error;
        if (fs::exists(o.bsdf, error) && !fs::is_directory(o.bsdf, error))
            throw OutputError("cannot write into " + o.bsdf + ": not a folder");
        // Creates the last level of the path only; its parent folder must already exist.
        if (!fs::exists(o.bsdf, error) && !fs::create_directory(o.bsdf, error))
            throw OutputError("cannot create folder " + o.bsdf + ": " + error.message());
    } else {
        warnIfUnlisted(o.plate);
        plates.push_back(o.plate);
    }

    // Each file is written and committed before the next plate is started, so an error partway
    // through the catalogue comes after the earlier files are done.
    for (std::size_t k = 0; k < plates.size(); ++k) {
        const Plate& plate = plates[k];
        const std::string path = o.all ? (std::filesystem::path(o.bsdf) / bsdfFileName(plate)).string() : o.bsdf;
        AtomicFile file(path);  // claimed before the long work: an unwritable path fails at once
        const std::string label = "(" + formatAngle(plate.angleX) + ", " + formatAngle(plate.angleY) + ")" +
                                  (o.all ? " " + std::to_string(k + 1) + "/" + std::to_string(plates.size()) : "");
        // The default radial angles as fine near the direct beam as this pattern needs.
        BtdfGrid plateGrid = grid;
        // Applied to a copy for each plate, because the step depends on the plate's own pattern.
        // Radial angles given by the user are kept as they are.
        if (o.bsdfRadial.empty()) plateGrid.radial = defaultRadialAngles(maxIncidence, btdfFinestRadialStep(plate));
        // The callback looks the incidence up in grid rather than plateGrid; the two differ in
        // their radial angles alone, so the index fits both.
        const BtdfTable table = measureBtdf(plugin.scatter(), plate, plateGrid, options, [&](std::size_t i, std::uint64_t rays) {
            bar.note(label + " incidence " + formatAngle(grid.incidence[i]) + " deg: " + std::to_string(rays) + " rays");
        });
        // The header comments quote ray counts, noise and lost power from the finished table, so
        // they can be built only after the measurement.
        file.write(formatBsdf(table, bsdfComments(plugin, o, table)));
        file.commit();
        bar.clear();
        // formatFraction() takes a part and a whole, so the TIS is turned into millionths:
        // 0.9123456 becomes 912346 of 1000000. The line shows the first angle of incidence, not an
        // average.
        std::cout << label << ": " << path << ", " << table.rows.size() << " angles of incidence, TIS "
                  << formatFraction(static_cast<std::uint64_t>(std::llround(table.rows[0].tis * 1e6)), 1000000)
                  << " at " << formatAngle(grid.incidence[0]) << " deg, noise at most " << percent(table.worstNoise())
                  << "\n" << std::flush;
        // The default noise target of 0.045 lies below this limit, so a run that meets it brings
        // no warning, while one stopped by the ray limit may. The file is kept and the exit code
        // stays 0 either way.
        if (table.worstNoise() > 0.05) {
            std::cerr << kProgram << ": warning: " << label << " is noisier than 5 % where the BTDF is above a tenth "
                      << "of its peak; allow more rays with --bsdf-max-rays\n";
        }
    }
    return 0;
}

// Picks one of three modes. The plugin object is created first and lives until the return, so it
// outlasts every trace that calls its scatter function.
int run(const Options& o) {
    PluginLibrary plugin(o.library);
    // Tests stderr, where the bar is drawn, and not stdout: a report redirected to a file still
    // shows progress, and a redirected stderr receives no control characters.
    const bool terminal = PREVIEW_ISATTY(stderr) != 0;
    ProgressBar bar(terminal);

    // Comes before the test of --all because the two can be combined; in the other order, --all
    // with --bsdf would print the table instead of filling the folder.
    if (!o.bsdf.empty()) return runBsdf(plugin, o, bar);

    if (o.all) {
        // Whatever is neither csv nor markdown becomes text; the option's own check has already
        // limited the name to these three.
        TableFormat format = o.format == "csv"        ? TableFormat::kCsv
                             : o.format == "markdown" ? TableFormat::kMarkdown
                                                      : TableFormat::kText;
        std::vector<Measurement> rows;
        std::size_t total = 0;
        // A first pass over the catalogue just counts the pairs, so that the labels can show how
        // far the run has come.
        for (auto r = diffuser::catalogueBegin(); r != diffuser::catalogueEnd(); ++r) total += r->count;
        for (auto r = diffuser::catalogueBegin(); r != diffuser::catalogueEnd(); ++r) {
            for (std::size_t i = 0; i < r->count; ++i) {
                Plate plate = o.plate;
                plate.angleX = r->x;
                plate.angleY = r->y[i];
                // The number of rows stored so far plus one is the current pair's number, so the
                // first label ends in "1/" and the total.
                const std::string label = "(" + formatAngle(plate.angleX) + ", " + formatAngle(plate.angleY) +
                                          ") " + std::to_string(rows.size() + 1) + "/" + std::to_string(total);
                rows.push_back(measure(plugin, o, plate, bar, label));
            }
        }
        // Plain text is for reading: it names the library and its parameters first. CSV
        // and Markdown stay bare tables, ready to paste.
        if (format == TableFormat::kText)
            std::cout << "library:     " << plugin.path() << "\nparameter 1: " << plugin.paramName(1)
                      << "\nparameter 2: " << plugin.paramName(2) << "\n\n";
        // Printed once all pairs are measured, since formatTable() takes the complete set of rows;
        // an error before this point prints no partial table.
        std::cout << formatTable(rows, format) << std::flush;
        return 0;
    }

    warnIfUnlisted(o.plate);

    // Claim the output files before the long work, so an unwritable path fails at once.
    std::unique_ptr<AtomicFile> pngFile, csvFile;
    // A pointer left null means the file was not requested, which the two blocks after the
    // measurement test again.
    if (!o.png.empty()) pngFile = std::make_unique<AtomicFile>(o.png);
    if (!o.csv.empty()) csvFile = std::make_unique<AtomicFile>(o.csv);

    std::vector<FarFieldSample> samples;
    const Measurement m = measure(plugin, o, o.plate, bar, "tracing", &samples);

    if (csvFile) {
        csvFile->write(profilesCsv(m.field));
        csvFile->commit();
    }
    if (pngFile) {
        const std::vector<std::uint8_t> png = encodePng(drawHeatMap(samples, m.field, pictureTitle(m)));
        // An empty buffer is the encoder's sign of failure. Throwing here skips both write and
        // commit for the picture.
        if (png.empty()) throw OutputError("cannot write " + o.png + ": PNG encoding failed");
        pngFile->write(png.data(), png.size());
        pngFile->commit();
    }
    // Comes last, so a report on stdout also tells that the requested files were committed.
    printReport(plugin, o, m);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Set before the options are declared, so that the help text can show it as the default of
    // --library.
    o.library = besideExecutable(DIFFUSER_LIBRARY_FILE);

    CLI::App app{
        "Traces a collimated beam through a thin plate carrying the elliptical diffuser, calling the\n"
        "plugin exactly as the host does, and measures the far field: transmitted and lost fractions\n"
        "and the full width at half maximum of the radiant intensity along x and y.",
        kProgram};
    // Has to come before the options are added: each one copies these defaults when it is created.
    app.option_defaults()->always_capture_default();
    app.add_option("--library", o.library, "Plugin library to load")->capture_default_str();
    auto* ox = app.add_option("-x,--x-angle", o.plate.angleX, "Diffuser X direction angle, degrees")->check(finite());
    auto* oy = app.add_option("-y,--y-angle", o.plate.angleY, "Diffuser Y direction angle, degrees")->check(finite());
    app.add_option("--rays", o.rays, "Number of rays (at most 10^8: each ray is kept in memory for the analysis)")->check(wholeNumber<std::uint64_t>(1, 100000000));
    // 90 deg is left out because such a beam runs parallel to the plate and never meets it.
    app.add_option("--incidence", o.plate.incidence, "Beam's angle from the plate normal in air, degrees")
        ->check(halfOpen(0.0, 90.0, false, "[0, 90)"));
    app.add_option("--azimuth", o.plate.azimuth, "Beam's azimuth about the normal from +x, degrees")
        ->check(CLI::Range(-360.0, 360.0));
    // An index of 1 equals that of air, where the facets would bend nothing, so the range is open
    // below.
    app.add_option("--index", o.plate.index, "Refractive index of the substrate")
        ->check(halfOpen(1.0, 4.0, true, "(1, 4]"));
    app.add_option("--seed", o.seed, "Seed of the run; each ray's seed comes from it and the ray's number")
        ->check(wholeNumber<std::uint64_t>(0, std::numeric_limits<std::uint64_t>::max()));
    app.add_option("--threads", o.threads, "Worker threads (default: all cores)")->check(wholeNumber<unsigned>(1, 1024));
    auto* oall = app.add_flag("--all", o.all, "Measure every pair of the angle catalogue and print one table");
    app.add_option("--format", o.format, "Table format for --all")
        ->check(CLI::IsMember({"text", "csv", "markdown"}))
        ->needs(oall);
    auto* opng = app.add_option("--png", o.png, "Write a heat map of the far field to this PNG file");
    auto* ocsv = app.add_option("--csv", o.csv, "Write the x and y intensity profiles to this CSV file");
    auto* oangles = app.add_option("--angles", o.angles, "Diffuser X and Y direction angles, degrees (instead of -x and -y)")
        ->expected(2)->check(finite());
    // Exclusion leaves a single source for the angles, so the copy made after parsing cannot
    // silently override -x or -y.
    oangles->excludes(ox)->excludes(oy);
    // --all takes its pairs from the catalogue, and the picture and the profiles each describe a
    // single measurement. --bsdf is not excluded, since together the two write a folder.
    oall->excludes(ox)->excludes(oy)->excludes(oangles)->excludes(opng)->excludes(ocsv);
    auto* obsdf = app.add_option("--bsdf", o.bsdf,
        "Write the plate's tabulated BTDF as a BSDF Data Interchange file; with --all, the folder for one file per listed pair");
    // run() returns from the BSDF branch before it reaches the code for these two files, so the
    // combination is refused instead of being ignored.
    obsdf->excludes(opng)->excludes(ocsv);
    app.add_option("--bsdf-incidence", o.bsdfIncidence, "Angles of incidence of the BTDF, degrees, comma-separated (default 0,10,...,80)")
        ->delimiter(',')->check(halfOpen(0.0, 90.0, false, "[0, 90)"))->needs(obsdf);
    app.add_option("--bsdf-azimuth-step", o.bsdfAzimuthStep,
                   "Azimuth step of the BTDF, degrees; must divide 360; refined where the pattern is narrow")
        ->check(halfOpen(0.0, 180.0, true, "(0, 180]"))->needs(obsdf);
    app.add_flag("--bsdf-uniform", o.bsdfUniform, "Keep the azimuth step everywhere instead of refining it")->needs(obsdf);
    app.add_option("--bsdf-radial", o.bsdfRadial, "Radial scatter angles of the BTDF, degrees, comma-separated, rising from 0 (default: fine near 0, coarser out)")
        ->delimiter(',')->check(CLI::Range(0.0, 180.0))->needs(obsdf);
    app.add_option("--bsdf-noise", o.bsdfNoise, "Relative noise to trace down to where the BTDF is above a tenth of its peak")
        ->check(halfOpen(0.0, 1.0, true, "(0, 1]"))->needs(obsdf);
    app.add_option("--bsdf-max-rays", o.bsdfMaxRays, "Most rays per angle of incidence while tracing down to the noise")
        ->check(wholeNumber<std::uint64_t>(1000, 1000000000))->needs(obsdf);
    app.add_option("--bsdf-rays", o.bsdfRays, "Exactly this many rays per angle of incidence instead")
        ->check(wholeNumber<std::uint64_t>(1000, 1000000000))->needs(obsdf);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives here as an exception; exit() prints the matching text
        // and returns 0 for help and a nonzero code for a real mistake.
        return app.exit(e);
    }

    if (o.angles.size() == 2) {
        o.plate.angleX = o.angles[0];
        o.plate.angleY = o.angles[1];
    }

    try {
        return run(o);
    } catch (const std::exception& e) {
        // Errors from loading the library, tracing and writing all end here as one line on stderr
        // and exit code 1.
        std::cerr << kProgram << ": error: " << e.what() << "\n";
        return 1;
    }
}
