// One profile of the far field read off its bins: the bins and band laid about a centre
// for a width, the rays' counts per bin, and the width at half maximum with its jackknife
// uncertainty. The width estimator (WidthEstimator.cpp) lays these out and iterates on
// them; nothing outside the far field's room needs them.
#pragma once

#include <functional>
#include <vector>

#include "tools/preview/farfield/FarFieldSample.h"
#include "tools/preview/farfield/WidthEstimator.h"

namespace preview {

constexpr double kBandPerWidth = 1.0 / 16.0;  // band half-width per width of the other axis

// Bins along the arc of `axis` (FarFieldGeometry.h) at `latitude` about `peak` for a
// profile `fwhm` wide (degrees of θ along it), in a band of latitudes about the arc's as
// wide as `otherFwhm` asks; `inBandOf(g)` the rays expected in the band
// of bins `g`, which fixes how fine the bins are.
ProfileBins makeBins(int axis, double peak, double fwhm, double latitude, double otherFwhm,
                     const std::function<double(const ProfileBins& g)>& inBandOf);

// The bin of a direction at projected angle `along` (θx for the profile along x) and arc
// latitude `latitude` if it lies in the profile's range and band, else −1.
int binOf(const ProfileBins& g, double along, double latitude);

// Whether a direction at `along`, `latitude` lies in the profile's band.
bool inBand(const ProfileBins& g, double along, double latitude);
// The band's latitudes [lo, hi] at projected angle `along` (degrees) of the profile's arc.
void bandAt(const ProfileBins& g, double along, double& lo, double& hi);

// Whether the pilot's sample `s` lies in the band of `g`.
bool sampleInBand(const ProfileBins& g, const FarFieldSample& s);

// Counts per bin of samples (all batches together).
std::vector<double> countProfile(const std::vector<FarFieldSample>& samples, const ProfileBins& g);

// One profile measured from its counts.
struct AxisResult {
    Width width;
    Profile profile;
};

// The profile and its width from the counts per bin of `rays` launched rays.
AxisResult measureProfile(const ProfileBins& g, const std::vector<double>& counts, double rays);

// The same measurement with each batch left out in turn (jackknife); NaN if one of them
// finds no width.
double batchUncertainty(const ProfileBins& g, const std::vector<std::vector<double>>& perBatch,
                        const std::vector<double>& total, double rays);

}  // namespace preview
