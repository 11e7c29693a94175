// Gauss-Legendre quadrature on [−1, 1]: the 2-, 4- and 8-point nodes and weights, the one
// table of them for the model's density and for the tools that integrate it. A rule of
// n points integrates polynomials up to degree 2n − 1 exactly; on [a, b] the node x maps
// to (a + b)/2 + (b − a)/2 · x and each weight is scaled by (b − a)/2.
#pragma once

namespace diffuser {

// The 2-point rule's weights are 1.
constexpr double kGauss2Node[2] = {-0.5773502691896258, 0.5773502691896258};

constexpr double kGauss4Node[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526};
constexpr double kGauss4Weight[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538};

constexpr double kGauss8Node[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                                   0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363};
constexpr double kGauss8Weight[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                                     0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};

}  // namespace diffuser
