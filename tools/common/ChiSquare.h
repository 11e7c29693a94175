// Pearson's χ² test of counts against their expectations, as renderers test a sampler
// against its density: the cells as counted and expected, those expecting too few pooled,
// the degrees of freedom, the p value from the regularised upper incomplete gamma
// function, the per-test level of a family of tests judged together (Šidák), and the
// cells printed for a failure message. One harness for the library's suites and the
// preview's verdict on a library.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace diffuser::tools {

// One cell of a test: what was counted there and what the density expects.
struct ChiSquareCell {
    double observed = 0.0;
    double expected = 0.0;
};

// How the cells are judged.
struct ChiSquareRules {
    // Every cell that expects fewer counts than this, whichever it is, is pooled with the
    // others into one; a pool that still expects fewer joins the cell that expects fewest.
    double fewestExpected = 5.0;
    // The relative error the expectations are allowed beside the counts' Poisson scatter:
    // a cell expecting e counts adds (o − e)² / (e + (tolerance·e)²). 0: Pearson's own.
    double expectedTolerance = 0.0;
};

// One term of the statistic: a cell of its own, or the pool (with the cell it joined, if
// it joined one).
struct ChiSquareTerm {
    double observed = 0.0;
    double expected = 0.0;
    double contribution = 0.0;
    std::vector<std::size_t> cells;  // indices of the cells it holds, rising
};

struct ChiSquareResult {
    std::vector<ChiSquareTerm> terms;  // the cells of their own in order, then the pool
    bool impossible = false;           // a count in a cell that expects none at all
    double chi2 = 0.0;                 // infinite when impossible
    int dof = 0;                       // terms − 1
    double p = 1.0;                    // Q(dof/2, χ²/2); 1 when no test is made
    std::size_t cells = 0;             // cells handed in

    // Fewer than two terms make no test.
    bool made() const { return terms.size() >= 2; }
    // The test is made and the χ² is not beyond `level`.
    bool passes(double level) const { return made() && p > level; }
};

// The test of `cells` (their expectations already scaled to the counts' total).
ChiSquareResult chiSquareTest(const std::vector<ChiSquareCell>& cells, const ChiSquareRules& rules = {});

// Q(k/2, χ²/2), the probability that a χ² variable of k degrees of freedom exceeds `chi2`:
// 1 for chi2 ≤ 0, 0 for an infinite one.
double chiSquareSurvival(double chi2, int k);

// The χ² value that a variable of k degrees of freedom exceeds with probability `level`
// (the inverse of chiSquareSurvival, to a part in 10^12).
double chiSquareCritical(double level, int k);

// The level at which each of `tests` independent tests is judged so that the chance that
// any of them fails, all being right, is `familyLevel`: 1 − (1 − α)^(1/m) (Šidák).
double sidakLevel(double familyLevel, std::size_t tests);

// The result as text for a failure message: a line of χ², degrees of freedom and p, then
// one line per term (counted, expected, contribution, the cells it holds): the `rows`
// terms that contribute most, in their order (every term when rows is 0).
std::string describeChiSquare(const ChiSquareResult& result, std::size_t rows = 0);

}  // namespace diffuser::tools
