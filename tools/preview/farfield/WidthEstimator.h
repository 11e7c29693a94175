// The far field's centre and its full widths at half maximum of the radiant intensity
// along x and along y through that centre, measured along arcs as the host describes its
// own scatter in direction cosines (FarFieldGeometry.h).
//
// The centre is the direction midway between the half-maximum crossings along x and
// along y: the peak of a bell-shaped pattern, and the middle of a flat-topped one (the
// widest diffusers give a flat top with a shallow dip in the middle, where a "peak" would
// be any point of the rim). The width along x is taken on the arc of constant β_y through
// the centre, the width along y on the arc of constant β_x, each as a length on the sky
// along its arc (degrees): θ turned about the arc's axis times the arc's radius. At normal
// incidence both arcs are the great circles θy = 0 and θx = 0 through the plate normal.
// In oblique light from azimuth 0 the arc along x is the plane of incidence and the arc
// along y the one an elongated pattern curves along, so a (1, 60) pattern lit from
// azimuth 0 and a (60, 1) pattern lit from azimuth 90 give the same two widths, swapped.
//
// Memory does not grow with the ray count: the estimator never needs every ray at once.
// A pilot, the samples of the first rays of the run (kPilotRays), fixes the geometry by
// iterating on them: the centre the profiles pass through, their bins and bands. One full
// pass over all the rays then only counts them into those bins, per batch of consecutive
// ray numbers; the widths and their jackknife come from the counts. Should the full pass
// find widths or a centre that the pilot's bins no longer follow (as a further step of the
// iteration would), the geometry is planned again from the full pass and the pass
// repeated: the rays are traced again from their seeds, the same rays.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/preview/farfield/FarFieldGeometry.h"
#include "tools/preview/farfield/FarFieldSample.h"

namespace preview {

// Rays of a run that the pilot takes (all of them in a shorter run).
constexpr std::uint64_t kPilotRays = std::uint64_t{1} << 16;

// Fewest rays in a profile's band for its width to be given: with fewer the crossings and
// the jackknife are noise (about 7 % of the width at this count).
constexpr std::uint64_t kFewestRaysInBand = 1000;

// Intensity along one arc through the centre: bins along the arc, within a narrow band of
// latitudes about the arc's.
struct Profile {
    std::vector<double> theta;      // bin centres, degrees along the arc from the centre
    std::vector<double> intensity;  // per steradian, per launched ray (W/sr per W of beam)
    std::vector<double> smoothed;   // the same after a Gaussian kernel of a few bins
    double binWidth = 0.0;          // degrees along the arc
    double bandCentre = 0.0;        // the arc's latitude (asin β_y along x, asin β_x along y), degrees
    double bandHalfWidth = 0.0;     // the band of latitudes about the arc's at the centre, degrees
    double arcRadius = 1.0;         // cos of the arc's latitude: degrees along it per degree of θ
};

struct Width {
    bool found = false;            // both half-maximum crossings were found, with enough rays
    double fwhm = 0.0;             // degrees along the arc
    double uncertainty = 0.0;      // standard error, degrees
    double left = 0.0;             // the half-maximum crossings, degrees along the arc from
    double right = 0.0;            // the centre
    double peak = 0.0;             // fitted maximum intensity of the profile (W/sr per W)
    std::uint64_t raysInBand = 0;  // rays counted into the profile
    // Too few rays to measure the width (fewer than kFewestRaysInBand in the band, or a
    // batch without a width for the jackknife): `found` is false and about `raysWanted`
    // rays launched would do.
    bool tooFewRays = false;
    std::uint64_t raysWanted = 0;
};

// Bins of one profile: edges e_i = first + i·w of θ along the arc, all within [−90°, 90°],
// one bin centred on the centre; plus the band of latitudes about the arc's.
struct ProfileBins {
    int axis = 0;  // 0: profile along θx (band in asin β_y); 1: along θy (band in asin β_x)
    double first = 0.0;
    double binWidth = 0.0;
    double binsPerWidth = 0.0;
    int bins = 0;
    int centreBin = 0;
    double latitude = 0.0;           // the arc's (FarFieldGeometry.h), degrees
    double bandHalfWidth = 0.0;      // of latitudes about the arc's at its centre, degrees
    double sinBandLo = 0.0;          // sines of the band's widest edges, a hair wider: a
    double sinBandHi = 0.0;          // quick test before the angles are worked out
    std::vector<double> solidAngle;  // per bin, steradians

    double centre(int i) const { return first + (i + 0.5) * binWidth; }
};

struct FarField {
    std::uint64_t raysLaunched = 0;
    double centreX = 0.0;  // the centre's projected angles in the plate's frame, degrees
    double centreY = 0.0;
    Width x;  // widths and profiles along the arcs through the centre
    Width y;
    Profile profileX;
    Profile profileY;
    // The bins the profiles were counted into (none when no plan was made), in degrees of
    // θ as laid out: what expectedWidths counts a density into.
    bool binned = false;
    ProfileBins binsX, binsY;
};

// The widths this estimator finds on the counts a density expects in a field's own bins
// (`intensity` in W/sr per W of beam at a unit direction, `rays` launched): the model
// as the traced profiles see it, with their bins, band and smoothing, and no noise. The
// traced widths scatter about these by their standard errors; found false where the
// field was not binned or a width is not found.
struct ExpectedWidths {
    Width x, y;
};
ExpectedWidths expectedWidths(const FarField& field, const std::function<double(const Direction&)>& intensity);

// The pattern's peak intensity (W/sr per W of beam): the highest smoothed bin of the two
// profiles, the top of a bell and the rim of a flat top; what the heat map's colours are
// against and what the CSV's smoothed columns reach.
double peakIntensity(const FarField& field);

// The geometry a full pass counts into, fixed before it.
struct FarFieldPlan {
    bool usable = false;   // false: too few samples to plan anything
    double centreX = 0.0;  // centre the profiles pass through, projected angles, degrees
    double centreY = 0.0;
    double widthX = 0.0;  // widths the bins and bands follow, degrees of θx and θy
    double widthY = 0.0;
    ProfileBins x, y;
    FarField pilot;  // what the pilot found (no uncertainty): the heat map's view
};

// The plan from the samples of rays 0 .. pilotRays-1 of a run of raysLaunched rays: the
// estimator iterated on the pilot, bins fine enough for the whole run's counts.
FarFieldPlan planFarField(const std::vector<FarFieldSample>& pilot, std::uint64_t pilotRays,
                          std::uint64_t raysLaunched);

// Both profiles' counts per batch over a plan's bins. Each worker of a pass keeps its own
// and they are merged afterwards; counts are whole numbers, so the total does not depend
// on how the rays were shared out.
class ProfileCounts {
public:
    explicit ProfileCounts(const FarFieldPlan& plan);
    // One ray out of the plate, its unit direction in the plate's frame.
    void add(const Vector& direction, std::uint32_t batch);
    void add(const FarFieldSample& s) { add(directionOf(s.x, s.y), s.batch); }
    void merge(const ProfileCounts& other);

    // Counts of bin i of one profile (axis 0: along x), batch b.
    std::uint64_t count(int axis, std::uint32_t batch, int bin) const;

private:
    const FarFieldPlan* plan_;
    std::vector<std::uint64_t> x_, y_;  // [batch][bin]
};

// Centre, widths, their uncertainties and the profiles from a pass's counts.
FarField measureFarField(const FarFieldPlan& plan, const ProfileCounts& counts, std::uint64_t raysLaunched);

// One full pass: every ray of the run counted over the plan's bins.
using FullPass = std::function<ProfileCounts(const FarFieldPlan& plan)>;

// The full passes from a plan: one, or a few while the geometry still moves.
FarField analyseFarField(FarFieldPlan plan, std::uint64_t raysLaunched, const FullPass& pass);

// All of it over samples in memory (in ray order, `raysLaunched` rays launched): the first
// samples serve as the pilot.
FarField analyseFarField(const std::vector<FarFieldSample>& samples, std::uint64_t raysLaunched);

}  // namespace preview
