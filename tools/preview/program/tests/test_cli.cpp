// diffuser-preview end to end: the built program, run as a user runs it, on the built
// plugin. Widths of known diffusers, identical output on any number of threads, what the
// report, --version and --help say, and every error path: a message, a non-zero exit and
// no file. The files it writes are read back in test_cli_files.cpp, the catalogue's table
// and the pair finder run in test_cli_catalogue.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/tests/WholeNumberCases.h"
#include "tools/preview/program/report/ReportParts.h"
#include "tools/preview/program/tests/PreviewProgram.h"

namespace {

using namespace preview_test;
namespace fs = std::filesystem;

TEST_F(Preview, TenByTenMeasuresTenDegreesAlongBothAxes) {
    // Statistical: 10^6 rays, seed 1; the width's own standard error is about 0.07°, so
    // the ±0.5° allowed leaves room for the plate's departure from the thin-prism law.
    const Result r = run({"-x", "10", "-y", "10", "--rays", "1000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("parameter 1:     X direction angle"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("parameter 2:     Y direction angle"), std::string::npos) << r.out;
    EXPECT_NEAR(reported(r.out, "FWHM along x"), 10.0, 0.5);
    EXPECT_NEAR(reported(r.out, "FWHM along y"), 10.0, 0.5);
    // Fresnel at normal incidence into index 1.5 passes about 96 %.
    EXPECT_NEAR(reported(r.out, "transmitted by the diffuser"), 0.96, 0.005);
}

struct Elongated {
    const char* x;
    const char* y;
    bool widerAlongX;
};

std::ostream& operator<<(std::ostream& os, const Elongated& e) { return os << e.x << " x " << e.y; }

class ElongatedDiffuser : public Preview, public ::testing::WithParamInterface<Elongated> {};

TEST_P(ElongatedDiffuser, IsOver20TimesWiderAlongItsLongAxis) {
    const Elongated e = GetParam();
    const Result r = run({"-x", e.x, "-y", e.y, "--rays", "1000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const double wx = reported(r.out, "FWHM along x"), wy = reported(r.out, "FWHM along y");
    EXPECT_GT(e.widerAlongX ? wx / wy : wy / wx, 20.0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Mirrored, ElongatedDiffuser,
                         ::testing::Values(Elongated{"60", "1", true}, Elongated{"1", "60", false}));

TEST_F(Preview, OneThreadAndEightWriteTheSameBytes) {
    std::map<std::string, std::string> first;
    for (const char* threads : {"1", "8"}) {
        const std::string png = (dir_ / (std::string("t") + threads + ".png")).string();
        const std::string csv = (dir_ / (std::string("t") + threads + ".csv")).string();
        const Result r = run({"-x", "30", "-y", "5", "--incidence", "20", "--rays", "200000", "--threads",
                              threads, "--png", png, "--csv", csv});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::map<std::string, std::string> now = {{"stdout", r.out}, {"png", slurp(png)}, {"csv", slurp(csv)}};
        if (first.empty()) {
            first = now;
            continue;
        }
        for (const auto& [what, bytes] : now) {
            SCOPED_TRACE(what);
            EXPECT_FALSE(bytes.empty());
            EXPECT_TRUE(bytes == first[what]);
        }
    }
}

TEST_F(Preview, VersionNamesTheProgramAndTheLibrary) {
    const Result r = run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(^diffuser-preview [0-9]+\.[0-9]+\.[0-9]+\nlibrary: .*EllipticalDiffuser[^\n]*\nlibrary version: [^\n]+\n$)")))
        << r.out;
    EXPECT_EQ(r.out.find("cannot load"), std::string::npos) << r.out;
    const Result missing = run({"--version", "--library", (dir_ / "nowhere.so").string()});
    EXPECT_EQ(missing.status, 0);
    EXPECT_NE(missing.out.find("nowhere.so (cannot load"), std::string::npos) << missing.out;

    // The report of a run names the same version, for the program and the library beside it.
    const std::string version = r.out.substr(0, r.out.find('\n')).substr(std::string("diffuser-preview ").size());
    const Result report = run({"--rays", "20000"});
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find("program:         diffuser-preview " + version + "\n"), std::string::npos) << report.out;
    EXPECT_TRUE(std::regex_search(report.out, std::regex("library: .*EllipticalDiffuser[^\n]*, version " + version)))
        << report.out;
}

TEST_F(Preview, HelpListsTheExitStatusesAndRangesAsErrorsGiveThem) {
    const Result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << r.out;
    for (const char* code : {"  0  success", "  1  the run failed", "  2  the command line is wrong",
                             "  3  the library fails the chi-square verdict"})
        EXPECT_NE(r.out.find(code), std::string::npos) << code;
    EXPECT_NE(r.out.find("[-360, 360]"), std::string::npos);
    EXPECT_NE(run({"--azimuth", "400"}).err.find("not in [-360, 360]"), std::string::npos);
    EXPECT_NE(r.out.find("[1, 1024]"), std::string::npos);
    EXPECT_NE(run({"--threads", "0"}).err.find("must be between 1 and 1024"), std::string::npos);
}

// Figures as the texts print them: significant digits with their trailing zeros, and a
// p value on the verdict's side of its level, however close to it.
TEST(ReportNumbers, KeepTheirZerosAndThePValueItsSideOfTheLevel) {
    using preview::report::pValueText;
    using preview::report::significant;
    const std::pair<double, const char*> widths[] = {
        {66.1, "66.10"}, {49.0, "49.00"}, {0.000997, "0.0009970"}, {105.3, "105.3"}, {1234.6, "1235"}, {27.98, "27.98"}};
    for (const auto& [v, text] : widths) EXPECT_EQ(significant(v, 4), text);
    struct P {
        double p;
        bool passes;
        const char* text;
    };
    for (const P& c : {P{0.0010004, true, "0.0010004"}, P{0.00100000001, true, "0.00100000001"}, P{0.16, true, "0.16"},
                       P{0.00099996, false, "0.001"}, P{5.1e-9, false, "5.1e-09"}, P{0.0011, true, "0.0011"}})
        EXPECT_EQ(pValueText(c.p, 1e-3, c.passes), c.text) << c.p;
}

// A model width that the horizon's cosine ends, short of the horizon, is given as a
// number and says what ends it; it is not said to reach the horizon.
TEST_F(Preview, AWidthTheHorizonsCosineEndsIsANumberThatSaysSo) {
    const Result r = run({"-x", "50", "-y", "80", "--incidence", "75", "--rays", "100000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex cut(R"(model FWHM x: +[0-9]+\.[0-9]+ deg, ended by the horizon's cosine)");
    EXPECT_TRUE(std::regex_search(r.out, cut)) << r.out;
    EXPECT_EQ(r.out.find("reaches the horizon"), std::string::npos) << r.out;
}

TEST_F(Preview, UnlistedPairRunsWithAPlainWarningAboutTheFallback) {
    const Result r = run({"-x", "12", "-y", "10", "--rays", "20000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(12, 10) is not in"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0.01"), std::string::npos) << r.err;
    // And it is true: the far field is as narrow as the fallback's.
    EXPECT_LT(reported(r.out, "FWHM along x"), 0.05);
}

// Every input of the tools' table of whole numbers, as --rays (whose range the table is
// for): the status, the message, and for a value read, the value the run uses (as --seed,
// which the report names).
TEST_F(Preview, ReadsWholeNumbersAsEveryToolDoes) {
    for (const diffuser::tools::test::WholeNumberCase& c : diffuser::tools::test::kWholeNumberCases) {
        SCOPED_TRACE(std::string("'") + c.input + "'");
        const Result r = run({"--rays", c.input, "--version"});
        if (c.problem == diffuser::tools::WholeNumberProblem::kNone) {
            EXPECT_EQ(r.status, 0) << r.err;
            const Result seeded = run({"--rays", "1000", "--seed", c.input});
            ASSERT_EQ(seeded.status, 0) << seeded.err;
            EXPECT_NE(seeded.out.find("rays:            1000 (seed " + std::to_string(c.value) + ")\n"),
                      std::string::npos)
                << seeded.out;
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(std::string("--rays: '") + c.input +
                                 diffuser::tools::test::wholeNumberRefusal(c, "1 and 100000000000")),
                      std::string::npos)
                << r.err;
        }
    }
    // Seeds are refused beyond 64 bits, not clamped to the largest.
    const Result big = run({"--seed", "99999999999999999999999", "--rays", "1000"});
    EXPECT_EQ(big.status, 2);
    EXPECT_NE(big.err.find("must be between 0 and 18446744073709551615"), std::string::npos) << big.err;
    EXPECT_EQ(big.out, "");
}

struct BadRun {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test directory
    const char* message;
    int status = 0;  // the exit status; 0: any but 0
};

std::ostream& operator<<(std::ostream& os, const BadRun& b) { return os << b.name; }

class BadInput : public Preview, public ::testing::WithParamInterface<BadRun> {};

TEST_P(BadInput, ExitsNonZeroWithAMessageAndLeavesNoFile) {
    const BadRun& b = GetParam();
    std::vector<std::string> args;
    for (std::string a : b.args) {
        if (const auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir_.string());
        args.push_back(a);
    }
    // A picture and a profile file of an earlier run stand where outputs would go: they
    // must come out of the failed run untouched.
    std::ofstream(dir_ / "old.png") << "earlier picture";
    args.insert(args.end(), {"--rays", "20000"});
    const Result r = run(args);
    EXPECT_NE(r.status, 0);
    if (b.status) {
        EXPECT_EQ(r.status, b.status);
    }
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    EXPECT_EQ(files(), std::vector<std::string>{"old.png"});
    EXPECT_EQ(slurp(dir_ / "old.png"), "earlier picture");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadRun{"MissingLibrary", {"--library", "@/nowhere.so", "--png", "@/new.png"}, "cannot load library", 1},
        BadRun{"NoEntryPoints", {"--library", DUMMY_LIBRARY_NONE, "--png", "@/old.png"}, "does not export UserScatterDefinition"},
        BadRun{"NoNameEntryPoint", {"--library", DUMMY_LIBRARY_SCATTER, "--csv", "@/p.csv"}, "does not export UserParamNames"},
        BadRun{"PngIntoMissingDirectory", {"--png", "@/missing/out.png"}, "cannot write"},
        BadRun{"CsvOntoADirectory", {"--csv", "@", "--png", "@/old.png"}, "cannot write"},
        BadRun{"RaysNotANumber", {"--rays", "many", "--png", "@/old.png"}, "--rays"},
        BadRun{"RaysZero", {"--rays", "0"}, "--rays", 2},
        BadRun{"RaysBeyondTheBound", {"--rays", "100000000001"}, "--rays", 2},
        BadRun{"AngleNotANumber", {"-x", "ten"}, "x-angle"},
        BadRun{"AngleNotFinite", {"-y", "nan"}, "--y-angle: Value nan is not a decimal number", 2},
        BadRun{"AngleInHexadecimal", {"-x", "0x10"}, "--x-angle: Value 0x10 is not a decimal number", 2},
        BadRun{"AngleAfterASpace", {"-x", " 10"}, "--x-angle: Value  10 is not a decimal number", 2},
        BadRun{"IncidenceInHexadecimal", {"--incidence", "0x1p4"}, "--incidence: Value 0x1p4 is not a decimal number", 2},
        BadRun{"GrazingIncidence", {"--incidence", "90"}, "[0, 90)"},
        BadRun{"IndexBelowAir", {"--index", "0.9"}, "(1, 4]"},
        BadRun{"NoThreads", {"--threads", "0"}, "--threads"},
        BadRun{"UnknownFormat", {"--all", "--format", "xml"}, "--format: Value xml is not one of text, csv, markdown", 2},
        BadRun{"FormatByNumber", {"--all", "--format", "1"}, "Value 1 is not one of text, csv, markdown", 2},
        BadRun{"NegativeXAngle", {"-x", "-5", "--png", "@/old.png"}, "--x-angle: Value -5 is negative", 2},
        BadRun{"NegativeYAngle", {"-y", "-0.5"}, "--y-angle: Value -0.5 is negative", 2},
        BadRun{"NegativeAnglePair", {"--angles", "10", "-1"}, "--angles: Value -1 is negative", 2},
        BadRun{"AzimuthBeyondATurn", {"--azimuth", "400"}, "--azimuth: Value 400 not in [-360, 360]", 2},
        BadRun{"LogWithoutAPicture", {"--log", "--csv", "@/p.csv"}, "--log requires --png", 2},
        BadRun{"ProfilePlotOfTheWholeCatalogue", {"--all", "--plot", "@/old.png"}, "excludes", 2},
        BadRun{"ProfilesOfTheWholeCatalogue", {"--all", "--csv", "@/p.csv"}, "excludes", 2},
        BadRun{"PlotIntoMissingDirectory", {"--plot", "@/missing/plot.png"}, "cannot write", 1},
        BadRun{"SheetIntoMissingDirectory", {"--all", "--png", "@/missing/sheet.png"}, "cannot write", 1},
        // A list with a hole in it is mistyped: refused, not read as the angles around the hole.
        BadRun{"IncidenceListWithTwoCommas", {"--bsdf", "@/t.bsdf", "--angles", "10", "10", "--bsdf-incidence", "0,,10"},
               "--bsdf-incidence: Value '0,,10' has an empty item", 2},
        BadRun{"IncidenceListEndingInAComma", {"--bsdf", "@/t.bsdf", "--angles", "10", "10", "--bsdf-incidence", "0,10,"},
               "--bsdf-incidence: Value '0,10,' has an empty item", 2},
        BadRun{"IncidenceListStartingWithAComma", {"--bsdf", "@/t.bsdf", "--angles", "10", "10", "--bsdf-incidence", ",0"},
               "--bsdf-incidence: Value ',0' has an empty item", 2},
        BadRun{"RadialListWithTwoCommas", {"--bsdf", "@/t.bsdf", "--angles", "10", "10", "--bsdf-radial", "0,1,,5"},
               "--bsdf-radial: Value '0,1,,5' has an empty item", 2},
        BadRun{"RotationListEndingInAComma", {"--bsdf", "@/t.bsdf", "--angles", "60", "1", "--bsdf-rotations", "0,90,"},
               "--bsdf-rotations: Value '0,90,' has an empty item", 2},
        BadRun{"RotationListOfOneComma", {"--bsdf", "@/t.bsdf", "--angles", "60", "1", "--bsdf-rotations", ","},
               "--bsdf-rotations: Value ',' has an empty item", 2},
        BadRun{"IncidenceListWithAnItemOutOfRange", {"--bsdf", "@/t.bsdf", "--angles", "10", "10", "--bsdf-incidence", "0,95"},
               "--bsdf-incidence: Value 95 not in [0, 90)", 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
// clang-format on

// The report echoes an angle as the double it read: every digit it needs, no "-0".
TEST_F(Preview, AnglesAreEchoedAsTheNumbersRead) {
    const Result r = run({"-x", "-0", "-y", "89.99999999999999", "--incidence", "1e1", "--rays", "1000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("diffuser:        X 0 deg, Y 89.99999999999999 deg"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("incidence 10 deg"), std::string::npos) << r.out;
}
