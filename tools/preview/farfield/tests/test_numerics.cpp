// The width estimator's small numerics on inputs whose answers are known exactly: a
// polynomial recovered from its own values, a profile's shape kept by the smoothing where
// a Gaussian kernel must keep it, and the median's choice of middle.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "tools/preview/farfield/Numerics.h"

namespace preview {
namespace {

TEST(FitPolynomial, RecoversAPolynomialFromItsOwnValuesWhateverTheWeights) {
    struct Case {
        int degree;
        std::array<double, 3> c;
    };
    const Case cases[] = {{2, {1.5, -0.25, -0.75}}, {2, {-3.0, 2.0, 0.125}}, {1, {0.5, 4.0, 0.0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.degree);
        std::vector<double> t, v, w;
        for (int i = -4; i <= 6; ++i) {
            const double x = 0.5 * i;
            t.push_back(x);
            v.push_back(k.c[0] + k.c[1] * x + k.c[2] * x * x);
            w.push_back(1.0 + (i & 3));  // uneven weights change nothing for an exact fit
        }
        std::array<double, 3> c{};
        ASSERT_TRUE(fitPolynomial(t, v, w, k.degree, c));
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(c[j], k.c[j], 1e-12);
    }
}

TEST(FitPolynomial, WeighsEachPointAsThatManyRepeatedPoints) {
    // Two abscissae: the line passes through the weighted mean of the values at each,
    // (0, (0·1 + 2·3)/4 = 1.5) and (1, 10).
    std::array<double, 3> c{};
    ASSERT_TRUE(fitPolynomial({0.0, 0.0, 1.0, 1.0}, {0.0, 2.0, 10.0, 10.0}, {1.0, 3.0, 1.0, 1.0}, 1, c));
    EXPECT_NEAR(c[0], 1.5, 1e-12);
    EXPECT_NEAR(c[1], 8.5, 1e-12);
    EXPECT_EQ(c[2], 0.0);
}

TEST(FitPolynomial, RefusesPointsThatAllShareOneAbscissa) {
    // One abscissa fixes neither a line nor a parabola: the normal equations are singular.
    std::array<double, 3> c{};
    EXPECT_FALSE(fitPolynomial({1.0, 1.0, 1.0}, {3.0, 4.0, 5.0}, {1.0, 1.0, 1.0}, 2, c));
    EXPECT_FALSE(fitPolynomial({2.0, 2.0}, {3.0, 3.0}, {1.0, 2.0}, 1, c));
}

TEST(Smooth, KeepsAFlatProfileFlatToItsEndsAndALineStraightInside) {
    for (double sigma : {0.5, 1.5, 4.0}) {
        SCOPED_TRACE(sigma);
        const std::vector<double> flat(25, 2.5);
        for (double s : smooth(flat, sigma)) EXPECT_NEAR(s, 2.5, 1e-12);
        // A symmetric kernel keeps a line wherever it does not reach past an end.
        std::vector<double> line(40);
        for (std::size_t i = 0; i < line.size(); ++i) line[i] = 3.0 - 0.5 * static_cast<double>(i);
        const std::vector<double> s = smooth(line, sigma);
        const std::size_t reach = static_cast<std::size_t>(std::ceil(3.0 * sigma));
        for (std::size_t i = reach; i + reach < line.size(); ++i) EXPECT_NEAR(s[i], line[i], 1e-12);
        // A peak far from the ends is lowered and spread symmetrically, its total kept.
        std::vector<double> spike(81, 0.0);
        spike[40] = 1.0;
        const std::vector<double> spread = smooth(spike, sigma);
        double total = 0.0;
        for (double x : spread) total += x;
        EXPECT_LT(spread[40], 1.0);
        EXPECT_GT(spread[41], 0.0);
        EXPECT_EQ(spread[39], spread[41]);
        EXPECT_NEAR(total, 1.0, 1e-12);
    }
}

TEST(Median, TakesTheMiddleAndTheUpperMiddleOfAnEvenCount) {
    EXPECT_EQ(median({5.0, -1.0, 3.0}), 3.0);
    EXPECT_EQ(median({4.0, 1.0, 3.0, 2.0}), 3.0);
    EXPECT_EQ(median({}), 0.0);
    // |v − 10|: 9, 1, 0, 2, 30 → 2.
    EXPECT_EQ(medianDeviation({1.0, 11.0, 10.0, 12.0, 40.0}, 10.0), 2.0);
}

TEST(Jackknife, ScalesTheSpreadOfTheDeleteOneEstimates) {
    // Delete-one means of a sample x have the spread of x over n − 1, so the jackknife's
    // error of the mean is the textbook s/√n.
    const std::vector<double> x = {2.0, 3.5, 1.0, 7.0, 4.0, 4.5};
    const double n = static_cast<double>(x.size());
    double sum = 0.0;
    for (double v : x) sum += v;
    std::vector<double> leaveOneOut;
    double ss = 0.0;
    for (double v : x) {
        leaveOneOut.push_back((sum - v) / (n - 1.0));
        ss += (v - sum / n) * (v - sum / n);
    }
    EXPECT_NEAR(jackknifeError(leaveOneOut), std::sqrt(ss / (n - 1.0) / n), 1e-12);
}

}  // namespace
}  // namespace preview
