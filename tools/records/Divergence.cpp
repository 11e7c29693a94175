#include "tools/records/Divergence.h"

#include <cmath>

#include "interface/ScatterCall.h"
#include "interface/ScatterRecord.h"
#include "model/FacetBtdf.h"
#include "model/FacetLaw.h"
#include "model/ScatterRandom.h"

namespace diffuser::tools {
namespace {

// Attempts looked at per record; wide pairs repeat about one attempt in eight.
constexpr int kMaxAttempts = 64;

// The record's call, with attempt `accept` of the facet sampling taken as the accepted one
// and every other step as the call takes it.
ScatterOutcome outcomeWithAttempt(const InputRecord& in, int accept) {
    return scatterOnRecord<ScatterRandom>(
        in.slots.data(), [accept](const FacetLaw& law, ScatterRandom& random) {
            FacetNormal f{};
            for (int k = 0; k <= accept; ++k) f = law.drawAttempt(random);
            return f;
        });
}

bool near(double a, double b, double tolerance) {
    return std::fabs(a - b) <= tolerance;
}

bool near(const Vec3& u, const Vec3& v, double tolerance) {
    return near(u.x, v.x, tolerance) && near(u.y, v.y, tolerance) && near(u.z, v.z, tolerance);
}

// The attempt whose outcome is this run's output, or -1.
int acceptedAttempt(const InputRecord& in, const OutputRecord& run, double tolerance) {
    const Slots& y = run.slots;
    const Vec3 f{y[slot::kNormalX], y[slot::kNormalY], y[slot::kNormalZ]};
    const bool transmitted = y[slot::kTransmitted] == 1.0;
    const Vec3 o{y[slot::kDirX], y[slot::kDirY], y[slot::kDirZ]};
    for (int k = 0; k < kMaxAttempts; ++k) {
        const ScatterOutcome expected = outcomeWithAttempt(in, k);
        if (!near(expected.f, f, tolerance)) continue;
        if (expected.transmitted != transmitted) continue;
        if (transmitted && !near(expected.o, o, tolerance)) continue;
        return k;
    }
    return -1;
}

}  // namespace

bool explainedByFacetAcceptance(const InputRecord& in, const OutputRecord& a,
                                const OutputRecord& b, double tolerance, std::string* why) {
    const int ka = acceptedAttempt(in, a, tolerance);
    const int kb = acceptedAttempt(in, b, tolerance);
    if (ka < 0 || kb < 0) {
        *why = std::string("the output of run ") + (ka < 0 ? "A" : "B") +
               " follows from no facet sampling attempt of the record's seed";
        return false;
    }
    if (ka == kb) {
        *why = "both runs accepted attempt " + std::to_string(ka) + " yet disagree";
        return false;
    }
    *why = "run A accepted facet sampling attempt " + std::to_string(ka) + ", run B attempt " +
           std::to_string(kb);
    return true;
}

}  // namespace diffuser::tools
