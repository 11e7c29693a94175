// What the BTDF tests share: a reader of BSDF Data Interchange files that knows only the
// file format and the angle conventions the files state, the integrals and widths a reader
// takes of them, tables traced in the test's process through the built library, and a
// second path to the plate's BTDF from the facet law, for the tables from the density.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/preview/bsdf/Btdf.h"
#include "tools/preview/bsdf/TableFromDensity.h"
#include "DiffuserVersion.h"
#include "tools/preview/farfield/FarFieldSample.h"
#include "tools/preview/farfield/WidthEstimator.h"
#include "tools/preview/program/tests/PreviewProgram.h"
#include "interface/UserParameters.h"
#include "tools/plugin/PluginLibrary.h"

namespace bsdf_test {

using namespace preview_test;
namespace fs = std::filesystem;
using preview::BtdfAccumulator;
using preview::BtdfGrid;
using preview::Direction;
using preview::ScatterFrame;

inline double rad(double deg) { return deg * kPi / 180.0; }

// The file as a reader sees it.
struct BsdfFile {
    std::vector<std::string> comments;
    std::map<std::string, std::string> header;  // keyword -> rest of its line
    std::vector<double> rotation, incidence, azimuth, radial;
    std::vector<double> tis;                             // [block]
    std::vector<std::vector<std::vector<double>>> data;  // [block][azimuth][radial]
    std::vector<std::string> lines;                      // [block]: its text, TIS line first
    // Blocks run rotation by rotation, each holding every angle of incidence.
    std::size_t block(double rotation, std::size_t k) const {
        const auto r = std::find(this->rotation.begin(), this->rotation.end(), rotation);
        EXPECT_NE(r, this->rotation.end()) << "rotation " << rotation << " not listed";
        return static_cast<std::size_t>(r - this->rotation.begin()) * incidence.size() + k;
    }
    bool complete = false;
};

std::vector<double> numbers(const std::string& line);
// Reads a BSDF Data Interchange file, failing the test on anything out of shape.
BsdfFile parseBsdf(const std::string& text);
// ∫ BTDF cos θs dΩ over the table: each grid value stands for the directions nearer to it
// than to its neighbours (radial and azimuth edges halfway between grid angles), cos θs of
// the grid direction, angles as the file's comments state them.
double integrate(const BsdfFile& f, std::size_t k);
// The relative noise a traced file states (NaN if it states none).
double statedNoise(const BsdfFile& f);
// The misses a file states, as fractions: after `pattern`'s first group (NaN if absent).
double statedFraction(const std::string& comments, const char* pattern);
// The full width at half maximum of a line of values at positions s (rising), read
// linearly, about its highest value.
double halfMaximumWidth(const std::vector<double>& s, const std::vector<double>& v);
// The stated width across the plane at the worst blend after `after` in the comments, of
// the density's (−0.2 for "20.0 % narrower").
double statedWidth(const std::string& comments, const std::string& after);

// diffuser-preview --bsdf end to end, in a scratch folder.
class BsdfExport : public Preview {};


// A table traced in this process through the built library, written and read back.
// By default one rotation, 90: the beam in the xz-plane travelling towards -x, as the
// preview's own beam at azimuth 0.
BsdfFile tracedTable(const preview::Plate& diffuser, const std::vector<double>& incidence, std::uint64_t rays,
                     std::uint64_t seed = 1, const std::vector<double>& rotations = {90.0});
// The preview's far field of the same plate lit as the table's angle of incidence.
preview::FarField previewFarField(const preview::Plate& diffuser, double incidence, std::uint64_t rays);
// Full width at half maximum of the radiant intensity BTDF · cos θs along the great circle
// through D made of two opposite azimuth rows, read as a reader reads the table: linear
// interpolation along the radial angle. The half maximum is of that circle's own maximum;
// with `windowDeg` the circle is first averaged over that many degrees either side of each
// grid angle, so that for a wide pattern the noise of a few cells (the fits next to the
// direct transmission are the noisiest) does not set the maximum.
double tableFwhm(const BsdfFile& f, std::size_t k, double azimuth, double windowDeg = 0.0);

inline preview::Plate pairOf(double x, double y) {
    preview::Plate p;
    p.diffuser = preview::Diffuser(x, y);
    return p;
}

}  // namespace bsdf_test

// ---- Tables from the density ----
namespace density {

using bsdf_test::rad;
using preview_test::kPi;

using diffuser::FacetNormal;
using diffuser::Vec3;

// A grid point's direction in air, from the conventions the file states: at rotation ρ
// the beam arrives from azimuth α = ρ − 90°, D = (−sin θ cos α, −sin θ sin α, cos θ),
// e0 = (cos θ cos α, cos θ sin α, sin θ), e90 = (−sin α, cos α, 0).
inline Vec3 gridDirection(double rotation, double incidence, double radial, double azimuth) {
    const double a = rad(rotation - 90.0), t = rad(incidence), r = rad(radial), p = rad(azimuth);
    const Vec3 D{-std::sin(t) * std::cos(a), -std::sin(t) * std::sin(a), std::cos(t)};
    const Vec3 e0{std::cos(t) * std::cos(a), std::cos(t) * std::sin(a), std::sin(t)};
    const Vec3 e90{-std::sin(a), std::cos(a), 0.0};
    const double c = std::cos(r), s = std::sin(r) * std::cos(p), q = std::sin(r) * std::sin(p);
    return {c * D.x + s * e0.x + q * e90.x, c * D.y + s * e0.y + q * e90.y, c * D.z + s * e0.z + q * e90.z};
}

// The plate's BTDF in air by a second path, per unit area of direction cosines β as the
// BTDF is: the facet slopes ξ whose refracted ray leaves along β are found by Newton's
// method on the sampler's own forward map ξ → facet → refraction → Snell at the back face,
// and the density is the facet law's in slope space (Beckmann, times the accept rule's
// share over its mean) times the transmission test's pass share over |det ∂β/∂ξ|, the
// Jacobian by central differences; plus the replaced backward rays (uniform in z² over
// the cap: backward / (π · factor/2 · n²) per unit area of β).
class SecondPath {
public:
    SecondPath(const preview::Plate& plate, double incidence, double rotation, preview::WorkerPool& pool)
        : n_(plate.index), acceptance_(preview::sweepAcceptance(plate, pool)) {
        const diffuser::AnglesDeg& used = plate.diffuser.traced();
        angles_ = {rad(used.angleX), rad(used.angleY)};
        slopes_ = diffuser::FacetLaw(angles_).slopes();
        s_ = gridDirection(rotation, incidence, 0.0, 0.0);
        preview::Plate lit = plate;
        lit.beam.incidence = incidence;
        lit.beam.azimuth = rotation - 90.0;
        backward_ = preview::PlateDensity(lit, acceptance_, pool).shares().backward;
    }

    double btdf(const Vec3& air) const {
        const double bx = air.x, by = air.y;
        const double b2 = bx * bx + by * by;
        const Vec3 inside{bx / n_, by / n_, std::sqrt(1.0 - b2 / (n_ * n_))};
        double replaced = 0.0;
        if (inside.z * inside.z < 0.5 * diffuser::kPolarFactor)
            replaced = backward_ / (kPi * 0.5 * diffuser::kPolarFactor * n_ * n_);
        // The first guess: the half-vector of the refraction, m along n·o − s.
        double px = 0.0, py = 0.0;
        {
            const Vec3 h{n_ * inside.x - s_.x, n_ * inside.y - s_.y, n_ * inside.z - s_.z};
            if (!(h.z > 0.0)) return replaced;
            px = h.x / h.z, py = h.y / h.z;
        }
        for (int it = 0; it < 60; ++it) {
            double fx, fy;
            if (!forward(px, py, fx, fy)) return replaced;
            const double ex = fx - bx, ey = fy - by;
            if (std::hypot(ex, ey) < 1e-15) break;
            double J[4];
            if (!jacobian(px, py, J)) return replaced;
            const double det = J[0] * J[3] - J[1] * J[2];
            px -= (J[3] * ex - J[1] * ey) / det;
            py -= (-J[2] * ex + J[0] * ey) / det;
        }
        double fx, fy, J[4];
        if (!forward(px, py, fx, fy) || std::hypot(fx - bx, fy - by) > 1e-12 || !jacobian(px, py, J)) return replaced;
        const FacetNormal m = facet(px, py);
        const double law = std::exp(-px * px / (slopes_.alpha_x * slopes_.alpha_x) -
                                    py * py / (slopes_.alpha_y * slopes_.alpha_y)) /
                           (kPi * slopes_.alpha_x * slopes_.alpha_y);
        const double kept = acceptance_.share(slopes_, m) / acceptance_.mean();
        const double pass = diffuser::FacetBtdf(angles_, 1.0, n_, acceptance_).passShare(s_, m);
        return law * kept * pass / std::fabs(J[0] * J[3] - J[1] * J[2]) + replaced;
    }

private:
    static FacetNormal facet(double px, double py) {
        const double k = 1.0 / std::sqrt(1.0 + px * px + py * py);
        return {px * k, py * k, k};
    }
    // ξ → β: the sampler's refraction into the substrate, then Snell's law into air.
    bool forward(double px, double py, double& bx, double& by) const {
        const FacetNormal m = facet(px, py);
        const diffuser::FacetRefraction r = diffuser::refractThroughFacet(s_, m, 1.0, n_);
        if (!r.exists) return false;
        const Vec3 o = diffuser::normalise(diffuser::transmittedDirection(s_, m, r));
        if (!(o.z > 0.0)) return false;
        bx = n_ * o.x, by = n_ * o.y;
        return true;
    }
    bool jacobian(double px, double py, double J[4]) const {
        const double h = 1e-7 * std::max(1e-3, std::hypot(px, py) + slopes_.alpha_y);
        double a0, a1, b0, b1, c0, c1, d0, d1;
        if (!forward(px + h, py, a0, a1) || !forward(px - h, py, b0, b1) || !forward(px, py + h, c0, c1) ||
            !forward(px, py - h, d0, d1))
            return false;
        J[0] = (a0 - b0) / (2 * h), J[2] = (a1 - b1) / (2 * h);
        J[1] = (c0 - d0) / (2 * h), J[3] = (c1 - d1) / (2 * h);
        return true;
    }

    double n_;
    diffuser::AnglePair angles_{};
    diffuser::FacetSlopes slopes_{};
    diffuser::FacetAcceptance acceptance_;
    Vec3 s_{};
    double backward_ = 0.0;
};

inline preview::Plate plateOf(double x, double y) {
    preview::Plate p;
    p.diffuser = preview::Diffuser(x, y);
    return p;
}

struct Pair {
    double x, y;
    const char* incidence;
};

}  // namespace density
