// The scatter angles of a transmitted direction: radial angle and azimuth about the direct
// transmission of one angle of incidence (Btdf.h states the convention), and the plate lit
// the way the table's rows are traced.
#pragma once

#include "tools/preview/tracing/PlateTracer.h"

namespace preview {

// Scatter angles of transmitted rays: radial angle and azimuth, degrees.
struct ScatterAngles {
    double radial;
    double azimuth;
};

// The scatter angles of directions about the direct transmission of a beam at angle of
// incidence θi arriving from azimuth α (Plate::azimuth): D = (−sin θi cos α, −sin θi sin α,
// cos θi), azimuth 0 along e0 = (cos θi cos α, cos θi sin α, sin θi), from D towards the
// plate normal, and 90 along e90 = D × e0 = (−sin α, cos α, 0), the normal of the plane of
// incidence. At α = 0 the beam travels in the xz-plane towards −x and e90 is +y.
class ScatterFrame {
public:
    explicit ScatterFrame(double incidenceDeg, double beamAzimuthDeg = 0.0);
    const Direction& direct() const noexcept { return D_; }
    const Direction& e0() const noexcept { return e0_; }    // azimuth 0, radial 90
    const Direction& e90() const noexcept { return e90_; }  // azimuth 90, radial 90
    // Radial angle and azimuth (degrees, azimuth in [0, 360)) of a unit direction.
    void anglesOf(const Direction& u, double& radialDeg, double& azimuthDeg) const;
    // The unit direction at radial angle r and azimuth φ (degrees).
    Direction directionAt(double radialDeg, double azimuthDeg) const;

private:
    Direction D_, e0_, e90_;
};

// The plate of `diffuser` (its angles and substrate index) lit at angle of incidence θi from
// azimuth α; at α = 0 in the xz-plane, travelling towards −x: the preview's default beam.
Plate btdfPlate(const Plate& plate, double incidenceDeg, double beamAzimuthDeg = 0.0);

}  // namespace preview
