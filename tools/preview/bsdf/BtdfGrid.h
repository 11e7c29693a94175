// The angles of a tabulated BTDF: sample rotations, angles of incidence, scatter azimuths
// and radial angles, their defaults, their checks, and the smoothing width a diffuser's
// cells are widened to.
#pragma once

#include <string>
#include <vector>

#include "interface/UserParameters.h"
#include "tools/preview/tracing/PlateTracer.h"

namespace preview {

struct BtdfGrid {
    std::vector<double> rotation{0.0};  // sample rotations listed, degrees, rising in [0, 360)
    std::vector<double> incidence;      // angles of incidence, degrees, rising
    double azimuthStep = 5.0;           // degrees; divides 360: the coarsest azimuth step
    std::vector<double> azimuth;        // scatter azimuths, rising from 0 to 360; empty: every step
    std::vector<double> radial;         // scatter radial angles, degrees, rising from 0

    // The azimuths, 0 ... 360: both ends are listed, so a reader interpolating in azimuth
    // needs no wrap-around of its own.
    std::vector<double> azimuths() const;
};

// Radial angles from 0 in steps of `finest` (at most 1°), growing with the angle (a
// fifteenth of it) up to 2°, then in 2° steps on to 90° + the largest angle of incidence,
// where a transmitted ray can still leave at oblique incidence, so that every table
// covers the whole hemisphere.
std::vector<double> defaultRadialAngles(double maxIncidence, double finest = 0.05);

// The finest radial step the pair the library traces needs: a tenth of its narrower angle
// (0.05° for the 0.5° pair), at most 1°.
double btdfFinestRadialStep(const diffuser::AnglesDeg& traced);

// The default angles of incidence: 0 to 60 in steps of 10, then 65, 70, 75, 77.5 and 80.
// Above 60° the pattern widens quickly along the plane of incidence (the transmitted beam's
// width grows about as 1 / cos θ there), so the blocks are 5° apart, and 2.5° beyond 75°,
// where a 0.5° pair's width grows by half from 75 to 80: a reader blending two neighbouring
// blocks linearly then keeps the widths within 5 % of the pattern's own.
std::vector<double> defaultIncidenceAngles();

// The default incidence angles, one sample rotation (0), azimuth every 5°, the default
// radial angles.
BtdfGrid defaultBtdfGrid();

// Checks a grid; returns an empty string when it is usable, otherwise what is wrong.
std::string checkBtdfGrid(const BtdfGrid& grid);

// The smoothing width h (degrees) for a diffuser: a quarter of its narrower angle (or of
// the 0.01° the library uses for an unlisted pair), at most 5°.
double btdfSmoothing(const Plate& plate);

}  // namespace preview
