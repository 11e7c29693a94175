// The sample rotations of a table and the diffuser's mirror symmetry that fills them.
//
// Rotation: as the BSDF format defines it, the angle between the normal of the plane of
// incidence and the sample's local +X axis. The normal taken is e90 = D × e0 of the scatter
// frame (ScatterFrame.h), so at rotation ρ the beam arrives from azimuth ρ − 90° about +z
// (the preview's Plate::azimuth, from +x towards +y): at ρ = 90 it comes from the +x side in
// the xz-plane, as the preview's default beam does; at ρ = 0 it comes from the −y side.
//
// Symmetry: the diffuser's pattern is unchanged under x → −x and under y → −y. Mirroring
// y → −y takes the beam from azimuth α to −α, that is rotation ρ to 180° − ρ, and turns the
// scatter azimuth φ into 360° − φ (the mirror reverses the sense of e90); mirroring x → −x
// takes ρ to 360° − ρ, φ again to 360° − φ; both together (a half turn) take ρ to ρ + 180°
// and keep φ. So only rotations 0 ... 90° are traced; every other listed rotation is a
// bit-for-bit copy of one of them, its azimuth rows taken in mirrored order where the
// mirror says so (the azimuths are then kept symmetric: φ listed with 360° − φ).
#pragma once

#include <vector>

#include "interface/UserParameters.h"
#include "tools/preview/tracing/PlateTracer.h"

namespace preview {

// The beam's azimuth (Plate::azimuth, degrees) at sample rotation ρ: ρ − 90.
double beamAzimuthAt(double rotationDeg);

// Where a listed rotation's block comes from: a traced rotation in [0, 90] and whether its
// azimuth rows run mirrored (φ → 360 − φ).
struct RotationSource {
    double traced;
    bool mirrored;
};
RotationSource rotationSource(double rotationDeg);

// The rotations to trace for the listed ones: their sources, rising, each once.
std::vector<double> tracedRotations(const std::vector<double>& listed);

// The rotation step the table of the pair the library traces needs, degrees; 0 for a round pair, whose pattern is
// the same at every rotation (one block, rotation 0). Elongated pairs: the pattern turns
// with the sample, and the more elongated it is, the faster its width along a given
// azimuth changes with the rotation (the width's relative rate of change reaches
// (q² − 1) / 2q per radian for the ratio q of the wider to the narrower angle). Steps, by q:
//   q ≤ 1.5: 45°,  q ≤ 3: 30°,  q ≤ 10: 22.5°,  beyond: 15°.
// They are a compromise with the table's size: each listed rotation holds a block of every
// angle of incidence, and a 60:1 pair at 15° already needs 24 rotations. Between listed
// rotations a reader blending neighbouring blocks sees two turned patterns; at the listed
// rotations the blocks are exact.
double btdfRotationStep(const diffuser::AnglesDeg& traced);

// Rotations 0, step, ... below 360; {0} for a step of 0.
std::vector<double> sampleRotations(double stepDeg);

}  // namespace preview
