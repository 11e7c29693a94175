// Pearson's χ² test of counts against their expectations; see ChiSquare.h.
#include "tools/common/ChiSquare.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>

namespace diffuser::tools {

// Sorts the cells into terms, adds up their contributions and takes p from chiSquareSurvival. By
// the default rules, cells expecting 10, 3 and 1 leave a pool of 4, which is below 5 and joins the
// 10: one term of 14, no degrees of freedom, so no test is made and p is 1.
ChiSquareResult chiSquareTest(const std::vector<ChiSquareCell>& cells, const ChiSquareRules& rules) {
    ChiSquareResult r;
    r.cells = cells.size();
    // Each cell on its own, pooled, or (expecting nothing) left out: a count there is
    // impossible.
    ChiSquareTerm pool;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const ChiSquareCell& c = cells[k];
        // Written as a negation so that a NaN expectation is left out too, instead of spoiling
        // every sum.
        if (!(c.expected > 0.0)) {
            r.impossible = r.impossible || c.observed > 0.0;
        } else if (c.expected < rules.fewestExpected) {
            pool.observed += c.observed, pool.expected += c.expected;
            pool.cells.push_back(k);
        } else {
            r.terms.push_back({c.observed, c.expected, 0.0, {k}});
        }
    }
    // With no other term to join, the pool stands alone however little it expects.
    if (pool.expected >= rules.fewestExpected || r.terms.empty()) {
        if (pool.expected > 0.0) r.terms.push_back(pool);
    } else if (pool.expected > 0.0) {
        // There is at least one term here, so the iterator can be dereferenced; of equal
        // expectations the first wins.
        const auto fewest = std::min_element(r.terms.begin(), r.terms.end(), [](const ChiSquareTerm& a, const ChiSquareTerm& b) {
            return a.expected < b.expected;
        });
        fewest->observed += pool.observed, fewest->expected += pool.expected;
        std::vector<std::size_t> joined;
        // Both lists rise, since cells are visited by index, and merging keeps them so; cellList
        // needs that to find runs. {4} and {3, 5} become {3, 4, 5}, printed as "3-5".
        std::merge(fewest->cells.begin(), fewest->cells.end(), pool.cells.begin(), pool.cells.end(), std::back_inserter(joined));
        fewest->cells = std::move(joined);
    }
    const double t = rules.expectedTolerance;
    double chi2 = 0.0;
    for (ChiSquareTerm& term : r.terms) {
        const double d = term.observed - term.expected;
        // For 120 counted, 100 expected and a tolerance of 0.1 this is 400 / (100 + 100) = 2,
        // where a tolerance of 0 gives 4. The divisor is above zero because every term expects
        // something.
        term.contribution = d * d / (term.expected + t * t * term.expected * term.expected);
        chi2 += term.contribution;
    }
    const int terms = static_cast<int>(r.terms.size());
    r.dof = terms - 1;
    // An infinite χ² gives p = 0 when a test is made. With fewer than two terms p stays 1, but
    // passes() is still false.
    r.chi2 = r.impossible ? std::numeric_limits<double>::infinity() : chi2;
    r.p = r.made() ? chiSquareSurvival(r.chi2, r.dof) : 1.0;
    return r;
}

// The regularised upper incomplete gamma function Q(a, x): its series below a + 1, its
// continued fraction (modified Lentz) above.
double chiSquareSurvival(double chi2, int k) {
    if (!(chi2 > 0.0)) return 1.0;
    if (!std::isfinite(chi2)) return 0.0;
    const double a = 0.5 * k, x = 0.5 * chi2;
    // The prefix x^a·e^(−x)/Γ(a) is kept as a logarithm, since its factors can overflow for large
    // a or x even where their product is small.
    const double logPrefix = a * std::log(x) - x - std::lgamma(a);
    // The series sums the lower part, hence the 1 − below. For χ² = 2 and k = 2, a and x are 1: 1
    // + 1/2 + 1/6 + … = 1.718, times e^(−1) is 0.632, leaving 0.368.
    if (x < a + 1.0) {
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < 10000 && std::fabs(term) > 1e-16 * std::fabs(sum); ++n) {
            term *= x / (a + n);
            sum += term;
        }
        return std::max(0.0, 1.0 - sum * std::exp(logPrefix));
    }
    // Takes the place of a c or d that comes too near zero, so that no division blows up.
    constexpr double tiny = 1e-300;
    double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
    for (int n = 1; n < 10000; ++n) {
        const double an = -n * (n - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1.0) < 1e-16) break;
    }
    return std::exp(logPrefix) * h;
}

double chiSquareCritical(double level, int k) {
    // Q falls from 1 at 0; bracket the point, then halve the bracket.
    double lo = 0.0, hi = k + 10.0;
    while (chiSquareSurvival(hi, k) > level) lo = hi, hi *= 2.0;
    // Q is above the level at lo and not above it at hi, and each halving keeps that. The width is
    // measured against hi, so the precision is relative.
    while (hi - lo > 1e-12 * hi) {
        const double mid = 0.5 * (lo + hi);
        (chiSquareSurvival(mid, k) > level ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// A family level of 0.05 over 10 tests gives about 0.00512 for each. None or one test keeps the
// family level, which also avoids dividing by zero.
double sidakLevel(double familyLevel, std::size_t tests) {
    if (tests <= 1) return familyLevel;
    // 1 − (1 − α)^(1/m), without the cancellation of 1 − (a number near 1).
    return -std::expm1(std::log1p(-familyLevel) / static_cast<double>(tests));
}

namespace {

// v to `digits` significant digits, whatever the process's locale.
std::string number(double v, int digits) {
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, digits);
    return std::string(text, r.ptr);
}

// "17", "3-5, 9" : the cells of a term, runs joined.
std::string cellList(const std::vector<std::size_t>& cells) {
    std::string s;
    for (std::size_t i = 0; i < cells.size();) {
        // j ends on the last cell of the run that starts at i; a run of one is printed without a
        // dash.
        std::size_t j = i;
        while (j + 1 < cells.size() && cells[j + 1] == cells[j] + 1) ++j;
        if (!s.empty()) s += ", ";
        s += std::to_string(cells[i]);
        if (j > i) s += "-" + std::to_string(cells[j]);
        i = j + 1;
    }
    return s;
}

}  // namespace

std::string describeChiSquare(const ChiSquareResult& result, std::size_t rows) {
    std::string s = "chi2 " + number(result.chi2, 6) + " over " + std::to_string(result.dof) + " degrees of freedom, p " +
                    number(result.p, 3) + "; " + std::to_string(result.cells) + " cells in " +
                    std::to_string(result.terms.size()) + " terms" + (result.impossible ? "; a count where none is expected" : "") +
                    "\n";
    std::vector<std::size_t> shown(result.terms.size());
    std::iota(shown.begin(), shown.end(), std::size_t{0});
    if (rows > 0 && rows < shown.size()) {
        // Sorts indices, not terms, as the result is const. Contributions 4, 1, 9 with two rows
        // give 2, 0, 1, cut to 2, 0 and put back in order as 0, 2.
        std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
            return result.terms[a].contribution > result.terms[b].contribution;
        });
        shown.resize(rows);
        std::sort(shown.begin(), shown.end());
        s += "the " + std::to_string(rows) + " terms that contribute most:\n";
    }
    s += "  observed    expected  contribution  cells\n";
    for (const std::size_t i : shown) {
        const ChiSquareTerm& t = result.terms[i];
        std::string line = number(t.observed, 10);
        // The maximum keeps resize from cutting a number wider than its column.
        line.resize(std::max<std::size_t>(line.size(), 10), ' ');
        line += "  " + number(t.expected, 8);
        line.resize(std::max<std::size_t>(line.size(), 22), ' ');
        line += "  " + number(t.contribution, 4);
        line.resize(std::max<std::size_t>(line.size(), 36), ' ');
        s += "  " + line + "  " + cellList(t.cells) + "\n";
    }
    return s;
}

}  // namespace diffuser::tools
