// The χ² harness: its tail against closed forms and published critical values, its
// pooling of cells that expect too few, the Šidák level of a family, and its null rate,
// shown on counts drawn from the expected distribution itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tools/common/ChiSquare.h"

namespace diffuser::tools {
namespace {

// Q(k/2, x/2) for even k in closed form: e^(−x/2) Σ_{j < k/2} (x/2)^j / j!; for k = 1 and
// 3 through erfc.
long double closedFormSurvival(double x, int k) {
    const long double h = 0.5L * x;
    if (k % 2 == 0) {
        long double term = 1.0L, sum = 0.0L;
        for (int j = 0; j < k / 2; ++j) {
            sum += term;
            term *= h / (j + 1);
        }
        return std::exp(-h) * sum;
    }
    const long double q1 = std::erfc(std::sqrt(h));
    if (k == 1) return q1;
    return q1 + std::sqrt(2.0L * x / 3.14159265358979323846L) * std::exp(-h);  // k = 3
}

TEST(ChiSquareSurvival, IsTheClosedFormOnBothSidesOfItsSwitch) {
    // The series serves below a + 1 = k/2 + 1 in x/2, the continued fraction above.
    for (int k : {1, 2, 3, 4, 10, 50, 100, 254}) {
        for (double ratio : {0.05, 0.3, 0.8, 0.99, 1.01, 1.2, 1.6, 2.5, 4.0}) {
            const double x = ratio * (k + 2);
            SCOPED_TRACE(testing::Message() << "k " << k << ", chi2 " << x);
            const double exact = static_cast<double>(closedFormSurvival(x, k));
            if (exact < 1e-300) continue;
            EXPECT_NEAR(chiSquareSurvival(x, k), exact, 1e-12 * std::max(exact, 1e-3));
        }
    }
    EXPECT_EQ(chiSquareSurvival(0.0, 5), 1.0);
    EXPECT_EQ(chiSquareSurvival(-1.0, 5), 1.0);
    EXPECT_EQ(chiSquareSurvival(INFINITY, 5), 0.0);
}

TEST(ChiSquareCritical, GivesThePublishedTableValues) {
    // Upper percentage points of the χ² distribution (NIST/SEMATECH e-Handbook, 1.3.6.7.4).
    struct Row {
        double level;
        int k;
        double value;
    };
    const Row rows[] = {{0.05, 1, 3.841}, {0.01, 1, 6.635}, {0.05, 10, 18.307}, {0.001, 10, 29.588},
                        {0.05, 100, 124.342}, {0.001, 100, 149.449}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "k " << r.k << " at " << r.level);
        const double c = chiSquareCritical(r.level, r.k);
        EXPECT_NEAR(c, r.value, 5e-4);
        EXPECT_NEAR(chiSquareSurvival(c, r.k), r.level, 1e-9 * r.level);
    }
}

TEST(SidakLevel, HoldsTheFamilysChanceOfAnyFailure) {
    EXPECT_EQ(sidakLevel(1e-3, 1), 1e-3);
    for (std::size_t m : {2u, 3u, 4u, 9u, 141u, 10000u}) {
        for (double alpha : {1e-4, 1e-3, 0.05}) {
            SCOPED_TRACE(testing::Message() << m << " tests at " << alpha);
            const double each = sidakLevel(alpha, m);
            // All m pass with chance (1 − each)^m = 1 − α; Bonferroni's α/m is just below.
            EXPECT_NEAR(-std::expm1(static_cast<double>(m) * std::log1p(-each)), alpha, 1e-13 * alpha);
            EXPECT_GT(each, alpha / static_cast<double>(m));
            EXPECT_LT(each, 1.0001 * alpha / static_cast<double>(m) + 0.5 * alpha * alpha);
        }
    }
    // The BSDF export's family: 141 blocks at 10^-3.
    EXPECT_NEAR(sidakLevel(1e-3, 141), 7.0957e-6, 1e-9);
}

// A table of cell sets: which cells are judged alone, which pooled, and the degrees of
// freedom that leaves.
TEST(ChiSquareTest, PoolsTheCellsThatExpectTooFewWhicheverTheyAre) {
    struct Case {
        const char* what;
        std::vector<ChiSquareCell> cells;
        std::vector<std::vector<std::size_t>> terms;  // the cells of each term, in order
    };
    const Case cases[] = {
        {"every cell expects enough", {{10, 12}, {20, 18}, {5, 5}}, {{0}, {1}, {2}}},
        {"small cells pooled into a term of their own, last",
         {{1, 2}, {30, 30}, {3, 4}, {40, 41}, {0, 1}},
         {{1}, {3}, {0, 2, 4}}},
        {"a pool still too small joins the cell that expects fewest (the first of equals)",
         {{50, 50}, {1, 1.5}, {9, 8}, {20, 8}, {2, 2}},
         {{0}, {1, 2, 4}, {3}}},
        {"a cell that expects nothing and counts nothing is left out", {{0, 0}, {7, 6}, {6, 7}}, {{1}, {2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChiSquareResult r = chiSquareTest(c.cells);
        ASSERT_EQ(r.terms.size(), c.terms.size()) << describeChiSquare(r);
        double observed = 0.0, expected = 0.0, chi2 = 0.0;
        for (std::size_t t = 0; t < r.terms.size(); ++t) {
            EXPECT_EQ(r.terms[t].cells, c.terms[t]);
            observed += r.terms[t].observed, expected += r.terms[t].expected;
            chi2 += r.terms[t].contribution;
        }
        // Pooling moves counts between terms, it loses none.
        double allObserved = 0.0, allExpected = 0.0;
        for (const ChiSquareCell& cell : c.cells) allObserved += cell.observed, allExpected += cell.expected;
        EXPECT_DOUBLE_EQ(observed, allObserved);
        EXPECT_DOUBLE_EQ(expected, allExpected);
        EXPECT_DOUBLE_EQ(r.chi2, chi2);
        EXPECT_EQ(r.dof, static_cast<int>(c.terms.size()) - 1);
        EXPECT_TRUE(r.made());
        EXPECT_FALSE(r.impossible);
    }
}

TEST(ChiSquareTest, ACountWhereNoneIsExpectedFailsAndOneTermMakesNoTest) {
    const ChiSquareResult impossible = chiSquareTest({{100, 100}, {100, 100}, {1, 0}});
    EXPECT_TRUE(impossible.impossible);
    EXPECT_TRUE(std::isinf(impossible.chi2));
    EXPECT_EQ(impossible.p, 0.0);
    EXPECT_FALSE(impossible.passes(1e-6));
    // Everything in one term: nothing to compare, no test made, and it does not pass.
    const ChiSquareResult single = chiSquareTest({{3, 2}, {1, 2}});
    EXPECT_FALSE(single.made());
    EXPECT_EQ(single.p, 1.0);
    EXPECT_FALSE(single.passes(1e-3));
}

TEST(ChiSquareTest, GivesTheExpectationsTheirToleranceBesideThePoissonScatter) {
    // A cell expecting 10^6 counts, 2000 off: two Poisson deviations of 1000, one with the
    // model's 10^-3 beside it of √2·1000 (χ² term 2).
    const std::vector<ChiSquareCell> cells = {{1002000, 1000000}, {998000, 1000000}};
    EXPECT_NEAR(chiSquareTest(cells).chi2, 8.0, 1e-12);
    EXPECT_NEAR(chiSquareTest(cells, {5.0, 1e-3}).chi2, 4.0, 1e-9);
}

// The harness's null rate: counts drawn from the expected distribution itself fail no more
// often than the level says. 30 cells, 4 of them expecting under 5 counts (pooled), 2000
// counts a trial, 4000 trials, a fixed seed. Of 4000 correct trials 40 ± 6.3 fall at or
// below 0.01, and a count outside 18 to 65 has a chance of 1.3·10^-4; 200 ± 14 at or below
// 0.05, outside 145 to 260 a chance of 2.5·10^-5; and the p values' Kolmogorov-Smirnov
// distance from uniform is below its 10^-3 critical value, 1.95/√4000.
TEST(ChiSquareTest, FailsACorrectSampleNoMoreOftenThanItsLevel) {
    constexpr int kTrials = 4000, kCounts = 2000;
    std::vector<double> weight;
    for (int k = 0; k < 26; ++k) weight.push_back(1.0 + 0.25 * (k % 7));
    for (double small : {0.02, 0.04, 0.05, 0.06}) weight.push_back(small);  // under 5 of 2000
    double total = 0.0;
    for (double w : weight) total += w;
    std::vector<double> cumulative;
    double sum = 0.0;
    for (double w : weight) cumulative.push_back(sum += w / total);
    std::mt19937_64 random(20270104);
    std::vector<double> p;
    for (int trial = 0; trial < kTrials; ++trial) {
        std::vector<ChiSquareCell> cells(weight.size());
        for (std::size_t k = 0; k < weight.size(); ++k) cells[k].expected = kCounts * weight[k] / total;
        for (int n = 0; n < kCounts; ++n) {
            const double u = static_cast<double>(random() >> 11) * 0x1p-53;
            const std::size_t k = std::min<std::size_t>(
                static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin()),
                weight.size() - 1);
            cells[k].observed += 1.0;
        }
        const ChiSquareResult r = chiSquareTest(cells);
        ASSERT_EQ(r.dof, 26);  // 26 cells alone and the pool
        p.push_back(r.p);
    }
    const auto below = [&](double level) { return std::count_if(p.begin(), p.end(), [&](double v) { return v <= level; }); };
    EXPECT_GE(below(0.01), 18);
    EXPECT_LE(below(0.01), 65);
    EXPECT_GE(below(0.05), 145);
    EXPECT_LE(below(0.05), 260);
    std::sort(p.begin(), p.end());
    double distance = 0.0;
    for (int i = 0; i < kTrials; ++i)
        distance = std::max({distance, (i + 1.0) / kTrials - p[static_cast<std::size_t>(i)], p[static_cast<std::size_t>(i)] - i / double{kTrials}});
    EXPECT_LT(distance, 1.95 / std::sqrt(double{kTrials}));
    std::printf("null rate over %d trials: %td at or below 0.01, %td at or below 0.05, KS distance %.4f\n", kTrials,
                below(0.01), below(0.05), distance);
}

TEST(DescribeChiSquare, NamesTheCellsThatContributeMost) {
    // A fault in cell 7; cells 2 and 3 pooled (each expecting 3).
    std::vector<ChiSquareCell> cells(10, {100, 100});
    cells[2] = {2, 3}, cells[3] = {5, 3};
    cells[7] = {160, 100};
    const ChiSquareResult r = chiSquareTest(cells);
    const std::string all = describeChiSquare(r), top = describeChiSquare(r, 1);
    EXPECT_EQ(all.rfind("chi2 36.1667 over 8 degrees", 0), 0u) << all;  // 36 from cell 7, 1/6 from the pool
    EXPECT_NE(all.find("2-3\n"), std::string::npos) << all;
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2 + 9);
    EXPECT_EQ(std::count(top.begin(), top.end(), '\n'), 3 + 1);
    EXPECT_NE(top.find("160"), std::string::npos) << top;
    EXPECT_NE(top.find("  7\n"), std::string::npos) << top;
}

}  // namespace
}  // namespace diffuser::tools
