// The plate of PlateTracer.h in closed form: where its rays go, as densities and shares
// computed from the diffuser's density (model/FacetDensity.h), not counted.
//
// Front face: the beam arrives along s (the plugin's own reconstruction of it from the
// host's specular ray); a ray passes the diffuser with the facet law, the transmission
// test and the refraction Jacobian of FacetBtdf; one that would head back out of the front
// face is replaced from the cosine-weighted cap about +z (replacementDensity), so the
// substrate holds p(o) = pdf(s, o) for o_z ≥ 0 plus backward · replacementDensity(o).
// Back face: Snell's law into air keeps the direction cosines times the index, so a
// substrate direction o_g leaves along β = n·(o_g,x, o_g,y) when |β| < 1 and is lost to
// total internal reflection otherwise. Solid angles scale by cos θ_air / (n² cos θ_g):
//     I(o_air) = p(o_g) · cos θ_air / (n² cos θ_g)   (W/sr per W of beam),
//     BTDF(o_air) = I / cos θ_air = p(o_g) / (n² cos θ_g).
//
// The shares are integrals over the sampler's own variates: U2 (the azimuth) by
// Gauss-Legendre panels, halved where the 2- and 4-point sums disagree, and for each node
// the tilt by Gauss-Legendre pieces between the tilts where the accept share steps and
// where a ray's fate changes (blocked, backwards, lost to total internal reflection, out),
// those found between neighbouring nodes of differing fate by bisection.
#pragma once

#include <cstdint>

#include "model/FacetDensity.h"
#include "tools/preview/tracing/PlateOptics.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

// Shares of the launched rays.
struct PlateShares {
    double transmitted = 0.0;                              // pass the diffuser's transmission test
    double backward = 0.0;                                 // of those, would head back out of the front face: replaced
    double internal = 0.0;                                 // lost to total internal reflection at the back face
    double out() const { return transmitted - internal; }  // leave the plate into air
};

// Attempts per unit of probability of the accept rule's sweep (FacetAcceptance) of a pair
// the build did not sweep, by default.
constexpr std::uint64_t kAcceptanceSweep = std::uint64_t{1} << 20;

// The accept rule of the plate's pair as the plugin resolves it: a listed pair's as the
// build swept it with this platform's maths (AcceptanceSweep.h, kBuiltSweep), any other
// swept on `pool` with about `sweep` attempts per unit of probability; none: every attempt
// kept.
diffuser::FacetAcceptance sweepAcceptance(const Plate& plate, WorkerPool& pool, std::uint64_t sweep = kAcceptanceSweep);

class PlateDensity {
public:
    // The plate's density: its diffuser angles as the plugin resolves them (an unlisted
    // pair acts as the fallback pair), the accept rule as sweepAcceptance gives it (`sweep`
    // none: every attempt taken as kept, which is not the model's law for pairs
    // whose facets tilt past 20°), the shares integrated.
    PlateDensity(const Plate& plate, WorkerPool& pool, std::uint64_t sweep = kAcceptanceSweep);
    // The same with the accept rule already swept for the plate's pair (sweepAcceptance):
    // it depends on the pair only, not on the beam or the substrate.
    PlateDensity(const Plate& plate, const diffuser::FacetAcceptance& acceptance, WorkerPool& pool);

    const Plate& plate() const { return plate_; }
    const PlateShares& shares() const { return shares_; }
    const diffuser::FacetAcceptance& acceptance() const { return acceptance_; }
    // The arriving direction the plugin reconstructs, and the direct transmission in air
    // (the beam through a plate without a diffuser).
    Direction arriving() const { return {s_.x, s_.y, s_.z}; }
    Direction directTransmission() const;

    // Density per steradian of the direction o (unit) in the substrate after the diffuser.
    double inSubstrate(const Direction& o) const;
    // Radiant intensity in air, W/sr per W of beam, at the unit direction `air` (z > 0).
    double intensity(const Direction& air) const;
    // Density per unit area of the direction cosines (β_x, β_y) in air; 0 for |β| ≥ 1.
    double perDirectionCosines(double beta_x, double beta_y) const;
    // The BTDF in air (per steradian per cosine), at `air`.
    double btdf(const Direction& air) const;

    // The diffuser's BTDF from air into the substrate, as the plate's densities use it.
    diffuser::FacetBtdf facetBtdf() const { return {angles_, 1.0, plate_.index, acceptance_}; }

private:
    void integrateShares(WorkerPool& pool);

    Plate plate_;
    diffuser::AnglePair angles_{};
    diffuser::FacetAcceptance acceptance_;
    diffuser::Vec3 s_{};
    PlateShares shares_;
};

}  // namespace preview
