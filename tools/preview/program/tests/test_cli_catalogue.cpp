// diffuser-preview over the catalogue: the table of every listed pair in each format, a
// library that fails the verdict (exit 3, its outputs written), and the pair finder.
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

#include "interface/UserParameters.h"
#include "tools/preview/program/tests/PreviewProgram.h"

namespace {

using namespace preview_test;
namespace fs = std::filesystem;

TEST_F(Preview, CatalogueTableListsEveryPairInEachFormat) {
    std::vector<std::pair<double, double>> pairs;
    diffuser::forEachListedPair([&](diffuser::AnglesDeg p) { pairs.emplace_back(p.angleX, p.angleY); });

    const Result csv = run({"--all", "--rays", "20000", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::istringstream lines(csv.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line,
              "x_deg,y_deg,fwhm_x_deg,fwhm_x_err_deg,fwhm_y_deg,fwhm_y_err_deg,transmitted,lost_tir,"
              "model_fwhm_x_deg,model_fwhm_y_deg,model_transmitted,model_lost_tir,model_out,verdict_p");
    std::size_t n = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::vector<double> v;
        std::istringstream cells(line);
        std::string cell;
        // A model width that reaches the horizon says so; every other cell is a number.
        while (std::getline(cells, cell, ',')) v.push_back(cell == "horizon" ? -1.0 : std::stod(cell));
        ASSERT_EQ(v.size(), 14u);
        ASSERT_LT(n, pairs.size());
        EXPECT_EQ(v[0], pairs[n].first);
        EXPECT_EQ(v[1], pairs[n].second);
        // Each row measured its own diffuser: a wider nominal angle, a wider far field.
        EXPECT_GT(v[2], 0.5 * v[0]);
        EXPECT_LT(v[2], 1.5 * v[0]);
        EXPECT_GT(v[4], 0.5 * v[1]);
        EXPECT_LT(v[4], 1.5 * v[1]);
        EXPECT_GT(v[6], 0.8);
        EXPECT_LE(v[6], 1.0);
        // At normal incidence the model's widths are widths, near the traced ones, its
        // shares add up, and the verdict has a chance.
        EXPECT_NEAR(v[8], v[2], 0.25 * v[2]);
        EXPECT_NEAR(v[9], v[4], 0.25 * v[4]);
        EXPECT_NEAR(v[12], v[10] - v[11], 1e-6);
        EXPECT_NEAR(v[10], v[6], 0.02);
        EXPECT_GT(v[13], 0.0);
        ++n;
    }
    EXPECT_EQ(n, pairs.size());

    const Result md = run({"--all", "--rays", "20000", "--format", "markdown"});
    ASSERT_EQ(md.status, 0) << md.err;
    const Result text = run({"--all", "--rays", "20000"});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const Result* r : {&md, &text}) {
        std::vector<std::string> rows;
        std::istringstream s(r->out);
        while (std::getline(s, line)) rows.push_back(line);
        if (r == &text) {
            // The plain table is introduced by the library's parameter names.
            ASSERT_GE(rows.size(), 4u);
            EXPECT_EQ(rows[1], "parameter 1: X direction angle");
            EXPECT_EQ(rows[2], "parameter 2: Y direction angle");
            EXPECT_EQ(rows[3], "");
            rows.erase(rows.begin(), rows.begin() + 4);
            // and ends by the level each pair is held to: 10^-3 over the 47 together.
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows.back().rfind("verdict p: each pair's judged at p > 2.1e-05, so that", 0), 0u) << rows.back();
            rows.pop_back();
        }
        const std::size_t header = r == &md ? 2 : 1;
        ASSERT_EQ(rows.size(), pairs.size() + header);
        // Aligned: every line as wide as the header, counted in characters.
        auto columns = [](const std::string& t) {
            return std::count_if(t.begin(), t.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
        };
        for (const std::string& row : rows) EXPECT_EQ(columns(row), columns(rows[0])) << row;
    }
    EXPECT_EQ(md.out.rfind("| X (deg) |", 0), 0u) << md.out;
    EXPECT_NE(md.out.find("\n|-"), std::string::npos);
}

// A library that fails the verdict (a build with its facet slopes 0.48 % steeper) exits 3,
// in a single run and in the catalogue's table, with its report and outputs written all
// the same; the diffuser's own library exits 0 on the same run.
TEST_F(Preview, ALibraryThatFailsTheVerdictExitsThreeWithItsOutputsWritten) {
    const std::vector<std::string> single{"-x", "60", "-y", "1", "--csv", "p.csv", "--png", "p.png"};
    std::vector<std::string> rescaled{"--library", RESCALED_LIBRARY};
    rescaled.insert(rescaled.end(), single.begin(), single.end());
    const Result failed = run(rescaled);
    EXPECT_EQ(failed.status, 3) << failed.err;
    EXPECT_NE(failed.out.find("THE LIBRARY DOES NOT SCATTER AS THE MODEL"), std::string::npos) << failed.out;
    EXPECT_NE(failed.err.find("wrote"), std::string::npos) << failed.err;
    EXPECT_GT(fs::file_size(dir_ / "p.csv"), 0u);
    EXPECT_GT(fs::file_size(dir_ / "p.png"), 0u);
    const Result table = run({"--library", RESCALED_LIBRARY, "--all", "--rays", "200000", "--format", "csv"});
    EXPECT_EQ(table.status, 3) << table.err;
    EXPECT_NE(table.out.find("x_deg,y_deg"), std::string::npos);
    std::vector<std::string> own = single;
    own.push_back("--force");
    EXPECT_EQ(run(own).status, 0);
}

}  // namespace

// The pair finder lists the pairs nearest the wanted widths by the model's figures: asked
// for a listed pair's own model widths it puts that pair first, on any beam; wrong
// requests are a wrong command line.
TEST_F(Preview, FindPairPutsThePairWhoseModelWidthsAreWantedFirst) {
    struct Row {
        std::vector<std::string> args;
        const char* first;
    };
    const Row rows[] = {{{"--find-pair", "31.84", "4.995"}, "(30, 5) "},
                        {{"--find-pair", "59.34", "9.922", "--incidence", "30"}, "(60, 10) "},
                        {{"--find-pair", "1", "60"}, "(1, 60) "}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first);
        const Result r = run(row.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::size_t table = r.out.find("out of the plate\n");
        ASSERT_NE(table, std::string::npos) << r.out;
        EXPECT_EQ(r.out.compare(table + 17, 2 + std::strlen(row.first), std::string("  ") + row.first), 0) << r.out;
    }
    for (const std::vector<std::string>& wrong :
         // clang-format off
         {std::vector<std::string>{"--find-pair", "10"}, {"--find-pair", "0", "5"}, {"--find-pair", "10", "10", "--all"},
          {"--find-pair", "10", "10", "-x", "10"}}) {
        // clang-format on
        const Result r = run(wrong);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
    }
}
