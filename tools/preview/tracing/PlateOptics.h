// A thin plate in air, traced the way an optical design program would trace it: a
// collimated beam meets the diffuser on the front face (z = 0, normal +z), crosses the
// substrate and leaves through a flat, uncoated back face parallel to the front one.
//
// Front face: the host's specular ray is the beam refracted by Snell's law from air
// (index 1.0) into the substrate; the plugin gets it with the surface normal (0, 0, 1),
// slot 15 = 1.0, the two indices, a per-ray seed and the diffuser angles, and decides
// whether the ray passes and where it goes (FrontFaceRecord.h builds what it gets). Back
// face: Snell's law from the substrate into air about the normal +z; a ray beyond the
// critical angle is totally internally reflected and counted as lost (it would wander off
// inside the plate). Neither face's Fresnel reflection is traced separately: the
// diffuser's own transmittance test is the front face's, and the back face transmits every
// ray below the critical angle.
#pragma once

#include <cstdint>
#include <vector>

#include "interface/UserParameters.h"
#include "tools/common/Vector.h"

namespace preview {

// A direction in the plate's frame (unit length where the functions below say so).
using Direction = diffuser::tools::Vector;

// The index of the air on both sides of the plate.
constexpr double kIndexAir = 1.0;

// The diffuser a run traces, as the catalogue answers for it once, where its angles are
// read: the pair asked for (slots 51 and 52), whether the catalogue lists it, and the pair
// the plugin traces for it (the pair itself when listed, the fallback pair otherwise).
// Everything below reads the answer; nothing asks the catalogue again.
class Diffuser {
public:
    Diffuser() : Diffuser(10.0, 10.0) {}  // the default diffuser, 10 x 10 degrees
    Diffuser(double angleX, double angleY);
    explicit Diffuser(const diffuser::AnglesDeg& pair) : Diffuser(pair.angleX, pair.angleY) {}

    double angleX() const { return requested_.angleX; }  // as asked for, degrees
    double angleY() const { return requested_.angleY; }
    const diffuser::AnglesDeg& requested() const { return requested_; }
    const diffuser::AnglesDeg& traced() const { return traced_; }  // as the plugin traces it
    bool listed() const { return listed_; }

private:
    diffuser::AnglesDeg requested_, traced_;
    bool listed_;
};

// Every listed pair as a diffuser, in catalogue order (X rising, then Y within a row).
std::vector<Diffuser> listedDiffusers();

// The collimated beam that meets the plate.
struct Beam {
    double incidence = 0.0;  // angle from the plate normal +z, degrees, in air
    double azimuth = 0.0;    // azimuth it arrives from, about +z, degrees, from +x towards
                             // +y: at 0 it comes from the +x side, heading for −x
};

// The plate: the diffuser on its front face, the beam that meets it, the substrate.
struct Plate {
    Diffuser diffuser;
    Beam beam;
    double index = 1.5;  // substrate refractive index
};

// The beam's direction: the angles say where the light comes from, not where it heads.
// That is how scattering is tabulated and measured: a BSDF file's angle of incidence is
// the direction towards the source, at azimuth 0 of the sample, and a goniometer's source
// stands at an incidence and an azimuth. The preview and its BSDF export share the one
// convention, so that a preview at --incidence 30 is the BSDF file's row at 30: at
// azimuth 0 the beam travels towards −x and the pattern's centre lies at negative θx.

enum class RayFate : std::uint8_t {
    kOut,       // transmitted by the diffuser and out through the back face
    kBlocked,   // not transmitted by the diffuser
    kInternal,  // transmitted by the diffuser, then totally reflected at the back face
};

struct RayOutcome {
    RayFate fate;
    Direction inSubstrate;  // unit direction after the diffuser (kOut, kInternal)
    Direction inAir;        // unit direction beyond the back face (kOut only)
};

// Unit direction of the collimated beam in air: (−sin θ cos φ, −sin θ sin φ, cos θ) for
// incidence θ and azimuth φ.
Direction beamDirection(const Plate& plate);

// Refraction of unit direction d through a flat interface with unit normal n (pointing
// along the propagation, n·d > 0), from index n_1 into n_2. Returns false on total
// internal reflection and leaves t alone.
bool refract(const Direction& d, const Direction& n, double n_1, double n_2, Direction& t);

// The host's specular ray at the front face: the beam refracted from air into the
// substrate. Air is the lower index, so this refraction always exists.
Direction specularRay(const Plate& plate);

// A ray the diffuser transmitted into the substrate along unit direction `inSubstrate`,
// at the back face: out into air (kOut), or lost (kInternal) when it does not head
// towards the back face or meets it beyond the critical angle; inAir is zero then.
RayOutcome throughBackFace(const Plate& plate, const Direction& inSubstrate);

}  // namespace preview
