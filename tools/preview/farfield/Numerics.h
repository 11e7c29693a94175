// Small numerics of the far-field estimator: robust location and spread, a least-squares
// polynomial, Gaussian smoothing of a profile and the jackknife's standard error.
#pragma once

#include <array>
#include <vector>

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
