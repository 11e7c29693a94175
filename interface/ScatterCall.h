// One scatter call on a record: unpack the slots, resolve the angle pair against the
// catalogue, undo the host's specular ray, sample the diffuser's BTDF with a generator
// seeded from the record, pack the result. UserScatterDefinition is this with
// ScatterRandom; the random source is a parameter only so that other generators can be
// measured against it. The record layer also paces the generator's seeding into the
// undoing of the host's ray; the model knows nothing of either.
#pragma once

#include "interface/HostRay.h"
#include "interface/ScatterRecord.h"
#include "interface/UserParameters.h"
#include "model/FacetBtdf.h"
#include "model/FacetLaw.h"
#include "model/ScatterRandom.h"

namespace diffuser {

// The angle pair a call uses for X and Y angles in degrees, in radians: the pair after
// the catalogue check, each times π/180.
inline AnglePair anglesInRadians(double angleX, double angleY) noexcept {
    const AnglesDeg deg = resolveAngles(angleX, angleY);
    const double radPerDeg = pi() / 180.0;
    return {deg.angleX * radPerDeg, deg.angleY * radPerDeg};
}

// The call's angle pair in radians, from the record's X and Y angles.
inline AnglePair anglesFromRecord(const double* data) noexcept {
    return anglesInRadians(data[slot::kAngleX], data[slot::kAngleY]);
}

// Pacing of the steps before the first draw for a generator `Random`: nothing, unless it
// is ScatterRandom.
template <class Random>
struct SeedingPace : NoPacing {
    explicit SeedingPace(Random&) noexcept {}
};

// ScatterRandom's first draw waits for 398 dependent seeding steps, one long chain that
// leaves most of the processor idle, while nothing before it needs a variate: undoing the
// host's ray (HostRay.h) does not. So the seeding runs ahead in pieces between the steps
// of the ray, and the processor works on both at once. It looks only some twenty to
// thirty seeding steps ahead of the oldest step not yet done, so steps placed after a
// long run of seeding start late: the pieces are 30 words, one before each step of the
// ray (a normalisation or an elementary function, each short enough to finish beside its
// piece), and the last, at kArrived, runs on through word 399, the words of the first
// three draws, so that the draws find them seeded. The pieces hand the chain on to each
// other (ScatterRandom::Pieces) instead of reading it back from the state, and
// arrivingRay takes the pacing by value, so it stays in registers across the steps. A
// reflected ray passes no point from kIncidenceAngle to kArrivalCosine; its seeding
// catches up at kArrived. The state words seeded once the ray passes each point (0: no
// more than before):
constexpr int seededWordsAt(PreDraw point) noexcept {
    switch (point) {
        case PreDraw::kStart: return 30;
        case PreDraw::kSpecularNormalised: return 60;
        case PreDraw::kNormalNormalised: return 90;
        case PreDraw::kCosine: return 120;
        case PreDraw::kIncidenceAngle: return 150;
        case PreDraw::kIncidenceSine: return 180;
        case PreDraw::kArrivalAngle: return 210;
        case PreDraw::kArrivalCosine: return 240;
        case PreDraw::kArrived: return 400;
    }
    return 0;
}

template <>
struct SeedingPace<ScatterRandom> {
    explicit SeedingPace(ScatterRandom& random) noexcept : random_(random), pieces_(random) {}
    void operator()(PreDraw point) const noexcept {
        // Started again inside arrivingRay, on its own copy of the pacing, where the
        // compiler sees the chain begin at word 1 and every piece's bounds as constants.
        if (point == PreDraw::kStart) pieces_ = ScatterRandom::Pieces(random_);
        const int words = seededWordsAt(point);
        if (words > 0) pieces_.through(words);
    }

private:
    ScatterRandom& random_;
    mutable ScatterRandom::Pieces pieces_;  // the seeding chain, handed from piece to piece
};

// The call on a record with the facet sampling step `sampleFacet(law, random)` given
// (law a FacetLaw): the generator seeded from slot 16, the angles and the ray event
// unpacked, the host's ray undone with the seeding paced, then the BTDF sampled through
// the facet. scatterRecord passes the law's own sampler; a replay of the call with another
// attempt accepted passes its own, and follows every other step of the call as it is.
template <class Random, class SampleFacet>
ScatterOutcome scatterOnRecord(const double* data, const SampleFacet& sampleFacet) noexcept {
    Random random(data[slot::kSeed]);
    const AnglePair angles = anglesFromRecord(data);
    const ScatterEvent event = eventFromRecord(data);
    const ArrivingRay ray = arrivingRay(event, SeedingPace<Random>(random));
    const FacetBtdf btdf(angles, event.n_a, event.n_b);
    const FacetNormal f = sampleFacet(btdf.law(), random);
    return btdf.sampleThrough(ray.s, ray.n, f, random);
}

// The whole call on a record with the facet sampling step `sampleFacet(law, random)`;
// scatterRecord is this with the model's sampler.
template <class Random, class SampleFacet>
void scatterRecordWith(double* data, const SampleFacet& sampleFacet) noexcept {
    data[slot::kScattered] = 1.0;
    const ScatterOutcome out = scatterOnRecord<Random>(data, sampleFacet);

    data[slot::kNormalX] = out.f.x;
    data[slot::kNormalY] = out.f.y;
    data[slot::kNormalZ] = out.f.z;
    if (out.transmitted) {
        data[slot::kTransmitted] = 1.0;
        data[slot::kDirX] = out.o.x;
        data[slot::kDirY] = out.o.y;
        data[slot::kDirZ] = out.o.z;
    } else {
        // The direction slots keep exactly what the host wrote.
        data[slot::kTransmitted] = 0.0;
        data[slot::kRelativeEnergy] = 0.0;
    }
}

template <class Random>
void scatterRecord(double* data) noexcept {
    scatterRecordWith<Random>(data, [](const FacetLaw& law, Random& r) { return law.sample(r); });
}

}  // namespace diffuser
