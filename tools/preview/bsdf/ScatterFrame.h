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

// The scatter angles of directions about the direct transmission of one angle of incidence.
class ScatterFrame {
public:
    explicit ScatterFrame(double incidenceDeg);
    const Direction& direct() const noexcept { return D_; }
    const Direction& e0() const noexcept { return e0_; }  // azimuth 0, radial 90
    // Radial angle and azimuth (degrees, azimuth in [0, 360)) of a unit direction.
    void anglesOf(const Direction& u, double& radialDeg, double& azimuthDeg) const;
    // The unit direction at radial angle r and azimuth φ (degrees).
    Direction directionAt(double radialDeg, double azimuthDeg) const;

private:
    Direction D_, e0_, e90_;
};

// The plate of `diffuser` (its angles and substrate index) lit at angle of incidence θi in
// the xz-plane, travelling towards −x: the preview's beam from azimuth 0.
Plate btdfPlate(const Plate& diffuser, double incidenceDeg);

}  // namespace preview
