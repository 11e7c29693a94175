// Small numerics of the far-field estimator; see Numerics.h.
#include "tools/preview/farfield/Numerics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace preview {

// Taken by value because nth_element reorders its input. The values must not be NaN, which would
// break the ordering it relies on.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    // For {4, 1, 3, 2} the index is 2, so the result is 3 and not the mean 2.5.
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

double medianDeviation(const std::vector<double>& v, double centre) {
    std::vector<double> d(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) d[i] = std::fabs(v[i] - centre);
    return median(std::move(d));
}

bool fitPolynomial(const std::vector<double>& t, const std::vector<double>& v,
                   const std::vector<double>& w, int degree, std::array<double, 3>& c) {
    const int m = degree + 1;
    // The normal equations, the right-hand side in the last column.
    double a[3][4] = {};
    // t sets the number of points, so v and w must be at least as long.
    for (std::size_t i = 0; i < t.size(); ++i) {
        double p[3] = {1.0, t[i], t[i] * t[i]};
        for (int r = 0; r < m; ++r) {
            for (int s = 0; s < m; ++s) a[r][s] += w[i] * p[r] * p[s];
            a[r][m] += w[i] * p[r] * v[i];
        }
    }
    // Gauss-Jordan elimination with partial pivoting.
    for (int col = 0; col < m; ++col) {
        int pivot = col;
        for (int r = col + 1; r < m; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        // Written as a negated comparison so that a NaN pivot is refused along with a zero one; c
        // is still untouched here.
        if (!(std::fabs(a[pivot][col]) > 0.0)) return false;
        for (int s = 0; s <= m; ++s) std::swap(a[col][s], a[pivot][s]);
        for (int r = 0; r < m; ++r) {
            if (r == col) continue;
            const double f = a[r][col] / a[col][col];
            // Starts at col because the pivot row already holds zeros to the left of it.
            for (int s = col; s <= m; ++s) a[r][s] -= f * a[col][s];
        }
    }
    // Clears c[2] for degree 1, where the loop below fills only two entries.
    c = {0.0, 0.0, 0.0};
    for (int r = 0; r < m; ++r) c[static_cast<std::size_t>(r)] = a[r][m] / a[r][r];
    return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
}

std::vector<double> smooth(const std::vector<double>& v, double sigmaBins) {
    // With sigmaBins = 1.5 the reach is ceil(4.5) = 5, a kernel of 11 bins. sigmaBins must be
    // positive, as zero makes the centre weight 0/0.
    const int reach = static_cast<int>(std::ceil(3.0 * sigmaBins));
    std::vector<double> kernel(static_cast<std::size_t>(2 * reach + 1));
    for (int j = -reach; j <= reach; ++j)
        kernel[static_cast<std::size_t>(j + reach)] = std::exp(-0.5 * (j * j) / (sigmaBins * sigmaBins));
    const int n = static_cast<int>(v.size());
    std::vector<double> out(v.size(), 0.0);
    for (int i = 0; i < n; ++i) {
        double sum = 0.0, weight = 0.0;
        for (int j = -reach; j <= reach; ++j) {
            const int k = i + j;
            if (k < 0 || k >= n) continue;
            const double g = kernel[static_cast<std::size_t>(j + reach)];
            sum += g * v[static_cast<std::size_t>(k)];
            weight += g;
        }
        // The weight cannot be zero, since j = 0 is always in range and adds 1.
        out[static_cast<std::size_t>(i)] = sum / weight;
    }
    return out;
}

double jackknifeError(const std::vector<double>& values) {
    const double n = static_cast<double>(values.size());
    double mean = 0.0;
    for (double v : values) mean += v;
    mean /= n;
    double ss = 0.0;
    for (double v : values) ss += (v - mean) * (v - mean);
    // For {1, 2, 3} ss is 2, giving √(2 · 2/3) ≈ 1.155. One value gives 0, and an empty list NaN.
    return std::sqrt(ss * (n - 1.0) / n);
}

}  // namespace preview
