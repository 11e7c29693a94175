// Small numerics of the far-field estimator: robust location and spread, a least-squares
// polynomial, Gaussian smoothing of a profile, the jackknife's standard error, adaptive
// cubature of a density over a rectangle.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "model/GaussLegendre.h"

namespace preview {

// Middle element of v (the upper one of the two middles for an even count); 0 when empty.
double median(std::vector<double> v);

// Median of |v − centre|.
double medianDeviation(const std::vector<double>& v, double centre);

// Weighted least-squares polynomial of degree 1 or 2 in t: coefficients c of
// c0 + c1 t + c2 t² (c2 = 0 for degree 1). False when the normal equations are singular
// or the fit is not finite.
bool fitPolynomial(const std::vector<double>& t, const std::vector<double>& v,
                   const std::vector<double>& w, int degree, std::array<double, 3>& c);

// v convolved with a Gaussian kernel of σ = sigmaBins bins, cut at 3σ; near the ends the
// kernel is renormalised over the bins that exist, so a flat profile stays flat.
std::vector<double> smooth(const std::vector<double>& v, double sigmaBins);

// Standard error from the n delete-one estimates of a jackknife:
// √((n − 1)/n · Σ (v_i − mean)²).
double jackknifeError(const std::vector<double>& values);

}  // namespace preview

namespace preview {

// ∫∫ f(x, y) over [x0, x1] × [y0, y1] by 4 × 4-point Gauss-Legendre, halving the rectangle
// both ways where the halves' sum differs from the whole's by more than `tolerance`
// (absolute), at most `depth` times.
template <class F>
double integrateRectangle(const F& f, double x0, double x1, double y0, double y1, double tolerance, int depth);

namespace detail {
using diffuser::kGauss4Node;
using diffuser::kGauss4Weight;

template <class F>
double gauss4x4(const F& f, double x0, double x1, double y0, double y1) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            sum += kGauss4Weight[i] * kGauss4Weight[j] *
                   f(0.5 * (x0 + x1) + 0.5 * (x1 - x0) * kGauss4Node[i], 0.5 * (y0 + y1) + 0.5 * (y1 - y0) * kGauss4Node[j]);
    return sum * 0.25 * (x1 - x0) * (y1 - y0);
}

template <class F>
double refine(const F& f, double x0, double x1, double y0, double y1, double whole, double tolerance, int depth) {
    const double xm = 0.5 * (x0 + x1), ym = 0.5 * (y0 + y1);
    const double q[4] = {gauss4x4(f, x0, xm, y0, ym), gauss4x4(f, xm, x1, y0, ym), gauss4x4(f, x0, xm, ym, y1),
                         gauss4x4(f, xm, x1, ym, y1)};
    const double halves = (q[0] + q[1]) + (q[2] + q[3]);
    if (depth <= 0 || std::fabs(halves - whole) <= tolerance) return halves;
    const double t = 0.5 * tolerance;
    return (refine(f, x0, xm, y0, ym, q[0], t, depth - 1) + refine(f, xm, x1, y0, ym, q[1], t, depth - 1)) +
           (refine(f, x0, xm, ym, y1, q[2], t, depth - 1) + refine(f, xm, x1, ym, y1, q[3], t, depth - 1));
}
}  // namespace detail

template <class F>
double integrateRectangle(const F& f, double x0, double x1, double y0, double y1, double tolerance, int depth) {
    return detail::refine(f, x0, x1, y0, y1, detail::gauss4x4(f, x0, x1, y0, y1), tolerance, depth);
}

}  // namespace preview
