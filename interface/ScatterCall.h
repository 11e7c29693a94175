// One scatter call on a record: unpack the slots, resolve the angle pair against the
// catalogue, run the facet scatter with a generator seeded from the record, pack the
// result. UserScatterDefinition is this with ScatterRandom; the random source is a
// parameter only so that other generators can be measured against it. The record layer
// also paces the generator's seeding into the optics, which know nothing of it.
#pragma once

#include "interface/ScatterRecord.h"
#include "interface/UserParameters.h"
#include "model/FacetScatter.h"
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

// What the record tells the model about the ray event.
inline ScatterEvent eventFromRecord(const double* data) noexcept {
    return {
        {data[slot::kDirX], data[slot::kDirY], data[slot::kDirZ]},
        {data[slot::kNormalX], data[slot::kNormalY], data[slot::kNormalZ]},
        data[slot::kIndexArriving],
        data[slot::kIndexBeyond],
        data[slot::kSpecularIsRefracted] == 1.0,
    };
}

// Pacing of the pre-draw optics for a generator `Random`: nothing, unless it is
// ScatterRandom.
template <class Random>
struct SeedingPace : NoPacing {
    explicit SeedingPace(Random&) noexcept {}
};

// ScatterRandom's first draw waits for 398 dependent seeding steps, one long chain that
// leaves most of the processor idle, while nothing of the optics before it needs a
// variate: so the seeding runs ahead in pieces between the optics' steps, and the
// processor works on both at once. It looks only some twenty to thirty seeding steps
// ahead of the oldest step not yet done, so optics placed after a long run of seeding
// start late: the pieces are 30 words, one before each step of the optics (a
// normalisation or an elementary function, each short enough to finish beside its
// piece), and the last, at kArrived, runs on through word 399, the words of the first
// three draws, so that the draws find them seeded. The pieces hand the chain on to each
// other (ScatterRandom::Pieces) instead of reading it back from the state, and the
// optics take the pacing by value, so it stays in registers across the optics. A
// reflected ray passes no point from kIncidenceAngle to kArrivalCosine; its seeding
// catches up at kArrived. The state words seeded once the optics pass each point (0: no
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
        // Started again inside the optics, on their own copy of the pacing, where the
        // compiler sees the chain begin at word 1 and every piece's bounds as constants.
        if (point == PreDraw::kStart) pieces_ = ScatterRandom::Pieces(random_);
        const int words = seededWordsAt(point);
        if (words > 0) pieces_.through(words);
    }

private:
    ScatterRandom& random_;
    mutable ScatterRandom::Pieces pieces_;  // the seeding chain, handed from piece to piece
};

// The call on a record with the facet sampling step `sampleFacet(angles, random)` given:
// the generator seeded from slot 16, the angles and the ray event unpacked, the model's
// scatter run with the seeding paced. scatterRecord passes the model's sampler; a replay
// of the call with another attempt accepted passes its own, and follows every other step
// of the call as it is.
template <class Random, class SampleFacet>
ScatterOutcome scatterOnRecord(const double* data, const SampleFacet& sampleFacet) noexcept {
    Random random(data[slot::kSeed]);
    const AnglePair angles = anglesFromRecord(data);
    const ScatterEvent event = eventFromRecord(data);
    return scatter(
        event, random, [&angles, &sampleFacet](Random& r) { return sampleFacet(angles, r); },
        SeedingPace<Random>(random));
}

// The whole call on a record with the facet sampling step `sampleFacet(angles, random)`;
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
    scatterRecordWith<Random>(data, [](const AnglePair& angles, Random& r) { return sampleFacetNormal(angles, r); });
}

}  // namespace diffuser
